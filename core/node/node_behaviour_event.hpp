#pragma once
// NodeBehaviourEvent: what the node's composed behaviour hands to the swarm task, one
// alternative per member that emits events, in member order, each carrying the member's
// event unchanged. Members whose protocol is not part of the node yet emit nothing and have
// no alternative.
//
//   if (auto* sync = std::get_if<NodeBehaviourEvent::HistorySync>(&event.value)) use(sync->event);
#include <variant>

#include "core/node/alive_behaviour.hpp"
#include "core/node/dial_budget.hpp"
#include "core/node/node_behaviour_member.hpp"
#include "core/node/node_exchange_codecs.hpp"
#include "p2p/protocols/autonat/autonat_event.hpp"
#include "p2p/protocols/dcutr/dcutr_behaviour.hpp"
#include "p2p/protocols/gossipsub/event.hpp"
#include "p2p/protocols/identify/identify_behaviour.hpp"
#include "p2p/protocols/kad/kad_event.hpp"
#include "p2p/protocols/mdns/behaviour.hpp"
#include "p2p/protocols/ping/ping_behaviour.hpp"
#include "p2p/protocols/relay/client/client_behaviour.hpp"
#include "p2p/protocols/relay/server_behaviour.hpp"
#include "p2p/protocols/request_response/event.hpp"

namespace corvetail::core {

/// The event of member M.
template <NodeMember M, class E>
struct MemberEvent {
  static constexpr NodeMember member = M;
  E event;
};

/// The event of a request-response member with exchange codec C.
template <class C>
using ExchangeEvent = p2p::request_response::RequestResponseEvent<typename C::Request, typename C::Response>;

using MediaV1Event = ExchangeEvent<MediaV1ExchangeCodec>;
using MediaV2Event = ExchangeEvent<MediaV2ExchangeCodec>;
using HistorySyncEvent = ExchangeEvent<HistorySyncExchangeCodec>;
using ThumbsSyncEvent = ExchangeEvent<ThumbsSyncExchangeCodec>;
using ReplQueryEvent = ExchangeEvent<ReplQueryExchangeCodec>;
using DirSyncEvent = ExchangeEvent<DirSyncExchangeCodec>;
using PinRequestEvent = ExchangeEvent<PinRequestExchangeCodec>;
using MediaDigestEvent = ExchangeEvent<MediaDigestExchangeCodec>;
using HeldEvent = ExchangeEvent<HeldExchangeCodec>;
using LetheQueryEvent = ExchangeEvent<LetheQueryExchangeCodec>;
using NerveSyncEvent = ExchangeEvent<NerveSyncExchangeCodec>;
using ReconEvent = ExchangeEvent<ReconCodec>;
using StoreServerEvent = ExchangeEvent<StoreCodec>;

struct NodeBehaviourEvent {
  using Gossipsub = MemberEvent<NodeMember::Gossipsub, p2p::gossipsub::Event>;
  using Kademlia = MemberEvent<NodeMember::Kademlia, p2p::kad::KadEvent>;
  using Mdns = MemberEvent<NodeMember::Mdns, p2p::MdnsEvent>;
  using Identify = MemberEvent<NodeMember::Identify, p2p::identify::IdentifyEvent>;
  using RelayClient = MemberEvent<NodeMember::RelayClient, p2p::relay::client::Event>;
  using RelayServer = MemberEvent<NodeMember::RelayServer, p2p::relay::server::Event>;
  using Dcutr = MemberEvent<NodeMember::Dcutr, p2p::dcutr::Event>;
  using Autonat = MemberEvent<NodeMember::Autonat, p2p::autonat::Event>;
  using Ping = MemberEvent<NodeMember::Ping, p2p::ping::PingEvent>;
  using Alive = MemberEvent<NodeMember::Alive, AliveEvent>;
  using MediaV1 = MemberEvent<NodeMember::MediaV1, MediaV1Event>;
  using MediaV2 = MemberEvent<NodeMember::MediaV2, MediaV2Event>;
  using HistorySync = MemberEvent<NodeMember::HistorySync, HistorySyncEvent>;
  using ThumbsSync = MemberEvent<NodeMember::ThumbsSync, ThumbsSyncEvent>;
  using ReplQuery = MemberEvent<NodeMember::ReplQuery, ReplQueryEvent>;
  using DirSync = MemberEvent<NodeMember::DirSync, DirSyncEvent>;
  using PinRequest = MemberEvent<NodeMember::PinRequest, PinRequestEvent>;
  using MediaDigest = MemberEvent<NodeMember::MediaDigest, MediaDigestEvent>;
  using Held = MemberEvent<NodeMember::Held, HeldEvent>;
  using LetheQuery = MemberEvent<NodeMember::LetheQuery, LetheQueryEvent>;
  using NerveSync = MemberEvent<NodeMember::NerveSync, NerveSyncEvent>;
  using Recon = MemberEvent<NodeMember::Recon, ReconEvent>;
  using Store = MemberEvent<NodeMember::Store, StoreServerEvent>;
  using DialBudget = MemberEvent<NodeMember::DialBudget, DialBudgetEvent>;

  using Value = std::variant<Gossipsub, Kademlia, Mdns, Identify, RelayClient, RelayServer, Dcutr, Autonat, Ping, Alive, MediaV1, MediaV2, HistorySync, ThumbsSync, ReplQuery, DirSync,
                             PinRequest, MediaDigest, Held, LetheQuery, NerveSync, Recon, Store, DialBudget>;
  Value value;
};

}  // namespace corvetail::core
