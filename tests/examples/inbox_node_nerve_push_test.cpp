// The Nerve push against real nodes: the inbox node program, archiving or not, reached over the
// store protocol through the store client, and Python's http.server as a Nerve node's HTTP side.
// Each outcome of a push gives the answer the outbox counts (an answer that is no push result
// logged in the store reply's text form), and a node the store protocol cannot reach is asked by
// HTTP only when its URL is known.
#include "app/roles/nerve_push.hpp"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/startup/startup_settings.hpp"
#include "core/media/object_names.hpp"
#include "core/records/gossip_envelope.hpp"
#include "examples/local_nodes.hpp"
#include "p2p/core/counting_waker.hpp"
#include "tests/app/media_fetch/nerve_stub.hpp"
#include "tests/core/platform/temp_folder.hpp"
#include "tests/examples/inbox_node_program.hpp"
#include "tests/p2p/core/log_capture.hpp"

namespace corvetail::app {
namespace {

namespace fs = std::filesystem;
using corvetail::testing::InboxNodeProgram;
using corvetail::testing::NerveStub;
using corvetail::testing::TempFolder;

Bytes file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes group_envelope(std::string_view text) {
  const auto sender = p2p::PeerId::from_public_key(p2p::Keypair::generate_ed25519().public_key());
  return core::encode_gossip_envelope({core::envelope_type::chat_message, Bytes(text.begin(), text.end()),
                                       sender.to_bytes(), 1'767'000'000});
}

/// One inbox node program as the push sees it: its peer, its TCP address and its HTTP base URL.
struct RunningInboxNode {
  explicit RunningInboxNode(std::vector<std::string> extra)
      : program(with_loopback(std::move(extra))), peer(read_peer(program)), url(read_url(program)),
        address(read_address(program)) {}

  std::string target() const { return core::peer_node_name(peer); }

  InboxNodeProgram program;
  p2p::PeerId peer;
  std::string url;
  p2p::Multiaddr address;

 private:
  static std::vector<std::string> with_loopback(std::vector<std::string> extra) {
    std::vector<std::string> args{"--listen", "/ip4/127.0.0.1/tcp/0", "--http", "127.0.0.1:0"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }
  static p2p::PeerId read_peer(InboxNodeProgram& program) {
    auto peer = p2p::PeerId::from_str(program.line_starting("peer id: ").substr(9));
    if (!peer) throw std::runtime_error("the inbox node printed no peer id");
    return *peer;
  }
  static std::string read_url(InboxNodeProgram& program) {
    return program.line_starting("http listening on ").substr(18);
  }
  static p2p::Multiaddr read_address(InboxNodeProgram& program) {
    const auto line = program.line_starting("listening on /ip4/127.0.0.1/tcp/");
    auto address = p2p::Multiaddr::parse(line.substr(13, line.find("/p2p/") - 13));
    if (!address) throw std::runtime_error("the inbox node printed no TCP address");
    return *address;
  }
};

class NervePushTest : public ::testing::Test {
 protected:
  bool push(const std::string& target, const Bytes& envelope) {
    auto task = p2p::boxed(push_to_nerve(routes, target, envelope));
    p2p::CountingWaker waker;
    auto cx = waker.context();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      auto polled = task->poll(cx);
      if (polled.is_ready()) return polled.take();
      io.restart();
      io.run_one_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "the push to " << target << " did not end within 30 s";
    return false;
  }
  /// The node as the network task knows it once it identified itself.
  void identified(const RunningInboxNode& node) {
    memory->note_store_node(node.peer, {std::string(core::kStoreProtocol)}, {node.address}, timers->now());
  }

  examples::LoopbackDialing loopback;
  asio::io_context io;
  std::shared_ptr<p2p::TimerSource> timers = p2p::asio_timer_source(io);
  std::shared_ptr<core::RelayMemory> memory = std::make_shared<core::RelayMemory>();
  NervePushRoutes routes{memory,
                         std::make_shared<core::StoreClientRegistry>(
                             [] { return std::uint64_t{0}; },
                             core::store_client_starter(io, timers, default_network_key(), false)),
                         timers};
  TempFolder archive, stub_folder;
  p2p::testing::LogCapture log;
};

TEST_F(NervePushTest, EachStoreOutcomeGivesTheAnswerTheOutboxCounts) {
  RunningInboxNode archiving({"--archive", archive.path().string()});
  RunningInboxNode plain({});
  identified(archiving);
  identified(plain);
  // A URL that must never be asked: a node that does not archive is not asked again by HTTP.
  const auto posted = stub_folder.path() / "posted";
  NerveStub watcher(stub_folder.path(), {{"POST /push-message", {{"status", 200}, {"record", posted.string()}}}});
  memory->map_nerve_url_to_peer("http://" + watcher.entry(), plain.peer);

  const Bytes envelope = group_envelope("hola");
  const Bytes not_an_envelope{0xff, 0xff, 0xff};
  // Its part file's name is taken by a folder, so the node cannot keep it and refuses the push.
  const Bytes unwritable = group_envelope("sin sitio");
  fs::create_directory(archive.path() / (core::sha256_hex(unwritable) + ".part"));
  struct Case {
    const char* name;
    const RunningInboxNode* node;
    std::string target_suffix;
    const Bytes* envelope;
    bool taken;
    std::string node_says;
    std::string log_says;
  };
  const std::string kept = core::sha256_hex(envelope);
  const Case cases[] = {
      {"stored", &archiving, "", &envelope, true, "envelope kept: " + kept + " (p2p)", ""},
      {"already had, the target with slashes", &archiving, "///", &envelope, true,
       "envelope already had: " + kept + " (p2p)", ""},
      {"rejected for ever", &archiving, "", &not_an_envelope, true, "envelope rejected: not a group envelope (p2p)",
       "warning [NERVE-PUSH] " + archiving.target() + " lo rechaza para siempre: no es un sobre de grupo"},
      {"not archived", &plain, "", &envelope, false, "",
       "debug [NERVE-PUSH] " + plain.target() + " no archiva ese grupo (aún)"},
      {"refused, the node cannot keep it", &archiving, "", &unwritable, false, "",
       "debug [NERVE-PUSH] " + archiving.target() +
           " contestó fuera de la norma: Refused { reason: Internal, transient: true }"},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    EXPECT_EQ(push(each.node->target() + each.target_suffix, *each.envelope), each.taken);
    if (!each.node_says.empty()) {
      EXPECT_EQ(archiving.program.line_starting("envelope "), each.node_says);
    }
    if (!each.log_says.empty()) {
      EXPECT_EQ(log.lines_with(each.log_says).size(), 1u);
    }
  }
  EXPECT_EQ(file_bytes(archive.path() / kept), envelope) << "the node keeps the envelope byte for byte";
  EXPECT_FALSE(fs::exists(posted)) << "no POST after an answer over the store protocol";
}

TEST_F(NervePushTest, AnArchiveKeepsToItsBudget) {
  // Anyone may push: twelve envelopes of 10 KB against an archive of 100 KB.
  RunningInboxNode archiving({"--archive", archive.path().string(), "--max-bytes", "100000"});
  identified(archiving);
  int taken = 0;
  for (int i = 0; i < 12; ++i) {
    if (push(archiving.target(), group_envelope(std::string(10'000, static_cast<char>('a' + i))))) ++taken;
  }
  std::uintmax_t kept = 0;
  for (const auto& file : fs::directory_iterator(archive.path())) kept += file.file_size();
  std::printf("12 pushes of 10 KB to an archive of 100 KB: %d archived, %ju bytes in its folder\n", taken, kept);
  EXPECT_EQ(taken, 7) << "each file counts its bytes and a block of 4,096";
  EXPECT_LE(kept, 100'000u);
  EXPECT_EQ(archiving.program.line_starting("envelope not archived: "), "envelope not archived: full (p2p)");
}

TEST_F(NervePushTest, ANodeWithoutAPathIsAskedByHttpOnlyWhenItsUrlIsKnown) {
  RunningInboxNode archiving({"--archive", archive.path().string()});
  // Never identified: the store client has no address to dial.
  const Bytes envelope = group_envelope("sin camino");
  EXPECT_FALSE(push(archiving.target(), envelope));
  EXPECT_EQ(log.lines_with("[NERVE-PUSH] " + archiving.target() + " por P2P: sin camino al nodo").size(), 1u);
  EXPECT_FALSE(fs::exists(archive.path() / core::sha256_hex(envelope)));

  memory->map_nerve_url_to_peer(archiving.url, archiving.peer);
  memory->note_store_node(archiving.peer, timers->now());  // its health answer: still no address
  EXPECT_TRUE(push(archiving.target(), envelope));
  EXPECT_EQ(log.lines_with("[NERVE-PUSH] " + archiving.target() + " sin P2P (sin camino al nodo").size(), 1u);
  EXPECT_EQ(archiving.program.line_starting("envelope "), "envelope kept: " + core::sha256_hex(envelope) + " (http)");
  EXPECT_EQ(file_bytes(archive.path() / core::sha256_hex(envelope)), envelope);
}

TEST_F(NervePushTest, AnHttpTargetIsTakenOnlyWithA2xxStatus) {
  const auto bodies = stub_folder.path() / "bodies";
  NerveStub nerve(stub_folder.path(), {{"POST /push-message", {{"status", 204}, {"record", bodies.string()}}},
                                       {"POST /missing/push-message", {{"status", 404}}},
                                       {"POST /broken/push-message", {{"status", 500}}}});
  const std::string base = "http://" + nerve.entry();
  const Bytes envelope = group_envelope("por http");
  struct Case {
    std::string target;
    bool taken;
  };
  const Case cases[] = {
      {base + "/", true},
      {base + "/missing", false},
      {base + "/broken", false},
      // Not a peer id after "p2p://": the text itself is the URL, and no HTTP client takes it.
      {"p2p://no-es-un-par", false},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.target);
    EXPECT_EQ(push(each.target, envelope), each.taken);
  }
  EXPECT_EQ(file_bytes(bodies), envelope) << "the one POST that reached the node carries the envelope whole";
  EXPECT_EQ(log.lines_with("debug [NERVE-PUSH] " + base + "/missing returned 404").size(), 1u);
  EXPECT_EQ(log.lines_with("debug [NERVE-PUSH] " + base + "/broken returned 500").size(), 1u);
  EXPECT_EQ(log.lines_with("debug [NERVE-PUSH] Failed to push to p2p://no-es-un-par").size(), 1u);
}

}  // namespace
}  // namespace corvetail::app
