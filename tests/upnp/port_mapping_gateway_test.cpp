// The router port mapping against a real UPnP gateway. run_with_gateway.sh runs this binary
// inside the network namespaces it makes: "WithGateway" next to miniupnpd, whose lease file is
// the gateway's own list of mappings, and "WithoutGateway" on a LAN where nothing answers the
// search.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/upnpcommands.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "app/upnp/port_mapping.hpp"
#include "p2p/core/channel.hpp"
#include "p2p/core/counting_waker.hpp"
#include "p2p/core/manual_timer.hpp"
#include "p2p/util/unique_fd.hpp"

namespace corvetail::app {
namespace {

// Polls the port mapping task by hand and checks what it leaves in three places: the gateway's
// lease file, the shared connection status and the queue of swarm commands. MappingRun holds the
// task with the other end of everything it was given, so a test moves it on by advancing the
// manual timers, raising the stop or polling again. The two gateway tests let each exchange run
// inside the poll. The stop test puts the exchange on a thread of its own, so that it can act
// while the search is still waiting.
constexpr std::uint16_t kTcpPort = 4001;
constexpr std::uint16_t kUdpPort = 4002;

// An unset variable marks the test failed but does not end it: the caller goes on with an empty
// string.
std::string required_env(const char* name) {
  const char* value = std::getenv(name);
  if (!value) ADD_FAILURE() << name << " is not set: run this binary through run_with_gateway.sh";
  return value ? value : "";
}

// gateway_leases fills this by position, so the order of the members must stay that of the fields
// in a line. The expiry is compared with std::time, in seconds.
struct Lease {
  std::string protocol;
  std::uint16_t external_port = 0;
  std::string client;
  std::uint16_t internal_port = 0;
  std::int64_t expires = 0;
  std::string description;
};

/// The gateway's lease file: "PROTO:EXTPORT:CLIENT:INTPORT:EXPIRY:DESCRIPTION" a line.
std::vector<Lease> gateway_leases(const std::string& path) {
  // A file that cannot be opened gives an empty list, just as a file without mappings does.
  std::vector<Lease> leases;
  std::ifstream file(path);
  for (std::string line; std::getline(file, line);) {
    std::vector<std::string> fields;
    std::stringstream parts(line);
    for (std::string field; fields.size() < 5 && std::getline(parts, field, ':');) fields.push_back(field);
    std::string description;
    std::getline(parts, description);
    // A line with fewer than five fields is skipped before the numbers are converted, as the
    // indexes below need all five.
    if (fields.size() < 5) continue;
    leases.push_back({fields[0], static_cast<std::uint16_t>(std::stoul(fields[1])), fields[2],
                      static_cast<std::uint16_t>(std::stoul(fields[3])), std::stoll(fields[4]), description});
  }
  return leases;
}

/// Removes a mapping the way another program on the LAN would, straight through the gateway.
void delete_on_gateway(const char* protocol, std::uint16_t port) {
  int error = 0;
  // Waits up to 2000 ms for answers, with a multicast TTL of 2.
  UPNPDev* devices = upnpDiscoverDevice("urn:schemas-upnp-org:device:InternetGatewayDevice:1", 2000, nullptr, nullptr,
                                        UPNP_LOCAL_PORT_ANY, 0, 2, &error);
  ASSERT_NE(devices, nullptr) << "the gateway vanished";
  UPNPUrls urls{};
  IGDdatas data{};
  char lan[64] = {};
  // A result of 1 means a connected gateway was found; other results, even positive ones, are not
  // enough here.
  ASSERT_EQ(UPNP_GetValidIGD(devices, &urls, &data, lan, sizeof lan), 1);
  const auto external = std::to_string(port);
  EXPECT_EQ(UPNP_DeletePortMapping(urls.controlURL, data.first.servicetype, external.c_str(), protocol, nullptr), 0);
  FreeUPNPUrls(&urls);
  freeUPNPDevlist(devices);
}

// The context is made from the waker, so the waker must be declared before it. The task is
// declared after the queue, timers and status it works with, and so is destroyed before them.
struct MappingRun {
  std::shared_ptr<p2p::ManualTimerSource> timers = std::make_shared<p2p::ManualTimerSource>();
  swarm_task::ConnectionStatusPtr status = std::make_shared<swarm_task::ConnectionStatus>();
  p2p::PeerId own = p2p::PeerId::random();
  std::pair<SwarmCommandSender, SwarmCommandReceiver> queue = p2p::channel<SwarmCommand>(8);
  p2p::BoxFuture<void> task;
  p2p::CountingWaker waker;
  p2p::Context cx = waker.context();

  // By default each gateway exchange runs inline, so one poll does a whole step.
  explicit MappingRun(std::chrono::milliseconds answer_wait = kUpnpAnswerWait,
                      std::shared_ptr<const StopSignal> stop = std::make_shared<StopSignal>(),
                      std::function<void(std::function<void()>)> run_blocking = [](std::function<void()> job) { job(); }) {
    // The task gets the sending half of the queue and shares the timers and the status; the
    // receiving half stays here for registered() to read.
    task = run_upnp_mapping({kTcpPort, kUdpPort, own, status, queue.first, timers, std::move(run_blocking), answer_wait,
                             std::move(stop)});
  }
  bool poll() { return task->poll(cx).is_ready(); }
  // Empties the queue, so each call returns only the addresses sent since the call before.
  // Commands of other kinds are taken out and dropped.
  std::vector<std::string> registered() {
    std::vector<std::string> texts;
    while (auto command = queue.second.try_recv()) {
      if (auto* added = std::get_if<command::AddExternalAddress>(&command->value)) {
        texts.push_back(added->address.to_string());
      }
    }
    return texts;
  }
  std::pair<std::string, std::string> upnp_status() {
    // Both strings are copied under one lock, so they belong to the same update.
    std::lock_guard lock(status->mutex);
    return {status->record.upnp_status, status->record.upnp_detail};
  }
};

void expect_both_mapped(const std::string& lease_file, const MappingRun& run) {
  const auto leases = gateway_leases(lease_file);
  ASSERT_EQ(leases.size(), 2u) << "one TCP and one UDP mapping";
  // Read after the mapping was made, which is what makes the upper bound hold. A lease of 3600 s
  // made at 1000 expires at 4600; checked at 1002 it must lie above 4502 and at most at 4602. The
  // lower bound leaves nearly 100 s for a slow run.
  const auto now = static_cast<std::int64_t>(std::time(nullptr));
  for (const auto& lease : leases) {
    const bool tcp = lease.protocol == "TCP";
    SCOPED_TRACE(lease.protocol);
    EXPECT_EQ(lease.external_port, tcp ? kTcpPort : kUdpPort);
    EXPECT_EQ(lease.internal_port, tcp ? kTcpPort : kUdpPort);
    EXPECT_EQ(lease.client, "10.77.0.2") << "the node's own address toward the gateway";
    EXPECT_EQ(lease.description, upnp_mapping_description(tcp ? "TCP" : "UDP", run.own));
    // The gateway drops the mapping itself when the hour runs out; nothing else removes it.
    EXPECT_GT(lease.expires, now + 3500);
    EXPECT_LE(lease.expires, now + 3600);
  }
}

TEST(UpnpPortMappingWithGateway, MapsBothPortsRegistersTheAddressesAndRenewsWhatTheGatewayLost) {
  const auto lease_file = required_env("CORVETAIL_UPNP_LEASES");
  const auto external_ip = required_env("CORVETAIL_UPNP_EXTERNAL_IP");
  MappingRun run;

  ASSERT_FALSE(run.poll()) << "the task ended: " << run.upnp_status().second;
  const std::string detail = "Puertos mapeados: TCP:4001 + UDP:4002 (IP: " + external_ip + ")";
  EXPECT_EQ(run.upnp_status(), std::make_pair(std::string("ok"), detail));
  expect_both_mapped(lease_file, run);
  EXPECT_EQ(run.registered(),
            (std::vector<std::string>{"/ip4/" + external_ip + "/tcp/4001", "/ip4/" + external_ip + "/udp/4002/quic-v1"}));
  {
    std::lock_guard lock(run.status->mutex);
    ASSERT_EQ(run.status->record.strategies.size(), 1u);
    EXPECT_EQ(run.status->record.strategies[0].name, "UPnP");
    EXPECT_EQ(run.status->record.strategies[0].detail, detail);
  }

  // With both mappings gone from the gateway, any lease seen later can only come from the renewal.
  delete_on_gateway("TCP", kTcpPort);
  delete_on_gateway("UDP", kUdpPort);
  ASSERT_TRUE(gateway_leases(lease_file).empty());

  // Stops one second short of the renewal, and the later advance of one second completes the wait
  // exactly. Only the task's timers jump; the lease times still follow the real clock.
  run.timers->advance(kUpnpRenewalWait - std::chrono::seconds(1));
  EXPECT_FALSE(run.poll());
  EXPECT_TRUE(gateway_leases(lease_file).empty()) << "renewed before the wait was over";

  run.timers->advance(std::chrono::seconds(1));
  ASSERT_FALSE(run.poll()) << "the renewal ended the task: " << run.upnp_status().second;
  expect_both_mapped(lease_file, run);
  EXPECT_EQ(run.upnp_status().first, "ok");
  // Two and not four, because the earlier call to registered() already drained the first cycle's
  // addresses.
  EXPECT_EQ(run.registered().size(), 2u) << "each cycle hands its addresses to the swarm";
}

TEST(UpnpPortMappingWithoutGateway, EndsWithGatewayNotFound) {
  // The search runs inside the poll and blocks it for the whole answer wait, so the wait is kept
  // to half a second.
  MappingRun run(std::chrono::milliseconds(500));
  EXPECT_TRUE(run.poll()) << "no gateway ends the task";
  EXPECT_EQ(run.upnp_status(), std::make_pair(std::string("fail"), std::string("Gateway no encontrado")));
  EXPECT_TRUE(run.registered().empty());
}

// The program's stop raised while the search waits for answers on a LAN where nothing answers:
// the step on the blocking pool ends at once, not when its answer wait runs out, since the
// program's exit waits for that pool.
TEST(UpnpPortMappingWithoutGateway, TheStopEndsTheSearchAtOnce) {
  // The search as the LAN sees it: this namespace's own multicast comes back to a member.
  p2p::UniqueFd listener(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  // The listener is bound and joined to the group before the task is first polled, so the search
  // cannot go out unheard.
  ASSERT_TRUE(listener);
  const int reuse = 1;
  ASSERT_EQ(::setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse), 0);
  sockaddr_in port{};
  port.sin_family = AF_INET;
  port.sin_port = htons(1900);
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&port), sizeof port), 0) << std::strerror(errno);
  ip_mreq member{};
  ::inet_pton(AF_INET, "239.255.255.250", &member.imr_multiaddr);
  ASSERT_EQ(::setsockopt(listener.get(), IPPROTO_IP, IP_ADD_MEMBERSHIP, &member, sizeof member), 0)
      << "this namespace has no LAN to search on: " << std::strerror(errno);

  auto stop = std::make_shared<StopSignal>();
  std::promise<void> step_done;
  auto done = step_done.get_future();
  std::thread step;
  // Run inline, the search would hold the poll and the stop could not be raised in the meantime.
  // The minute-long answer wait is far beyond the 10 s allowed below, so an end within that time
  // comes from the stop and not from the wait running out.
  MappingRun run(std::chrono::minutes(1), stop, [&](std::function<void()> job) {
    step = std::thread([job = std::move(job), &step_done] {
      job();
      // Set only once the job has returned, so the future tells that the blocking step itself is
      // over.
      step_done.set_value();
    });
  });
  EXPECT_FALSE(run.poll());

  pollfd waiting{listener.get(), POLLIN, 0};
  ASSERT_EQ(::poll(&waiting, 1, 10000), 1) << "no search reached the LAN within 10 s";
  // Zero-filled, and the read leaves the last byte alone, so the text is always terminated for the
  // string made from it.
  char search[2048] = {};
  ASSERT_GT(::recv(listener.get(), search, sizeof search - 1, 0), 0);
  EXPECT_EQ(std::string(search),
            "M-SEARCH * HTTP/1.1\r\nHost:239.255.255.250:1900\r\nST:urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\n"
            "Man:\"ssdp:discover\"\r\nMX:3\r\n\r\n");

  stop->raise();
  if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    // Destroying a thread that is still joinable would terminate the process before the failure is
    // reported.
    step.detach();  // still in its minute-long wait; the process ends it
    FAIL() << "the search went on waiting for answers 10 s after the stop";
  }
  // The job has finished by now, so the next poll finds its result and can end the task.
  step.join();
  EXPECT_TRUE(run.poll()) << "the stopped search ends the task";
  EXPECT_NE(run.upnp_status().second, "Gateway no encontrado") << "a stop is no missing gateway";
  EXPECT_TRUE(run.registered().empty());
}

}  // namespace
}  // namespace corvetail::app
