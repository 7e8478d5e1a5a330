// The start-up check of the node lists against real loopback sockets: a local HTTP server for
// the Nerve nodes, listeners that accept and ports that refuse for the bootstrap entries.
#include "app/periodic_tasks/node_list_check.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "app/node_lists/bootstrap_list.hpp"
#include "tests/app/local_https_server.hpp"
#include "tests/app/task_driver.hpp"
#include "tests/core/platform/temp_folder.hpp"
#include "tests/p2p/core/log_capture.hpp"

namespace corvetail::app {
namespace {

using namespace std::chrono_literals;
using testing::EmittedEvents;
using testing::LocalHttpsServer;
using testing::TaskDriver;

/// A TCP socket bound on loopback; listening it accepts, closed its port refuses.
class LoopbackPort {
 public:
  // The zeroed address leaves the port at 0, so the system picks a free one and getsockname reads
  // it back. A listening socket needs no accept() call here: the kernel completes connections
  // while the backlog of 8 has room.
  LoopbackPort(int family, bool listening) : fd_(::socket(family, SOCK_STREAM, 0)) {
    sockaddr_storage address{};
    socklen_t length = 0;
    if (family == AF_INET6) {
      auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
      v6->sin6_family = AF_INET6;
      v6->sin6_addr = in6addr_loopback;
      length = sizeof(*v6);
    } else {
      auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
      v4->sin_family = AF_INET;
      v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      length = sizeof(*v4);
    }
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        (listening && ::listen(fd_, 8) != 0) ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("loopback port not bound");
    }
    port_ = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                                     : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    // The port number is kept after closing, so connecting to it is refused. Setting fd_ to -1
    // stops the destructor from closing the same descriptor twice.
    if (!listening) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~LoopbackPort() {
    if (fd_ >= 0) ::close(fd_);
  }
  std::string port() const { return std::to_string(port_); }

 private:
  int fd_;
  int port_ = 0;
};

// Keeps line breaks as they are, since the tests compare them. A file that cannot be opened reads
// as an empty string.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Replaces any earlier content. The temporary stream is closed at the end of the statement, so the
// text is written before the next line runs.
void write_text(const std::filesystem::path& path, const std::string& text) { std::ofstream(path) << text; }

// The probe base and the kept URL differ for an entry without a scheme: the probe base only gains
// the scheme and keeps its final slash, while the URL loses it. Such an entry is therefore probed
// at a path that begins with two slashes.
TEST(NodeListCheckTest, NerveEntriesAreProbedWhereTheyPointAndKeptAsUrls) {
  EXPECT_EQ(nerve_probe_base("http://n.example:8080//"), "http://n.example:8080");
  EXPECT_EQ(nerve_probe_base("10.0.0.1:8080/"), "http://10.0.0.1:8080/");
  EXPECT_EQ(nerve_url("10.0.0.1:8080/"), "http://10.0.0.1:8080");
  EXPECT_EQ(nerve_url("https://n.example/"), "https://n.example");
}

TEST(NodeListCheckTest, EachBootstrapEntryIsProbedAsWhatItIs) {
  using Family = TcpEndpoint::Family;
  // A leading plus sign and port 0 are accepted, while -1, a lone plus and 70000, which is above
  // 65535, are bad ports. The name's kind sets the family: dns4 gives V4, dns6 gives V6 and plain
  // dns leaves it open. The peer id at the end may be missing.
  const std::vector<std::pair<std::string, std::variant<TcpEndpoint, NotProbed>>> cases = {
      {"/ip4/203.0.113.5/tcp/4001/p2p/12D3KooWA", TcpEndpoint{"203.0.113.5", 4001, Family::V4}},
      {"/ip6/2001:db8::5/tcp/+4001/p2p/12D3KooWA", TcpEndpoint{"2001:db8::5", 4001, Family::V6}},
      {"/dns4/boot.example/tcp/443/p2p/12D3KooWA", TcpEndpoint{"boot.example", 443, Family::V4}},
      {"/dns6/boot.example/tcp/443", TcpEndpoint{"boot.example", 443, Family::V6}},
      {"/dns/boot.example/tcp/0", TcpEndpoint{"boot.example", 0, Family::Any}},
      {"/ip4/203.0.113.5/udp/4001/quic-v1/p2p/12D3KooWA", NotProbed{"QUIC"}},
      {"/ip4/203.0.113.5/tcp/70000/p2p/12D3KooWA", NotProbed{"bad port"}},
      {"/ip4/203.0.113.5/tcp/-1", NotProbed{"bad port"}},
      {"/ip4/203.0.113.5/tcp/+", NotProbed{"bad port"}},
      {"203.0.113.5:4001", NotProbed{"not understood"}},
      {"/ip4/203.0.113.5", NotProbed{"not understood"}},
  };
  for (const auto& [entry, expected] : cases) EXPECT_EQ(bootstrap_probe(entry), expected) << entry;
}

struct NodeListCheck : ::testing::Test {
  // The list files must be written before this call, because it creates the task and moves the
  // clock to the moment the check begins, 900 + 100 ms.
  void start() {
    task.emplace(timers,
                 p2p::boxed(startup_node_list_check(timers, folder.path(), alive, memory, emitted.emitter())));
    EXPECT_FALSE(task->advance(900ms)) << "the check starts a second after the network";
    task->advance(100ms);
  }
  corvetail::testing::TempFolder folder;
  std::shared_ptr<p2p::ManualTimerSource> timers = std::make_shared<p2p::ManualTimerSource>();
  std::shared_ptr<AliveNerveUrls> alive = std::make_shared<AliveNerveUrls>();
  std::shared_ptr<core::RelayMemory> memory = std::make_shared<core::RelayMemory>();
  // Declared before the task so that it outlives it: members are destroyed in reverse order, and
  // the task holds an emitter made from this object.
  EmittedEvents emitted;
  std::optional<TaskDriver> task;
  p2p::testing::LogCapture log;
};

TEST_F(NodeListCheck, AliveNodesStayAndOnlyEntriesWhoseOwnProbeFailedLeave) {
  // One entry is reached by the name "localhost", which a machine resolves only from /etc/hosts.
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* found = nullptr;
  ASSERT_EQ(getaddrinfo("localhost", nullptr, &hints, &found), 0)
      << "this machine does not resolve \"localhost\" (no /etc/hosts?): scripts/install-deps writes it";
  freeaddrinfo(found);
  // A node that serves the store protocol says so, with its peer id, in its health answer.
  const auto store_peer = p2p::PeerId::random();
  const std::string health = R"({"peer_id":")" + store_peer.to_base58() + R"(","status":"ok","store":1})";
  // Both paths are served because this node is listed twice, once without a scheme and with a
  // final slash, which is asked at the doubled slash, and once as a full URL.
  LocalHttpsServer nerve({{"/health", health}, {"//health", health}}, LocalHttpsServer::Scheme::Http);
  LocalHttpsServer sick({{"/other", "x"}}, LocalHttpsServer::Scheme::Http);  // "/health" answers 404
  LoopbackPort closed_nerve(AF_INET, false);
  // Four entries in one file: the same healthy node in two spellings, one that answers 404 and one
  // whose port refuses. The carriage return and the blank line must not become part of an entry or
  // an entry of their own.
  write_text(folder / kNerveNodesFile, nerve.host_port() + "/\r\n\n" + nerve.url("/") + "\n" + sick.url("") +
                                           "\nhttp://127.0.0.1:" + closed_nerve.port() + "\n");
  LoopbackPort accepting(AF_INET, true), refusing(AF_INET, false), accepting6(AF_INET6, true);
  // Entries 0, 2 and 3 connect and entry 1 is refused. Entries 4 and 5, one over QUIC and one with
  // a bad port, are not probed at all, so they stay: only a failed probe removes an entry.
  const std::vector<std::string> bootstrap = {
      "/ip4/127.0.0.1/tcp/" + accepting.port() + "/p2p/12D3KooWA",
      "/ip4/127.0.0.1/tcp/" + refusing.port() + "/p2p/12D3KooWB",
      "/ip6/::1/tcp/" + accepting6.port() + "/p2p/12D3KooWC",
      "/dns4/localhost/tcp/" + accepting.port(),
      "/ip4/127.0.0.1/udp/" + refusing.port() + "/quic-v1/p2p/12D3KooWD",
      "/ip4/127.0.0.1/tcp/70000/p2p/12D3KooWE",
  };
  std::string listed;
  for (const auto& entry : bootstrap) listed += entry + "\n";
  write_text(folder / kBootstrapNodesFile, listed);

  start();
  // The probes use real sockets, so moving the manual clock cannot finish them; the task is polled
  // until their answers arrive.
  ASSERT_TRUE(task->poll_until_done());
  // Two spellings give one URL in the set, while the event and the log line below count list
  // entries and say 2.
  EXPECT_EQ(alive->urls, (std::set<std::string>{"http://" + nerve.host_port()}));
  const auto path = memory->peer_id_from_multiaddr(core::peer_node_name(store_peer));
  ASSERT_TRUE(path);
  EXPECT_EQ(path->url, "http://" + nerve.host_port());
  EXPECT_EQ(memory->relay_url_memory(alive->urls, timers->now()), std::vector<std::string>{core::peer_node_name(store_peer)})
      << "a node known to serve the store protocol is asked peer to peer, not at its URL";
  auto asked = nerve.asked();  // the checks run side by side: in any order
  std::sort(asked.begin(), asked.end());
  EXPECT_EQ(asked, (std::vector<std::string>{"//health", "/health"}));
  // Surviving entries are written back in their listed spelling and order, not as normalised URLs.
  // They are joined by line breaks with none after the last.
  EXPECT_EQ(read_text(folder / kNerveNodesFile), nerve.host_port() + "/\n" + nerve.url("/"));
  EXPECT_EQ(emitted.events, (std::vector<std::pair<std::string, std::string>>{{"nerve-discovered", "2"}}));
  EXPECT_EQ(log.lines_with("[CLEANUP] Removed 2 dead nerve(s), 2 alive").size(), 1u);

  EXPECT_EQ(read_text(folder / kBootstrapNodesFile),
            bootstrap[0] + "\n" + bootstrap[2] + "\n" + bootstrap[3] + "\n" + bootstrap[4] + "\n" + bootstrap[5]);
  EXPECT_EQ(log.lines_with("[CLEANUP] Bootstrap dead, removing: " + bootstrap[1]).size(), 1u);
  EXPECT_EQ(log.lines_with("[CLEANUP] Updated bootstrap_nodes.txt").size(), 1u);
  EXPECT_TRUE(log.lines_with("No alive nerves discovered").empty());
}

// With no Nerve list the task ends as soon as its delay is over. The bootstrap entry would fail a
// probe, so finding it still in the file shows that the bootstrap check was skipped too.
TEST_F(NodeListCheck, WithoutNerveNodesNothingIsProbedOrEmitted) {
  LoopbackPort refusing(AF_INET, false);
  const std::string bootstrap = "/ip4/127.0.0.1/tcp/" + refusing.port() + "/p2p/12D3KooWB";
  write_text(folder / kBootstrapNodesFile, bootstrap);
  start();
  EXPECT_TRUE(task->done());
  EXPECT_EQ(log.lines_with("No nerve nodes configured, skipping auto-sync").size(), 1u);
  EXPECT_EQ(read_text(folder / kBootstrapNodesFile), bootstrap);
  EXPECT_TRUE(emitted.events.empty());
}

// Only the bootstrap list is fully alive here. The single Nerve entry refuses, so its file ends up
// empty and the event is still sent, with a count of 0.
TEST_F(NodeListCheck, AllAliveLeavesBothFilesUntouchedAndNoneAliveSaysSo) {
  LoopbackPort closed_nerve(AF_INET, false);
  LoopbackPort accepting(AF_INET, true);
  write_text(folder / kNerveNodesFile, "127.0.0.1:" + closed_nerve.port());
  // The final line break reveals a rewrite, since a rewritten list ends without one; the
  // modification time is compared as a second check.
  const std::string bootstrap = "/ip4/127.0.0.1/tcp/" + accepting.port() + "/p2p/12D3KooWA\n";
  write_text(folder / kBootstrapNodesFile, bootstrap);
  const auto before = std::filesystem::last_write_time(folder / kBootstrapNodesFile);
  start();
  ASSERT_TRUE(task->poll_until_done());
  EXPECT_EQ(read_text(folder / kNerveNodesFile), "");
  EXPECT_EQ(emitted.events, (std::vector<std::pair<std::string, std::string>>{{"nerve-discovered", "0"}}));
  EXPECT_EQ(read_text(folder / kBootstrapNodesFile), bootstrap) << "not rewritten: even its last line break stays";
  EXPECT_EQ(std::filesystem::last_write_time(folder / kBootstrapNodesFile), before);
  EXPECT_EQ(log.lines_with("No alive nerves discovered (directorio vacío hasta que aparezca uno)").size(), 1u);
}

}  // namespace
}  // namespace corvetail::app
