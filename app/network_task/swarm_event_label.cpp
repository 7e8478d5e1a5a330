#include "app/network_task/swarm_event_label.hpp"

#include "p2p/util/overloaded.hpp"

namespace corvetail::app {
namespace {

using Event = core::MainSwarm::Event;
using Member = core::NodeBehaviourEvent;

std::string_view member_label(const Member& event) {
  return std::visit(Overloaded{
                        [](const Member::Gossipsub&) { return "gossipsub"; },
                        [](const Member::Kademlia&) { return "kademlia"; },
                        [](const Member::Mdns&) { return "mdns"; },
                        [](const Member::Identify&) { return "identify"; },
                        [](const Member::RelayClient&) { return "relay_client"; },
                        [](const Member::RelayServer&) { return "relay_server"; },
                        [](const Member::Dcutr&) { return "dcutr"; },
                        [](const Member::Autonat&) { return "autonat"; },
                        [](const Member::Ping&) { return "ping"; },
                        [](const Member::Alive&) { return "alive"; },
                        [](const Member::MediaV1&) { return "media_v1"; },
                        [](const Member::MediaV2&) { return "media_v2"; },
                        [](const Member::HistorySync&) { return "history_sync"; },
                        [](const Member::ThumbsSync&) { return "thumbs_sync"; },
                        [](const Member::ReplQuery&) { return "repl_query"; },
                        [](const Member::DirSync&) { return "dir_sync"; },
                        [](const Member::PinRequest&) { return "pin_request"; },
                        [](const Member::MediaDigest&) { return "media_digest"; },
                        [](const Member::Held&) { return "held"; },
                        [](const Member::LetheQuery&) { return "lethe_query"; },
                        [](const Member::NerveSync&) { return "nerve_sync"; },
                        [](const Member::Recon&) { return "recon"; },
                        [](const Member::Store&) { return "store"; },
                        [](const Member::DialBudget&) { return "dial_budget"; },
                    },
                    event.value);
}

}  // namespace

// External-address events and the like share the label "other".
std::string_view swarm_event_label(const Event& event) {
  return std::visit(Overloaded{
                        [](const Event::Behaviour& behaviour) { return member_label(behaviour.event); },
                        [](const Event::ConnectionEstablished&) { return std::string_view("conn_established"); },
                        [](const Event::ConnectionClosed&) { return std::string_view("conn_closed"); },
                        [](const Event::IncomingConnection&) { return std::string_view("incoming_conn"); },
                        [](const Event::IncomingConnectionError&) { return std::string_view("incoming_conn_error"); },
                        [](const Event::OutgoingConnectionError&) { return std::string_view("outgoing_conn_error"); },
                        [](const Event::NewListenAddr&) { return std::string_view("new_listen_addr"); },
                        [](const Event::ExpiredListenAddr&) { return std::string_view("expired_listen_addr"); },
                        [](const Event::ListenerClosed&) { return std::string_view("listener_closed"); },
                        [](const Event::ListenerError&) { return std::string_view("listener_error"); },
                        [](const Event::Dialing&) { return std::string_view("dialing"); },
                        [](const auto&) { return std::string_view("other"); },
                    },
                    event.value);
}

}  // namespace corvetail::app
