#pragma once
// What the tests of the announcement handling share: a discovery context whose outside checks
// answer from tables, whose commands are collected, whose spawned tasks are kept for the test
// to drive, on the hand-driven clock and in a temporary account folder.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <fstream>
#include <map>
#include <numeric>
#include <set>
#include <sstream>

#include "app/downloads/download_parts.hpp"
#include "app/nostr/discovery_context.hpp"
#include "app/nostr/node_announcement.hpp"
#include "tests/app/task_driver.hpp"
#include "tests/core/platform/temp_folder.hpp"
#include "tests/p2p/core/log_capture.hpp"

namespace corvetail::app::nostr::testing {

class DiscoveryFixture : public ::testing::Test {
 protected:
  DiscoveryContext context() {
    DiscoveryContext context{state, events.emitter(), network_status, nostr_status, own_peer.to_base58(),
                             folder.path(), sets, {}, [this] { return unix_now; }, {}};
    context.checks.nerve_alive = [this](std::string url) {
      health_asked.push_back(url);
      return p2p::ready_future(alive.contains(url));
    };
    context.checks.scan_ports = [this](net_discovery::ProbeGate::Ticket ticket, std::string host, std::string) {
      scanned.push_back(host);
      charge(ticket);
      const auto found = scans.find(host);
      return p2p::ready_future(found == scans.end() ? std::optional<net_discovery::PortScanResult>() : found->second);
    };
    context.checks.probe_node = [this](net_discovery::ProbeGate::Ticket ticket, std::string host, std::string,
                                       std::string) {
      probed.push_back(host);
      charge(ticket);
      return p2p::ready_future(probes[host]);
    };
    context.checks.gate = gate;
    context.spawn = [this](p2p::BoxFuture<void> task) { spawned.push_back(std::move(task)); };
    return context;
  }

  /// What a real scan or probe of a wide range costs its ticket: the eight ports an address
  /// may be asked, at an address of its own.
  void charge(net_discovery::ProbeGate::Ticket& ticket) {
    net_discovery::HostAddress address;
    auto& v4 = reinterpret_cast<sockaddr_in&>(address.address);
    v4.sin_family = AF_INET;
    v4.sin_addr.s_addr = htonl(0x7f000001 + static_cast<std::uint32_t>(scanned.size() + probed.size()));
    address.length = sizeof v4;
    std::vector<std::uint16_t> ports(net_discovery::kProbedPortsPerAddress);
    std::iota(ports.begin(), ports.end(), std::uint16_t{30000});
    (void)ticket.grant(address, ports);
  }

  /// Runs every spawned task to its end (they answer at once here), newest included.
  void run_spawned() {
    for (std::size_t i = 0; i < spawned.size(); ++i) {
      app::testing::TaskDriver driver(timers, std::move(spawned[i]));
      serve_commands(driver);
      EXPECT_TRUE(driver.done());
    }
    spawned.clear();
  }

  /// Collects the dial and address commands while the task runs on.
  void serve_commands(app::testing::TaskDriver& task) {
    for (int round = 0; round < 1000; ++round) {
      auto command = queue.second.try_recv();
      if (!command) break;
      if (auto* dial = std::get_if<command::Dial>(&command->value)) dials.push_back(dial->address.to_string());
      if (auto* added = std::get_if<command::AddPeerAddress>(&command->value)) {
        registered.push_back(added->peer.to_base58() + " " + added->address.to_string());
      }
      task.poll();
    }
  }

  std::string file(const char* name) {
    std::ifstream in(folder.path() / name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  void write(const char* name, const std::string& text) { std::ofstream(folder.path() / name) << text; }

  /// An unsigned announcement (the handling reads; the client already checked signatures), of
  /// an author of its own.
  NostrEvent announcement(std::vector<NostrTag> tags, std::int64_t created_at = 9'000) {
    NostrEvent event;
    event.kind = kAnnouncementKind;
    event.created_at = created_at;
    event.pubkey = "author-" + std::to_string(next_id);
    event.id = std::to_string(next_id++);
    event.tags = {{"d", "crvt3"}};
    event.tags.insert(event.tags.end(), tags.begin(), tags.end());
    return event;
  }

  std::uint32_t peers_discovered() {
    std::lock_guard lock(nostr_status->mutex);
    return nostr_status->record.peers_discovered;
  }
  std::vector<std::string> events_named(std::string_view name) {
    std::vector<std::string> payloads;
    for (const auto& [event, payload] : events.events) {
      if (event == name) payloads.push_back(payload);
    }
    return payloads;
  }

  corvetail::testing::TempFolder folder;
  std::shared_ptr<p2p::ManualTimerSource> timers = std::make_shared<p2p::ManualTimerSource>();
  std::pair<SwarmCommandSender, SwarmCommandReceiver> queue = p2p::channel<SwarmCommand>(4096);
  AppState state{queue.first, timers, downloads::make_download_parts};
  app::testing::EmittedEvents events;
  swarm_task::ConnectionStatusPtr network_status = std::make_shared<swarm_task::ConnectionStatus>();
  std::shared_ptr<NostrStatusCell> nostr_status = std::make_shared<NostrStatusCell>();
  p2p::PeerId own_peer = p2p::PeerId::random();
  DiscoverySets sets;
  // Any address may be probed here: the fakes stand for the network.
  std::shared_ptr<net_discovery::ProbeGate> gate =
      std::make_shared<net_discovery::ProbeGate>([](std::uint32_t) { return true; });
  std::int64_t unix_now = 10'000;
  std::set<std::string> alive;
  std::map<std::string, net_discovery::PortScanResult> scans;
  std::map<std::string, std::vector<p2p::Multiaddr>> probes;
  std::vector<std::string> health_asked;
  std::vector<std::string> scanned;
  std::vector<std::string> probed;
  std::vector<p2p::BoxFuture<void>> spawned;
  std::vector<std::string> dials;
  std::vector<std::string> registered;
  int next_id = 1;
  p2p::testing::LogCapture log;
};

}  // namespace corvetail::app::nostr::testing
