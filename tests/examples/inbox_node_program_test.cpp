// The inbox node program itself, reached peer to peer the way programs reach it: the store
// client of the library on the network key every program has. Its HTTP side is checked from
// outside by inbox_node_test.mjs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <asio/io_context.hpp>
#include <chrono>
#include <ctime>
#include <string>
#include <vector>

#include "app/startup/startup_settings.hpp"
#include "core/node/key_address.hpp"
#include "core/node/store_client.hpp"
#include "core/node/store_request_form.hpp"
#include "examples/local_nodes.hpp"
#include "p2p/core/counting_waker.hpp"

extern char** environ;

namespace corvetail {
namespace {

using namespace core::store_wire;

/// The program, stopped by its process id when the value goes; its stdout read line by line.
class Program {
 public:
  explicit Program(std::vector<std::string> args) {
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    args.insert(args.begin(), CORVETAIL_INBOX_NODE);
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const int spawned = ::posix_spawn(&pid_, CORVETAIL_INBOX_NODE, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    out_ = out[0];
    if (spawned != 0) throw std::runtime_error("the inbox node could not be started");
  }
  ~Program() {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    ::close(out_);
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  /// The first line from now on that begins with `prefix`, waiting at most 10 s for it.
  std::string line_starting(const std::string& prefix) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      for (auto newline = pending_.find('\n'); newline != std::string::npos; newline = pending_.find('\n')) {
        std::string line = pending_.substr(0, newline);
        pending_.erase(0, newline + 1);
        if (line.starts_with(prefix)) return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd readable{out_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) <= 0) return {};
      char chunk[4096];
      const auto count = ::read(out_, chunk, sizeof chunk);
      if (count <= 0) return {};
      pending_.append(chunk, static_cast<std::size_t>(count));
    }
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string pending_;
};

TEST(InboxNodeProgram, ServesTheStoreProtocolToTheStoreClient) {
  Program node({"--listen", "/ip4/127.0.0.1/tcp/0", "--http", "127.0.0.1:0"});
  const std::string peer_line = node.line_starting("peer id: ");
  ASSERT_FALSE(peer_line.empty()) << "the program printed no peer id";
  const auto peer = p2p::PeerId::from_str(peer_line.substr(9));
  ASSERT_TRUE(peer) << peer_line;
  const std::string listening = node.line_starting("listening on /ip4/127.0.0.1/tcp/");
  ASSERT_FALSE(listening.empty()) << "the program printed no TCP address";
  const std::string address_text = listening.substr(13, listening.find("/p2p/") - 13);
  const auto address = p2p::Multiaddr::parse(address_text);
  ASSERT_TRUE(address) << address_text;

  examples::LoopbackDialing loopback;
  asio::io_context io;
  const auto timers = p2p::asio_timer_source(io);
  auto registry = std::make_shared<core::StoreClientRegistry>(
      [] { return std::uint64_t{0}; }, core::store_client_starter(io, timers, app::default_network_key(), false));
  const auto ask = [&](StoreOp op) -> core::StoreCallResult {
    auto call = p2p::boxed(core::store_client_call(std::move(op), std::chrono::seconds(20), registry,
                                                   core::StoreNode{*peer, {*address}}, timers));
    p2p::CountingWaker waker;
    auto cx = waker.context();
    for (;;) {
      auto polled = call->poll(cx);
      if (polled.is_ready()) return polled.take();
      io.restart();
      io.run_one_for(std::chrono::milliseconds(50));
    }
  };

  const auto owner = p2p::Keypair::generate_ed25519();
  const std::string inbox = core::sha256_base64_of_key(owner.public_key().ed25519_bytes());
  DeliveryPut put{inbox, Bytes{1, 2, 3}, {}};
  put.auth.pk = owner.public_key().ed25519_bytes();
  put.auth.ts = static_cast<std::uint64_t>(std::time(nullptr));
  const auto form = *store_op_request_form(put);
  const Bytes signature = *owner.sign(as_bytes(owner_signed_text(form.method, form.path, put.auth.ts, form.body)));
  std::copy(signature.begin(), signature.end(), put.auth.sig.begin());

  const auto hello = ask(Hello{});
  ASSERT_TRUE(hello) << hello.error().text();
  EXPECT_EQ(*hello, StoreReply(HelloReply{true, false}));
  const auto stored = ask(put);
  ASSERT_TRUE(stored) << stored.error().text();
  ASSERT_TRUE(std::holds_alternative<Answer>(*stored));
  EXPECT_EQ(std::get<Answer>(*stored).status, 200) << std::get<Answer>(*stored).error;
  EXPECT_EQ(node.line_starting("delivery record stored: "), "delivery record stored: " + inbox + " (p2p)");
  const auto read = ask(Addressed{inbox});
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(std::get<Answer>(*read).blob, (Bytes{1, 2, 3}));
  const auto pushed = ask(Push{Bytes{9}});
  ASSERT_TRUE(pushed) << pushed.error().text();
  EXPECT_EQ(*pushed, StoreReply(Pushed{PushOutcome::NotArchived, "este nodo no archiva"}));
}

}  // namespace
}  // namespace corvetail
