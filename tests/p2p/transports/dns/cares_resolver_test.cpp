/*
 * Runs the resolver against a small UDP server on its own thread, so real DNS packets are
 * exchanged without leaving the machine. A test fills the server's table, starts a lookup and then
 * drives the io_context by hand until the result slot is filled or ten seconds pass. The table and
 * the list of received queries are shared between the test thread and the server thread, and a
 * mutex guards both.
 */
#include "p2p/transports/dns/cares_resolver.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/io_context.hpp>
#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "p2p/core/spawn.hpp"

namespace corvetail::p2p {
namespace {

using namespace std::chrono_literals;

// A tiny authoritative DNS server on 127.0.0.1 (a port the system chooses), answering from a
// table of (name, type) -> record data. Unknown names get NXDOMAIN; known names without the
// asked type get an empty answer.
class TestDnsServer {
 public:
  TestDnsServer() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof(local));
    // sin_port was left at zero, so the port is only known after bind and has to be read back from
    // the socket.
    socklen_t length = sizeof(local);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length);
    port_ = ntohs(local.sin_port);
    // Started last, because serve uses fd_ straight away.
    thread_ = std::thread([this] { serve(); });
  }
  // The order matters: the flag ends the loop, join waits for it (an idle loop notices within
  // about 50 ms), and only then is the socket closed, so serve never touches a closed descriptor.
  ~TestDnsServer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }

  // Adding the same name and type again appends, and the reply then carries one record per call in
  // that order. The data is the bare record content; answer puts the record header in front.
  void add(const std::string& name, std::uint16_t type, Bytes data) {
    std::lock_guard lock(mutex_);
    zone_[name][type].push_back(std::move(data));
  }
  std::vector<std::string> queried() {
    std::lock_guard lock(mutex_);
    return queried_;
  }
  std::uint16_t port() const { return port_; }

 private:
  void serve() {
    while (!stop_) {
      pollfd waiting{fd_, POLLIN, 0};
      // The timeout brings the loop back to check stop_ even when no query arrives.
      if (::poll(&waiting, 1, 50) <= 0) continue;
      std::uint8_t query[512];
      sockaddr_in from{};
      socklen_t length = sizeof(from);
      ssize_t count = ::recvfrom(fd_, query, sizeof(query), 0, reinterpret_cast<sockaddr*>(&from), &length);
      // A DNS header is 12 bytes, so anything shorter cannot hold a question and gets no reply.
      if (count < 12) continue;
      Bytes reply = answer(ByteView(query, static_cast<std::size_t>(count)));
      ::sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), length);
    }
  }

  // Builds the reply from the query's own header and first question, then appends the matching
  // records.
  Bytes answer(ByteView query) {
    std::size_t at = 12;
    std::string name;
    // Names are length-prefixed labels ended by a zero byte. For "node.test" the labels start at
    // 12 and 17, and the loop stops at 22.
    while (at < query.size() && query[at] != 0) {
      if (!name.empty()) name += '.';
      name.append(reinterpret_cast<const char*>(&query[at + 1]), query[at]);
      at += 1 + query[at];
    }
    // Covers the zero byte, two bytes of type and two of class. With the zero at 22, the type sits
    // at 23 and 24 and the question ends before 27.
    std::size_t question_end = at + 5;
    std::uint16_t type = static_cast<std::uint16_t>(query[at + 1] << 8 | query[at + 2]);
    std::lock_guard lock(mutex_);
    queried_.push_back(name + " " + std::to_string(type));
    auto found = zone_.find(name);
    std::vector<Bytes> records;
    if (found != zone_.end() && found->second.count(type)) records = found->second[type];
    // Copying the start of the query echoes its id and question, which the client needs to match
    // the reply. Anything after the question is dropped.
    Bytes reply(query.begin(), query.begin() + static_cast<std::ptrdiff_t>(question_end));
    // Marks the packet as an authoritative response.
    reply[2] = 0x85;
    // The low four bits are the response code: 3 means the name does not exist, 0 means success,
    // even with no records.
    reply[3] = found == zone_.end() ? 0x83 : 0x80;
    reply[6] = 0;
    reply[7] = static_cast<std::uint8_t>(records.size());
    // Only the low byte of the answer count is filled, so a name can carry at most 255 records of
    // one type.
    reply[8] = reply[9] = reply[10] = reply[11] = 0;
    for (const auto& data : records) {
      // 0xC0 0x0C is a compression pointer to offset 12, the name in the question. Type, class 1,
      // a 60-second lifetime and the data length follow; an IPv4 address has length bytes 0 and 4.
      Bytes record = {0xC0, 0x0C, static_cast<std::uint8_t>(type >> 8), static_cast<std::uint8_t>(type), 0, 1, 0, 0, 0, 60,
                      static_cast<std::uint8_t>(data.size() >> 8), static_cast<std::uint8_t>(data.size())};
      append(reply, record);
      append(reply, data);
    }
    return reply;
  }

  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::map<std::string, std::map<std::uint16_t, std::vector<Bytes>>> zone_;
  std::vector<std::string> queried_;
};

// Each string gets a one-byte length in front, so "ab" and "c" become 2 a b 1 c. A string must
// therefore stay within 255 bytes.
Bytes txt_data(std::initializer_list<std::string> strings) {
  Bytes data;
  for (const auto& string : strings) {
    data.push_back(static_cast<std::uint8_t>(string.size()));
    append(data, as_bytes(string));
  }
  return data;
}

class CaresResolverTest : public ::testing::Test {
 protected:
  CaresResolverTest()
      : resolver(explicit_resolver(io, ResolverConfig{{SocketAddr{proto::Ip4{{127, 0, 0, 1}}, server.port()}}})) {}

  // Drives the lookup on the io_context until it completes (at most 10 s).
  template <class T>
  LookupResult<T> wait(BoxFuture<LookupResult<T>> future) {
    // Shared with the spawned task, so a lookup that finishes after the deadline still writes to
    // live memory.
    auto result = std::make_shared<std::optional<LookupResult<T>>>();
    spawn_fn(io, [future = std::move(future), result](Context& cx) mutable -> Poll<void> {
      auto polled = future->poll(cx);
      if (polled.is_pending()) return pending;
      *result = polled.take();
      return ready;
    });
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!*result && std::chrono::steady_clock::now() < deadline) {
      // An io_context that runs out of work stops, and would run nothing more without a restart.
      if (io.stopped()) io.restart();
      io.run_one_for(100ms);
    }
    EXPECT_TRUE(result->has_value()) << "lookup did not complete";
    if (!*result) return tl::unexpected(ResolveError::message("no answer"));
    return std::move(**result);
  }

  // Declaration order matters: the resolver is built from io and the server's port, so it must
  // come after both, and it is destroyed before them.
  TestDnsServer server;
  asio::io_context io;
  std::shared_ptr<DnsLookupService> resolver;
};

TEST_F(CaresResolverTest, AddressLookups) {
  server.add("node.test", 1, Bytes{192, 0, 2, 1});
  server.add("node.test", 1, Bytes{192, 0, 2, 2});
  server.add("node.test", 28, Bytes{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});

  auto v4 = wait(resolver->lookup_ipv4("node.test"));
  ASSERT_TRUE(v4) << v4.error().debug();
  EXPECT_EQ(*v4, (std::vector<proto::Ip4>{{{192, 0, 2, 1}}, {{192, 0, 2, 2}}}));

  auto v6 = wait(resolver->lookup_ipv6("node.test"));
  ASSERT_TRUE(v6) << v6.error().debug();
  EXPECT_EQ(v6->size(), 1u);

  // Both families are combined: two IPv4 addresses plus one IPv6 address make three.
  auto any = wait(resolver->lookup_any_ip("node.test"));
  ASSERT_TRUE(any) << any.error().debug();
  EXPECT_EQ(any->size(), 3u);
}

TEST_F(CaresResolverTest, MissingRecordsAreNoRecordsFound) {
  server.add("node.test", 1, Bytes{192, 0, 2, 1});
  // The name exists but has no type 28 record, so the server sends an empty success; the unknown
  // name below gets a different response code. Both must end as the same error kind.
  auto no_type = wait(resolver->lookup_ipv6("node.test"));
  ASSERT_FALSE(no_type);
  EXPECT_EQ(no_type.error().kind, ResolveError::Kind::NoRecordsFound);
  auto no_name = wait(resolver->lookup_ipv4("absent.test"));
  ASSERT_FALSE(no_name);
  EXPECT_EQ(no_name.error().kind, ResolveError::Kind::NoRecordsFound);
}

TEST_F(CaresResolverTest, TxtRecordsKeepTheirStrings) {
  server.add("_dnsaddr.boot.test", 16, txt_data({"dnsaddr=/ip4/192.0.2.1/tcp/1", "second"}));
  server.add("_dnsaddr.boot.test", 16, txt_data({"dnsaddr=/ip4/192.0.2.2/tcp/2"}));
  auto txt = wait(resolver->lookup_txt("_dnsaddr.boot.test"));
  ASSERT_TRUE(txt) << txt.error().debug();
  ASSERT_EQ(txt->size(), 2u);
  EXPECT_EQ((*txt)[0], (TxtRecord{to_bytes("dnsaddr=/ip4/192.0.2.1/tcp/1"), to_bytes("second")}));
  EXPECT_EQ((*txt)[1], (TxtRecord{to_bytes("dnsaddr=/ip4/192.0.2.2/tcp/2")}));
}

TEST_F(CaresResolverTest, AddressLiteralsAreTheirOwnAnswerOnlyForAnyIp) {
  auto literal = wait(resolver->lookup_any_ip("192.0.2.7"));
  ASSERT_TRUE(literal) << literal.error().debug();
  EXPECT_EQ(*literal, (std::vector<IpAddress>{proto::Ip4{{192, 0, 2, 7}}}));
  // No query reached the server, so the literal was answered locally.
  EXPECT_TRUE(server.queried().empty());

  // The IPv4-only lookup treats the literal as an ordinary name: the server sees it with type 1
  // and does not know it.
  auto queried = wait(resolver->lookup_ipv4("192.0.2.7"));
  EXPECT_FALSE(queried);
  EXPECT_EQ(server.queried(), std::vector<std::string>{"192.0.2.7 1"});
}

TEST_F(CaresResolverTest, ManyLookupsAtOnce) {
  server.add("node.test", 1, Bytes{192, 0, 2, 1});
  std::vector<std::shared_ptr<std::optional<LookupResult<proto::Ip4>>>> results;
  // All eight are spawned before the loop below runs io, so they overlap; each has its own result
  // slot.
  for (int i = 0; i < 8; ++i) {
    auto result = std::make_shared<std::optional<LookupResult<proto::Ip4>>>();
    results.push_back(result);
    spawn_fn(io, [future = resolver->lookup_ipv4("node.test"), result](Context& cx) mutable -> Poll<void> {
      auto polled = future->poll(cx);
      if (polled.is_pending()) return pending;
      *result = polled.take();
      return ready;
    });
  }
  auto done = [&] { return std::all_of(results.begin(), results.end(), [](auto& r) { return r->has_value(); }); };
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    if (io.stopped()) io.restart();
    io.run_one_for(100ms);
  }
  ASSERT_TRUE(done());
  for (auto& result : results) EXPECT_TRUE(result->value()) << result->value().error().debug();
}

}  // namespace
}  // namespace corvetail::p2p
