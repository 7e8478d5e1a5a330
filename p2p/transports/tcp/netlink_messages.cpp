#include "p2p/transports/tcp/netlink_messages.hpp"

#include <linux/if_addr.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <cstring>

namespace corvetail::p2p {

namespace {

constexpr std::size_t kHeaderSize = sizeof(nlmsghdr);
constexpr std::size_t kAddrMessageSize = sizeof(ifaddrmsg);
constexpr std::size_t kAttributeHeaderSize = sizeof(rtattr);

std::size_t align4(std::size_t length) { return (length + 3) & ~std::size_t{3}; }

template <class T>
T read_struct(ByteView bytes) {
  T value;
  std::memcpy(&value, bytes.data(), sizeof(T));
  return value;
}

tl::unexpected<NetlinkDecodeError> refuse(std::string message) {
  return tl::unexpected(NetlinkDecodeError{std::move(message)});
}

std::optional<IpAddress> address_of(int family, ByteView value) {
  if (family == AF_INET && value.size() == 4) {
    proto::Ip4 ip{};
    std::memcpy(ip.octets.data(), value.data(), 4);
    return ip;
  }
  if (family == AF_INET6 && value.size() == 16) {
    proto::Ip6 ip{};
    std::memcpy(ip.octets.data(), value.data(), 16);
    return ip;
  }
  return std::nullopt;
}

// The address of one RTM_NEWADDR / RTM_DELADDR body. IFA_LOCAL wins over IFA_ADDRESS: on a
// point-to-point link IFA_ADDRESS is the far end.
tl::expected<std::optional<IpNetwork>, NetlinkDecodeError> decode_address(ByteView body) {
  if (body.size() < kAddrMessageSize) return refuse("address message shorter than its header");
  auto header = read_struct<ifaddrmsg>(body);
  if (header.ifa_family != AF_INET && header.ifa_family != AF_INET6) return std::optional<IpNetwork>();
  std::optional<IpAddress> address, local;
  ByteView attributes = body.subspan(kAddrMessageSize);
  while (attributes.size() >= kAttributeHeaderSize) {
    auto attribute = read_struct<rtattr>(attributes);
    if (attribute.rta_len < kAttributeHeaderSize || attribute.rta_len > attributes.size()) {
      return refuse("attribute length out of bounds");
    }
    ByteView value = attributes.subspan(kAttributeHeaderSize, attribute.rta_len - kAttributeHeaderSize);
    if (attribute.rta_type == IFA_ADDRESS) address = address_of(header.ifa_family, value);
    if (attribute.rta_type == IFA_LOCAL) local = address_of(header.ifa_family, value);
    attributes = attributes.subspan(std::min(align4(attribute.rta_len), attributes.size()));
  }
  std::optional<IpAddress> chosen = local ? local : address;
  if (!chosen) return std::optional<IpNetwork>();
  return std::optional<IpNetwork>(IpNetwork{*chosen, header.ifa_prefixlen});
}

}  // namespace

tl::expected<NetlinkAddressBatch, NetlinkDecodeError> decode_netlink_addresses(ByteView datagram) {
  NetlinkAddressBatch batch;
  while (!datagram.empty()) {
    if (datagram.size() < kHeaderSize) return refuse("message shorter than the netlink header");
    auto header = read_struct<nlmsghdr>(datagram);
    if (header.nlmsg_len < kHeaderSize || header.nlmsg_len > datagram.size()) {
      return refuse("message length out of bounds");
    }
    ByteView body = datagram.subspan(kHeaderSize, header.nlmsg_len - kHeaderSize);
    if (header.nlmsg_type == NLMSG_DONE) {
      batch.done = true;
    } else if (header.nlmsg_type == NLMSG_ERROR) {
      if (body.size() < sizeof(int)) return refuse("error message without its code");
      int code = read_struct<int>(body);
      if (code != 0) batch.error = static_cast<int>(-static_cast<long long>(code));
    } else if (header.nlmsg_type == RTM_NEWADDR || header.nlmsg_type == RTM_DELADDR) {
      auto network = decode_address(body);
      if (!network) return tl::unexpected(network.error());
      if (*network) {
        auto kind = header.nlmsg_type == RTM_NEWADDR ? IfEvent::Kind::Up : IfEvent::Kind::Down;
        batch.changes.push_back(IfEvent{kind, **network});
      }
    }
    datagram = datagram.subspan(std::min(align4(header.nlmsg_len), datagram.size()));
  }
  return batch;
}

}  // namespace corvetail::p2p
