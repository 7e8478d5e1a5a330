// What idle connections cost a node: the real program with 1, 50 and 200 peers connected and
// idle, beside a reference in the same run, a small epoll server holding as many plain TCP
// connections. The peers are nodes of the main swarm in this process (each with its own
// identity, speaking the whole stack: TCP, private network, Noise, yamux and the node's
// protocols), which dial the program on the LAN of tests/isolated_network.sh --lan; they stay
// connected and do nothing more than their protocols do on their own.
//
// For each count, once the program holds every connection and a quiet while has passed, the
// program's threads, its RSS and its CPU time over a window of kWindow (as a share of one
// core), and the same for the epoll server with that many connections. The table ends with
// the aims: the threads never grow with the connections (at most 48 with 200, the media
// server's 32 workers included), and 200 idle peers cost under 2 % of a core and under 64 MB
// above one peer.
//   bench_connections [--counts=1,50,200] [--window=SECONDS]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/io_context.hpp>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/startup/startup_settings.hpp"
#include "bench/real_program.hpp"
#include "bench/summary.hpp"
#include "core/node/main_swarm.hpp"
#include "p2p/core/counting_waker.hpp"

namespace {

using namespace corvetail;
using namespace corvetail::bench;

std::vector<std::size_t> g_counts = {1, 50, 200};
std::chrono::seconds g_window{10};
constexpr auto kQuiet = std::chrono::seconds(5);
// The program takes at most 8 connections of one address in their handshake at once.
constexpr std::size_t kDialBatch = 8;
constexpr const char* kLan = "10.77.0.1";

// ---- what the kernel says of a process ---------------------------------------------------------

struct Usage {
  std::size_t threads = 0;
  double rss_mb = 0;
  double cpu_seconds = 0;  // user and system, since it started
};

Usage usage_of(pid_t pid) {
  Usage usage;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("Threads:")) usage.threads = std::stoul(line.substr(8));
    if (line.starts_with("VmRSS:")) usage.rss_mb = std::stod(line.substr(6)) / 1024.0;
  }
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The fields after the command's closing parenthesis; utime and stime are the 12th and 13th.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 1; i <= 13 && fields >> field; ++i) {
    if (i == 12) utime = std::stoull(field);
    if (i == 13) stime = std::stoull(field);
  }
  usage.cpu_seconds = static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
  return usage;
}

struct Measured {
  std::size_t threads = 0;
  double rss_mb = 0;
  double cpu_percent = 0;  // of one core, over the window
};

// The processes' usage over one window, side by side.
std::vector<Measured> measure(const std::vector<pid_t>& pids) {
  std::vector<Usage> before;
  for (const pid_t pid : pids) before.push_back(usage_of(pid));
  std::this_thread::sleep_for(g_window);
  std::vector<Measured> measured;
  for (std::size_t i = 0; i < pids.size(); ++i) {
    const Usage after = usage_of(pids[i]);
    measured.push_back({after.threads, after.rss_mb,
                        100.0 * (after.cpu_seconds - before[i].cpu_seconds) / static_cast<double>(g_window.count())});
  }
  return measured;
}

// ---- the peers: main swarms of this process ----------------------------------------------------

struct Peer {
  std::unique_ptr<core::MainSwarm> swarm;
  p2p::Multiaddr target;
  // Each peer is polled only when its own waker says so: polling all of them on any wake
  // keeps the driving thread busy enough with 200 for the program's handshakes to time out.
  p2p::CountingWaker waker{};
  int polled_at = -1;
  bool connected = false;
  int redials = 0;
};

// The program takes a few handshakes of one address at once and resets the rest, and a
// loaded machine may let a handshake time out: a peer whose dial failed or whose connection
// closed dials again, up to this many times.
constexpr int kRedials = 5;

// Why peers failed to connect or dropped, each reason with how many it befell.
using Reasons = std::map<std::string, std::size_t>;

// Every peer is driven by one thread of this process, apart from the measured program.
class Peers {
 public:
  Peers() : thread_([this] { drive(); }) {}
  ~Peers() {
    stopping_ = true;
    thread_.join();
  }

  /// Adds peers until `count` exist, each dialling `target`, a batch at a time; false when a
  /// batch did not connect within the bound.
  bool grow_to(std::size_t count, const std::string& target) {
    while (size() < count) {
      const std::size_t batch = std::min(kDialBatch, count - size());
      for (std::size_t i = 0; i < batch; ++i) add(target);
      const auto limit = Clock::now() + std::chrono::seconds(60);
      while (connected() < size()) {
        if (Clock::now() > limit) {
          std::lock_guard lock(mutex_);
          for (const auto& [reason, times] : reasons_) std::fprintf(stderr, "  %zu× %s\n", times, reason.c_str());
          return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    return true;
  }

  std::size_t connected() const { return connected_.load(); }

 private:
  std::size_t size() {
    std::lock_guard lock(mutex_);
    return peers_.size();
  }

  void add(const std::string& target) {
    auto keypair = p2p::Keypair::generate_ed25519();
    auto swarm = core::build_swarm_with_profile(keypair, std::string("corvetail-desktop/bench"), core::desktop_node_flags(),
                                                core::SwarmProfile{}, app::default_network_key(), io_);
    if (!swarm) give_up("a peer's swarm: " + swarm.error().message);
    Peer peer{std::move(*swarm), *p2p::Multiaddr::parse(target)};
    dial(peer);
    std::lock_guard lock(mutex_);
    peers_.push_back(std::move(peer));
  }

  static void dial(Peer& peer) {
    if (!peer.swarm->dial(p2p::dial_opts::DialOpts::address(peer.target))) give_up("a dial was refused");
  }

  void drive() {
    while (!stopping_) {
      bool woken = false;
      {
        std::lock_guard lock(mutex_);
        for (auto& peer : peers_) {
          if (peer.waker.count() == peer.polled_at) continue;
          peer.polled_at = peer.waker.count();
          drain(peer);
        }
        for (const auto& peer : peers_) woken = woken || peer.waker.count() != peer.polled_at;
      }
      io_.restart();
      if (woken) {
        io_.poll();
      } else {
        io_.run_one_for(std::chrono::milliseconds(20));
      }
    }
  }

  void drain(Peer& peer) {
    using Event = core::MainSwarm::Event;
    p2p::Context cx = peer.waker.context();
    for (int taken = 0; taken < 64; ++taken) {
      auto event = peer.swarm->poll(cx);
      if (event.is_pending()) return;
      auto happened = event.take();
      if (happened.template get<Event::ConnectionEstablished>() && !peer.connected) {
        peer.connected = true;
        ++connected_;
      }
      if (auto* closed = happened.template get<Event::ConnectionClosed>(); closed && closed->num_established == 0) {
        if (peer.connected) --connected_;
        peer.connected = false;
        ++reasons_["closed: " + (closed->cause ? closed->cause->debug() : std::string("without an error"))];
        if (peer.redials++ < kRedials) dial(peer);
      }
      if (auto* failed = happened.template get<Event::OutgoingConnectionError>()) {
        ++reasons_["dial: " + failed->error.display()];
        if (peer.redials++ < kRedials) dial(peer);
      }
    }
    cx.waker().wake();
  }

  asio::io_context io_;
  std::mutex mutex_;
  std::vector<Peer> peers_;
  Reasons reasons_;
  std::atomic<std::size_t> connected_{0};
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// ---- the reference: plain TCP connections held by a small epoll server -------------------------

class EpollServer {
 public:
  EpollServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = ::inet_addr(kLan);
    socklen_t size = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(listener_, 1024) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      give_up("the epoll server cannot listen on the LAN (run through tests/isolated_network.sh --lan)");
    }
    port_ = ntohs(address.sin_port);
    pid_ = ::fork();
    if (pid_ < 0) give_up("no fork");
    if (pid_ == 0) serve();
    leftovers().programs.push_back(pid_);
  }
  ~EpollServer() {
    for (const int fd : clients_) ::close(fd);
    stop_program(pid_);
    std::erase(leftovers().programs, pid_);
    ::close(listener_);
  }

  /// Opens connections to the server until `count` are open.
  void grow_to(std::size_t count) {
    while (clients_.size() < count) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(port_);
      address.sin_addr.s_addr = ::inet_addr(kLan);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) give_up("the epoll server refused");
      clients_.push_back(fd);
    }
  }

  pid_t pid() const { return pid_; }

 private:
  // The child: accepts every connection and reads whatever comes, until it is stopped.
  [[noreturn]] void serve() {
    const int poller = ::epoll_create1(EPOLL_CLOEXEC);
    epoll_event event{EPOLLIN, {.fd = listener_}};
    ::epoll_ctl(poller, EPOLL_CTL_ADD, listener_, &event);
    epoll_event ready[64];
    char buffer[4096];
    for (;;) {
      const int count = ::epoll_wait(poller, ready, 64, -1);
      for (int i = 0; i < count; ++i) {
        if (ready[i].data.fd == listener_) {
          const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
          epoll_event added{EPOLLIN, {.fd = client}};
          if (client >= 0) ::epoll_ctl(poller, EPOLL_CTL_ADD, client, &added);
        } else if (::read(ready[i].data.fd, buffer, sizeof buffer) <= 0) {
          ::close(ready[i].data.fd);
        }
      }
    }
  }

  int listener_ = -1;
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
  std::vector<int> clients_;
};

// ---- the run -----------------------------------------------------------------------------------

/// The program's TCP address on the LAN, with its peer id.
std::string lan_address_of(Program& program) {
  const auto info = program.call_when_started("get_node_info", json::object());
  const std::string peer = info.value("peer_id", "");
  static const std::regex tcp(R"(^/ip4/([0-9.]+)/tcp/(\d+)$)");
  for (const auto& listener : info.value("listeners", json::array())) {
    std::smatch match;
    const std::string text = listener.is_string() ? listener.get<std::string>() : "";
    if (std::regex_match(text, match, tcp) && match[1] != "127.0.0.1") {
      return std::string("/ip4/") + kLan + "/tcp/" + match[2].str() + "/p2p/" + peer;
    }
  }
  give_up("the program listens on no TCP address off loopback: " + info.dump());
}

std::size_t peers_of(Program& program) {
  return program.call("get_node_info").value("connected_peers", std::size_t{0});
}

struct Row {
  std::size_t peers = 0;
  Measured node, reference;
};

void print_table(const std::vector<Row>& rows, const Measured& idle) {
  std::printf("\nThe program with idle peers, and an epoll server holding as many plain TCP connections (window %lld s):\n",
              static_cast<long long>(g_window.count()));
  std::printf("  %6s  %8s  %10s  %10s  |  %12s  %12s\n", "peers", "threads", "RSS MB", "CPU %", "epoll RSS MB", "epoll CPU %");
  std::printf("  %6s  %8zu  %10.1f  %10.2f  |  %12s  %12s\n", "none", idle.threads, idle.rss_mb, idle.cpu_percent, "-", "-");
  for (const Row& row : rows) {
    std::printf("  %6zu  %8zu  %10.1f  %10.2f  |  %12.1f  %12.2f\n", row.peers, row.node.threads, row.node.rss_mb,
                row.node.cpu_percent, row.reference.rss_mb, row.reference.cpu_percent);
  }
}

void print_aims(const std::vector<Row>& rows, const Measured& idle) {
  if (rows.size() < 2) return;
  const Row& one = rows.front();
  const Row& most = rows.back();
  const double rss_above = most.node.rss_mb - one.node.rss_mb;
  const double reference_above = std::max(0.1, most.reference.rss_mb - one.reference.rss_mb);
  const double cpu_above = most.node.cpu_percent - one.node.cpu_percent;
  const double reference_cpu = std::max(0.01, most.reference.cpu_percent);
  std::printf("Aims with %zu peers: threads %zu (idle %zu; at most 48), RSS %.1f MB above one peer (under 64), CPU %.2f %% "
              "of a core (under 2; %.2f above one peer)\n",
              most.peers, most.node.threads, idle.threads, rss_above, most.node.cpu_percent, cpu_above);
  char figures[200];
  std::snprintf(figures, sizeof figures, "%zu threads idle, %zu with %zu peers (aim: at most 48)", idle.threads,
                most.node.threads, most.peers);
  summary_row("connections", "threads, " + std::to_string(most.peers) + " peers", "idle program",
              static_cast<double>(idle.threads) / static_cast<double>(most.node.threads), figures);
  std::snprintf(figures, sizeof figures, "%.1f MB above one peer (aim: under 64) vs epoll %.1f MB", rss_above,
                most.reference.rss_mb - one.reference.rss_mb);
  summary_row("connections", "RSS, " + std::to_string(most.peers) + " idle peers", "EpollServer",
              reference_above / std::max(0.1, rss_above), figures);
  std::snprintf(figures, sizeof figures, "%.2f %% of a core (aim: under 2) vs epoll %.2f %%", most.node.cpu_percent,
                most.reference.cpu_percent);
  summary_row("connections", "CPU, " + std::to_string(most.peers) + " idle peers", "EpollServer",
              reference_cpu / std::max(0.01, most.node.cpu_percent), figures);
}

void parse(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument.starts_with("--counts=")) {
      g_counts.clear();
      std::istringstream list(argument.substr(9));
      for (std::string count; std::getline(list, count, ',');) g_counts.push_back(std::stoul(count));
    } else if (argument.starts_with("--window=")) {
      g_window = std::chrono::seconds(std::stoul(argument.substr(9)));
    } else {
      give_up("unknown argument " + argument + " (--counts=1,50,200 --window=SECONDS)");
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  parse(argc, argv);
  std::string pattern = (fs::temp_directory_path() / "corvetail-bench-connections-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) give_up("no scratch folder");
  leftovers().work = pattern;
  std::vector<Row> rows;
  Measured idle;
  {
    Program program(fs::path(pattern) / "node", "the program");
    const std::string target = lan_address_of(program);
    std::this_thread::sleep_for(kQuiet);
    idle = measure({program.pid()})[0];
    EpollServer reference;
    Peers peers;
    for (const std::size_t count : g_counts) {
      if (!peers.grow_to(count, target)) give_up(std::to_string(peers.connected()) + " peers connected of " + std::to_string(count));
      reference.grow_to(count);
      std::this_thread::sleep_for(kQuiet);
      const auto measured = measure({program.pid(), reference.pid()});
      Row row{count, measured[0], measured[1]};
      const std::size_t held = peers_of(program);
      if (held < count) std::printf("  (the program holds %zu peers of %zu)\n", held, count);
      rows.push_back(row);
      std::printf("%zu peers: %zu threads, %.1f MB, %.2f %% of a core\n", count, row.node.threads, row.node.rss_mb,
                  row.node.cpu_percent);
      std::fflush(stdout);
    }
  }
  print_table(rows, idle);
  print_aims(rows, idle);
  fs::remove_all(pattern);
  return 0;
}
