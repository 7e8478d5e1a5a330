// A Lethe node that keeps nothing, for the end-to-end tests: it offers the Lethe query, so the
// programs it is connected to take it for a storage node, and when one asks it to keep a piece it
// says yes, fetches the piece whole from that program through the chunked media protocol, as a
// Lethe node does, and drops the bytes. From then on it says it holds the piece, to every
// question, but answers every request for its bytes with "not found". With --smallest it declines
// the pieces below that many bytes (a photo's thumbnail, say), so that it claims the file alone;
// with --after it starts each fetch that many seconds after it was asked, as a busy node would.
//
//   claiming_lethe --listen ADDRESS [--listen ADDRESS]... [--smallest BYTES] [--after SECONDS]
//
// Then one command a line on stdin:
//   dial ADDRESS/p2p/PEER   dials a program at one of its listen addresses
// Its stdout, one line per fact:
//   peer id: <id>                        listening on <address>
//   connected: <peer>                    not connected: <peer> within <n> s
//   took <cid> <bytes>                   (the piece came whole and was dropped)
//   refused: <line> (<why>)
// Logs go to stderr at the level of SPDLOG_LEVEL. It ends when stdin closes.
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <spdlog/cfg/env.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tests/tools/tool_swarm.hpp"

namespace {

using namespace corvetail;
using namespace std::chrono_literals;
using tools::say;

constexpr std::uint32_t kChunk = 256 * 1024;
// Not a desktop program: the programs enter a peer offering the Lethe query into their registry
// only when its agent is not theirs.
constexpr const char* kAgent = "corvetail-lethe/claims-all";

namespace lq = core::lethe_request;
namespace lr = core::lethe_response;

template <class Codec>
using Exchange = p2p::request_response::RequestResponseMessage<typename Codec::Request, typename Codec::Response>;

/// A piece being fetched: its size, and how much came.
struct Fetch {
  std::uint64_t size = 0;
  std::uint64_t received = 0;
};

class ClaimingNode {
 public:
  ClaimingNode(asio::io_context& io, std::uint64_t smallest, std::chrono::seconds after)
      : io_(io), smallest_(smallest), after_(after) {}

  // The desktop flags turn the Lethe query on.
  bool start(const std::vector<std::string>& listen) { return node_.start(listen, "claiming_lethe"); }

  void take(const std::string& line) {
    if (line.starts_with("dial ")) return node_.dial(line.substr(5));
    say("refused: " + line + " (the command is \"dial ADDRESS/p2p/PEER\")");
  }

 private:
  void handle(core::NodeBehaviourEvent& event) {
    using core::NodeBehaviourEvent;
    if (auto* lethe = std::get_if<NodeBehaviourEvent::LetheQuery>(&event.value)) return on_lethe(lethe->event);
    if (auto* media = std::get_if<NodeBehaviourEvent::MediaV2>(&event.value)) return on_media_v2(media->event);
    if (auto* whole = std::get_if<NodeBehaviourEvent::MediaV1>(&event.value)) return on_media_v1(whole->event);
  }

  void on_lethe(core::LetheQueryEvent& event) {
    auto* message = std::get_if<core::LetheQueryEvent::Message>(&event.value);
    if (!message) return;
    auto* asked = std::get_if<Exchange<core::LetheQueryExchangeCodec>::Request>(&message->message.value);
    if (!asked) return;
    auto* member = node_.swarm().behaviour().lethe_query();
    (void)member->send_response(std::move(asked->channel), answer(message->peer, asked->request));
  }

  core::LetheQueryResponse answer(const p2p::PeerId& peer, const core::LetheQueryRequest& request) {
    if (const auto* has = std::get_if<lq::HasCids>(&request)) {
      lr::HasCidsResp held;
      for (const auto& cid : has->cids) held.have.push_back(taken_.contains(cid));
      return held;
    }
    if (const auto* has = std::get_if<lq::HasCid>(&request)) return lr::HasCid{taken_.contains(has->cid), 0};
    if (const auto* notify = std::get_if<lq::Notify>(&request)) {
      if (notify->size < smallest_) return lr::NotifyAck{false};
      auto timer = std::make_shared<asio::steady_timer>(io_, after_);
      timer->async_wait([this, timer, peer, cid = notify->cid, size = notify->size](const std::error_code&) {
        fetch(peer, cid, size);
      });
      return lr::NotifyAck{true};
    }
    if (std::holds_alternative<lq::AttestationPush>(request)) return lr::AttestationPushAck{false};
    if (std::holds_alternative<lq::AttestationQuery>(request)) return lr::AttestationResponse{};
    return lr::ListByShardResp{};
  }

  // The whole piece, a chunk at a time, as a Lethe node takes what it is asked to keep.
  void fetch(const p2p::PeerId& from, const std::string& cid, std::uint64_t size) {
    if (size == 0 || taken_.contains(cid) || fetching_.contains(cid)) return;
    fetching_[cid] = Fetch{size, 0};
    for (std::uint64_t offset = 0; offset < size; offset += kChunk) {
      const auto length = static_cast<std::uint32_t>(std::min<std::uint64_t>(kChunk, size - offset));
      const auto id = node_.swarm().behaviour().media_v2().send_request(from, core::MediaV2ChunkRequest{cid, offset, length});
      chunk_requests_[id.value] = cid;
    }
  }

  void on_media_v2(core::MediaV2Event& event) {
    if (auto* failed = std::get_if<core::MediaV2Event::OutboundFailure>(&event.value)) {
      chunk_requests_.erase(failed->request_id.value);
      return;
    }
    auto* message = std::get_if<core::MediaV2Event::Message>(&event.value);
    if (!message) return;
    using Media = Exchange<core::MediaV2ExchangeCodec>;
    if (auto* asked = std::get_if<Media::Request>(&message->message.value)) {
      // The bytes were dropped: nothing of any piece is served.
      (void)node_.swarm().behaviour().media_v2().send_response(std::move(asked->channel), core::MediaV2Error{"not found"});
      return;
    }
    auto* answered = std::get_if<Media::Response>(&message->message.value);
    const auto request = chunk_requests_.find(answered->request_id.value);
    if (request == chunk_requests_.end()) return;
    const auto cid = request->second;
    chunk_requests_.erase(request);
    const auto* chunk = std::get_if<core::MediaV2Chunk>(&answered->response);
    auto fetch = fetching_.find(cid);
    if (!chunk || fetch == fetching_.end()) return;
    fetch->second.received += chunk->data.size();
    if (fetch->second.received < fetch->second.size) return;
    say("took " + cid + " " + std::to_string(fetch->second.received));
    fetching_.erase(fetch);
    taken_.insert(cid);
  }

  void on_media_v1(core::MediaV1Event& event) {
    auto* message = std::get_if<core::MediaV1Event::Message>(&event.value);
    if (!message) return;
    if (auto* asked = std::get_if<Exchange<core::MediaV1ExchangeCodec>::Request>(&message->message.value)) {
      (void)node_.swarm().behaviour().media_v1().send_response(std::move(asked->channel), core::MediaV1Response{});
    }
  }

  asio::io_context& io_;
  std::uint64_t smallest_ = 0;
  std::chrono::seconds after_{0};
  tools::ToolSwarm node_{io_, kAgent, [this](core::NodeBehaviourEvent& event) { handle(event); }};
  std::set<std::string> taken_;
  std::map<std::string, Fetch> fetching_;
  std::map<std::uint64_t, std::string> chunk_requests_;
};

int run(int argc, char** argv) {
  std::vector<std::string> listen;
  std::uint64_t smallest = 0;
  std::chrono::seconds after{0};
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--listen" && i + 1 < argc) {
      listen.emplace_back(argv[++i]);
    } else if (option == "--smallest" && i + 1 < argc) {
      smallest = std::strtoull(argv[++i], nullptr, 10);
    } else if (option == "--after" && i + 1 < argc) {
      after = std::chrono::seconds(std::strtoull(argv[++i], nullptr, 10));
    } else {
      std::fprintf(stderr,
                   "usage: claiming_lethe --listen ADDRESS [--listen ADDRESS]... [--smallest BYTES] [--after SECONDS]\n");
      return 2;
    }
  }
  if (listen.empty()) {
    std::fprintf(stderr, "claiming_lethe needs a --listen address the programs can reach\n");
    return 2;
  }
  spdlog::set_default_logger(spdlog::stderr_logger_mt("claiming_lethe"));
  spdlog::cfg::load_env_levels();

  asio::io_context io;
  ClaimingNode node(io, smallest, after);
  if (!node.start(listen)) return 1;
  tools::serve_lines(io, [&node](const std::string& line) { node.take(line); });
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return run(argc, argv); }
