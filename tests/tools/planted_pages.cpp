// A hostile page source for the end-to-end tests: a node that knows a group's id and nothing
// else, as anybody can (the id travels in the clear). It joins the group's topic, so that the
// programs showing the group ask it for history, and answers every page with signed likes and
// withdrawals of its own making: each signed by a key made for it alone, half of them dated ten
// years ahead. The likes are of the messages it is told of, and so are some withdrawals; the
// rest withdraw ids it makes up. On "publish" it sends the same kind of likes and withdrawals
// on the topic, the other road in.
//
//   planted_pages --listen ADDRESS [--listen ADDRESS]... [--count N]
//
// Then one command a line on stdin:
//   dial ADDRESS/p2p/PEER   dials a program at one of its listen addresses
//   group GROUP_ID          joins the group's topic; pages of it are answered from then on
//   message MESSAGE_ID      a message of the group to plant likes and withdrawals on
//   publish                 publishes N likes of each message and N withdrawals on the topic
// Its stdout, one line per fact:
//   peer id: <id>                        listening on <address>
//   connected: <peer>                    not connected: <peer> within <n> s
//   answered <peer> <likes> <withdrawals>  (a page went to that program)
//   published <likes> <withdrawals>
//   refused: <line> (<why>)
// Logs go to stderr at the level of SPDLOG_LEVEL. It ends when stdin closes.
#include <asio/io_context.hpp>
#include <spdlog/cfg/env.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/identity/topics.hpp"
#include "core/node/sync_payload_lists.hpp"
#include "core/records/gossip_envelope.hpp"
#include "core/records/moderation_signing.hpp"
#include "core/util/uuid.hpp"
#include "tests/tools/tool_swarm.hpp"

namespace {

using namespace corvetail;
using tools::say;

constexpr std::int64_t kTenYears = 10LL * 365 * 86'400;
constexpr const char* kAgent = "corvetail-tests/planted-pages";

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

class PlantingNode {
 public:
  PlantingNode(asio::io_context& io, std::size_t count) : io_(io), count_(count) {}

  bool start(const std::vector<std::string>& listen) { return node_.start(listen, "planted_pages"); }

  void take(const std::string& line) {
    if (line.starts_with("dial ")) return node_.dial(line.substr(5));
    if (line.starts_with("group ")) {
      group_id_ = line.substr(6);
      (void)node_.behaviour().gossipsub().subscribe(p2p::gossipsub::TopicHash{core::group_topic(group_id_)});
      return;
    }
    if (line.starts_with("message ")) {
      messages_.push_back(line.substr(8));
      return;
    }
    if (line == "publish") return publish();
    say("refused: " + line + " (the commands are dial, group, message and publish)");
  }

 private:
  void handle(core::NodeBehaviourEvent& event) {
    if (auto* sync = std::get_if<core::NodeBehaviourEvent::HistorySync>(&event.value)) on_sync(sync->event);
  }

  void on_sync(core::HistorySyncEvent& event) {
    auto* message = std::get_if<core::HistorySyncEvent::Message>(&event.value);
    if (!message) return;
    using Message = decltype(message->message);
    auto* asked = std::get_if<typename Message::Request>(&message->message.value);
    if (!asked) return;
    core::HistorySyncResponse page;
    page.keyed = true;
    std::size_t likes = 0, withdrawals = 0;
    if (asked->request.group_id == group_id_) {
      for (const auto& like : planted_likes()) {
        core::append_frame(page.likes, core::encode_content_like(like));
        ++likes;
      }
      for (const auto& signal : planted_withdrawals()) {
        core::append_frame(page.deletions, core::encode_delete_media_signal(signal));
        ++withdrawals;
      }
    }
    (void)asked->channel.send(std::move(page));
    say("answered " + message->peer.to_base58() + " " + std::to_string(likes) + " " + std::to_string(withdrawals));
  }

  // Every other one dated ten years ahead, which would sort after anything real.
  std::int64_t planted_time(std::size_t n) const { return unix_now() + (n % 2 == 0 ? 0 : kTenYears); }

  std::vector<core::ContentLike> planted_likes() const {
    std::vector<core::ContentLike> likes;
    for (const auto& message_id : messages_) {
      for (std::size_t n = 0; n < count_; ++n) {
        core::ContentLike like{core::uuid_v4(), message_id, group_id_, {}, 1.0, planted_time(n), {}};
        core::sign_like(like, p2p::Keypair::generate_ed25519());
        likes.push_back(std::move(like));
      }
    }
    return likes;
  }

  // The told messages' withdrawals, which only their authors could sign, then made-up ids'.
  std::vector<core::DeleteMediaSignal> planted_withdrawals() const {
    std::vector<core::DeleteMediaSignal> signals;
    for (std::size_t n = 0; n < count_; ++n) {
      const std::string id = n < messages_.size() ? messages_[n] : core::uuid_v4();
      core::DeleteMediaSignal signal{id, group_id_, "", {}, planted_time(n), {}};
      core::sign_delete_media(signal, p2p::Keypair::generate_ed25519());
      signals.push_back(std::move(signal));
    }
    return signals;
  }

  // Each signal in an envelope of its own signer, as a member's program publishes one.
  void publish() {
    if (group_id_.empty()) return say("refused: publish (no group yet)");
    const p2p::gossipsub::TopicHash topic{core::group_topic(group_id_)};
    std::size_t likes = 0, withdrawals = 0;
    for (const auto& like : planted_likes()) {
      const auto envelope = core::encode_gossip_envelope(core::GossipEnvelope{
          core::envelope_type::content_like, core::encode_content_like(like), like.voter_peer_id, like.timestamp});
      if (node_.behaviour().gossipsub().publish(topic, envelope)) ++likes;
    }
    for (const auto& signal : planted_withdrawals()) {
      const auto envelope = core::encode_gossip_envelope(core::GossipEnvelope{
          core::envelope_type::delete_media, core::encode_delete_media_signal(signal), signal.sender_peer_id,
          signal.timestamp});
      if (node_.behaviour().gossipsub().publish(topic, envelope)) ++withdrawals;
    }
    say("published " + std::to_string(likes) + " " + std::to_string(withdrawals));
  }

  asio::io_context& io_;
  std::size_t count_;
  tools::ToolSwarm node_{io_, kAgent, [this](core::NodeBehaviourEvent& event) { handle(event); }};
  std::string group_id_;
  std::vector<std::string> messages_;
};

int run(int argc, char** argv) {
  std::vector<std::string> listen;
  std::size_t count = 1'000;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--listen" && i + 1 < argc) {
      listen.emplace_back(argv[++i]);
    } else if (option == "--count" && i + 1 < argc) {
      count = std::strtoull(argv[++i], nullptr, 10);
    } else {
      std::fprintf(stderr, "usage: planted_pages --listen ADDRESS [--listen ADDRESS]... [--count N]\n");
      return 2;
    }
  }
  if (listen.empty()) {
    std::fprintf(stderr, "planted_pages needs a --listen address the programs can reach\n");
    return 2;
  }
  spdlog::set_default_logger(spdlog::stderr_logger_mt("planted_pages"));
  spdlog::cfg::load_env_levels();

  asio::io_context io;
  PlantingNode node(io, count);
  if (!node.start(listen)) return 1;
  tools::serve_lines(io, [&node](const std::string& line) { node.take(line); });
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return run(argc, argv); }
