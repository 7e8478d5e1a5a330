// Decoding of route netlink address messages: hand-made datagrams for the rules, and a real
// dump of this machine's addresses checked against getifaddrs.
#include <gtest/gtest.h>
#include <linux/if_addr.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "p2p/transports/tcp/netlink_messages.hpp"

namespace corvetail::p2p {
namespace {

/// Builds datagrams message by message, in the kernel's layout.
class Datagram {
 public:
  Datagram& address(std::uint16_t type, std::uint8_t family, std::uint8_t prefix,
                    std::vector<std::pair<std::uint16_t, Bytes>> attributes) {
    Bytes body(sizeof(ifaddrmsg));
    ifaddrmsg header{};
    header.ifa_family = family;
    header.ifa_prefixlen = prefix;
    std::memcpy(body.data(), &header, sizeof(header));
    for (auto& [kind, value] : attributes) {
      rtattr attribute{static_cast<unsigned short>(sizeof(rtattr) + value.size()), kind};
      append_struct(body, attribute);
      append(body, value);
      body.resize((body.size() + 3) & ~std::size_t{3});
    }
    return message(type, body);
  }
  Datagram& message(std::uint16_t type, const Bytes& body) {
    nlmsghdr header{};
    header.nlmsg_len = static_cast<std::uint32_t>(sizeof(nlmsghdr) + body.size());
    header.nlmsg_type = type;
    append_struct(bytes, header);
    append(bytes, body);
    bytes.resize((bytes.size() + 3) & ~std::size_t{3});
    return *this;
  }
  template <class T>
  static void append_struct(Bytes& out, const T& value) {
    const auto* raw = reinterpret_cast<const std::uint8_t*>(&value);
    out.insert(out.end(), raw, raw + sizeof(T));
  }
  Bytes bytes;
};

const Bytes kIp4 = {192, 168, 1, 5};
const Bytes kPeerIp4 = {192, 168, 1, 1};
const Bytes kIp6 = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

IpAddress ip4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) { return proto::Ip4{{a, b, c, d}}; }

TEST(NetlinkMessages, NewAndDeletedAddressesBecomeUpAndDown) {
  Datagram datagram;
  datagram.address(RTM_NEWADDR, AF_INET, 24, {{IFA_ADDRESS, kIp4}})
      .address(RTM_DELADDR, AF_INET6, 64, {{IFA_ADDRESS, kIp6}})
      .message(NLMSG_DONE, Bytes(4));
  auto batch = decode_netlink_addresses(datagram.bytes);
  ASSERT_TRUE(batch) << batch.error().message;
  ASSERT_EQ(batch->changes.size(), 2u);
  EXPECT_EQ(batch->changes[0], (IfEvent{IfEvent::Kind::Up, {ip4(192, 168, 1, 5), 24}}));
  EXPECT_EQ(batch->changes[1].kind, IfEvent::Kind::Down);
  EXPECT_EQ(ip_to_string(batch->changes[1].network.address), "fe80::1");
  EXPECT_EQ(batch->changes[1].network.prefix_length, 64);
  EXPECT_TRUE(batch->done);
}

TEST(NetlinkMessages, LocalAddressWinsOverThePointToPointPeer) {
  Datagram datagram;
  datagram.address(RTM_NEWADDR, AF_INET, 32, {{IFA_ADDRESS, kPeerIp4}, {IFA_LOCAL, kIp4}});
  auto batch = decode_netlink_addresses(datagram.bytes);
  ASSERT_TRUE(batch);
  ASSERT_EQ(batch->changes.size(), 1u);
  EXPECT_EQ(batch->changes[0].network.address, ip4(192, 168, 1, 5));
}

TEST(NetlinkMessages, SkipsWhatIsNotAnIpAddress) {
  Datagram datagram;
  datagram.address(RTM_NEWADDR, AF_INET, 24, {{IFA_LABEL, Bytes{'e', 't', 'h', 0}}})  // no address at all
      .address(RTM_NEWADDR, AF_INET, 24, {{IFA_ADDRESS, Bytes{1, 2, 3}}})           // wrong size
      .address(RTM_NEWADDR, AF_PACKET, 0, {{IFA_ADDRESS, kIp4}})                     // other family
      .message(RTM_NEWLINK, Bytes(16));
  auto batch = decode_netlink_addresses(datagram.bytes);
  ASSERT_TRUE(batch);
  EXPECT_TRUE(batch->changes.empty());
  EXPECT_FALSE(batch->done);
}

TEST(NetlinkMessages, ErrorMessagesCarryTheirErrno) {
  int code = -ENOBUFS;
  Bytes body(sizeof(int) + sizeof(nlmsghdr));
  std::memcpy(body.data(), &code, sizeof(code));
  auto batch = decode_netlink_addresses(Datagram().message(NLMSG_ERROR, body).bytes);
  ASSERT_TRUE(batch);
  EXPECT_EQ(batch->error, ENOBUFS);

  code = 0;  // an acknowledgement
  std::memcpy(body.data(), &code, sizeof(code));
  EXPECT_FALSE(decode_netlink_addresses(Datagram().message(NLMSG_ERROR, body).bytes)->error);
}

TEST(NetlinkMessages, RefusesLengthsOutOfBounds) {
  Bytes good = Datagram().address(RTM_NEWADDR, AF_INET, 24, {{IFA_ADDRESS, kIp4}}).bytes;

  Bytes short_header(good.begin(), good.begin() + 10);
  EXPECT_FALSE(decode_netlink_addresses(short_header));

  Bytes long_message = good;
  long_message[0] += 4;  // nlmsg_len beyond the datagram
  EXPECT_FALSE(decode_netlink_addresses(long_message));

  Bytes tiny_message = good;
  std::uint32_t tiny = 8;
  std::memcpy(tiny_message.data(), &tiny, sizeof(tiny));
  EXPECT_FALSE(decode_netlink_addresses(tiny_message));

  Bytes long_attribute = good;
  long_attribute[sizeof(nlmsghdr) + sizeof(ifaddrmsg)] = 200;  // rta_len beyond the message
  EXPECT_FALSE(decode_netlink_addresses(long_attribute));

  Bytes short_body = Datagram().message(RTM_NEWADDR, Bytes(4)).bytes;
  EXPECT_FALSE(decode_netlink_addresses(short_body));
}

// Asks the kernel for every address and collects the answer until NLMSG_DONE.
std::vector<IpNetwork> dump_addresses() {
  int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  EXPECT_GE(fd, 0);
  timeval timeout{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  struct {
    nlmsghdr header;
    ifaddrmsg body;
  } request{};
  request.header.nlmsg_len = sizeof(request);
  request.header.nlmsg_type = RTM_GETADDR;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.header.nlmsg_seq = 1;
  request.body.ifa_family = AF_UNSPEC;
  EXPECT_EQ(::send(fd, &request, sizeof(request), 0), static_cast<ssize_t>(sizeof(request)));
  std::vector<IpNetwork> networks;
  Bytes buffer(64 * 1024);
  for (int datagrams = 0; datagrams < 1000; ++datagrams) {
    ssize_t count = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (count <= 0) break;
    auto batch = decode_netlink_addresses(ByteView(buffer.data(), static_cast<std::size_t>(count)));
    EXPECT_TRUE(batch) << batch.error().message;
    if (!batch) break;
    for (auto& change : batch->changes) networks.push_back(change.network);
    if (batch->done) break;
  }
  ::close(fd);
  return networks;
}

TEST(NetlinkMessages, RealDumpMatchesGetifaddrs) {
  auto dumped = dump_addresses();
  auto listed = current_interface_addresses();
  ASSERT_TRUE(listed) << listed.error().to_string();
  EXPECT_NE(std::find(dumped.begin(), dumped.end(), IpNetwork{ip4(127, 0, 0, 1), 8}), dumped.end());
  // getifaddrs reads the same kernel tables: every address it lists is in the dump.
  for (auto& network : *listed) {
    EXPECT_NE(std::find(dumped.begin(), dumped.end(), network), dumped.end())
        << ip_to_string(network.address) << "/" << int(network.prefix_length);
  }
}

}  // namespace
}  // namespace corvetail::p2p
