#include "p2p/transports/tcp/if_watcher.hpp"

#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <deque>

#include "p2p/transports/tcp/fd_readiness.hpp"
#include "p2p/transports/tcp/netlink_messages.hpp"
#include "p2p/transports/tcp/os_error.hpp"

namespace corvetail::p2p {

namespace {

constexpr std::size_t kDatagramCapacity = 64 * 1024;

std::uint8_t prefix_length(const sockaddr* netmask) {
  if (netmask == nullptr) return 0;
  std::size_t length = 0;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(netmask);
  std::size_t offset = 0;
  if (netmask->sa_family == AF_INET) {
    offset = offsetof(sockaddr_in, sin_addr);
    length = 4;
  } else if (netmask->sa_family == AF_INET6) {
    offset = offsetof(sockaddr_in6, sin6_addr);
    length = 16;
  }
  int bits = 0;
  for (std::size_t i = 0; i < length; ++i) bits += std::popcount(bytes[offset + i]);
  return static_cast<std::uint8_t>(bits);
}

class NetlinkIfWatcher final : public IfWatcher {
 public:
  NetlinkIfWatcher(FdReadiness socket, std::vector<IpNetwork> present) : socket_(std::move(socket)) {
    for (auto& network : present) apply(IfEvent{IfEvent::Kind::Up, network});
  }

  Poll<IoResult<IfEvent>> poll_next(Context& cx) override {
    if (resync_needed_) {
      resync_needed_ = false;
      if (auto done = resync(); !done) return IoResult<IfEvent>(tl::unexpected(done.error()));
    }
    bool retried = false;
    while (queue_.empty()) {
      if (drained_ && socket_.still_awaiting_readable(cx)) return pending;
      auto received = receive();
      if (!received) {
        if (received.error().kind() != IoErrorKind::WouldBlock) return IoResult<IfEvent>(tl::unexpected(received.error()));
        if (retried || !socket_.await_readable(cx)) {
          drained_ = true;  // empty, with a wait in flight that began before this read
          return pending;
        }
        retried = true;
        continue;
      }
      drained_ = false;
    }
    IfEvent event = queue_.front();
    queue_.pop_front();
    return IoResult<IfEvent>(event);
  }

 private:
  // Reads one datagram and queues what it changes; WouldBlock when there is none.
  IoResult<void> receive() {
    sockaddr_nl sender{};
    socklen_t sender_length = sizeof(sender);
    ssize_t count;
    do {
      count = ::recvfrom(socket_.fd(), buffer_.data(), buffer_.size(), MSG_TRUNC,
                         reinterpret_cast<sockaddr*>(&sender), &sender_length);
    } while (count < 0 && errno == EINTR);
    if (count < 0) {
      if (errno == ENOBUFS) resync_needed_ = true;
      return tl::unexpected(errno == EWOULDBLOCK ? IoError(IoErrorKind::WouldBlock) : last_os_error());
    }
    // Only the kernel speaks on this socket; anything else is ignored.
    if (sender.nl_pid != 0) return {};
    if (static_cast<std::size_t>(count) > buffer_.size()) {
      resync_needed_ = true;
      return tl::unexpected(IoError(IoErrorKind::InvalidData, "netlink datagram truncated"));
    }
    auto batch = decode_netlink_addresses(ByteView(buffer_.data(), static_cast<std::size_t>(count)));
    if (!batch) return tl::unexpected(IoError(IoErrorKind::InvalidData, batch.error().message));
    for (auto& change : batch->changes) apply(change);
    return {};
  }

  // Queues the event when it changes the known set.
  void apply(const IfEvent& event) {
    auto found = std::find(known_.begin(), known_.end(), event.network);
    if (event.kind == IfEvent::Kind::Up && found == known_.end()) {
      known_.push_back(event.network);
      queue_.push_back(event);
    } else if (event.kind == IfEvent::Kind::Down && found != known_.end()) {
      known_.erase(found);
      queue_.push_back(event);
    }
  }

  // After lost notifications: Down for what disappeared, Up for what appeared.
  IoResult<void> resync() {
    auto present = current_interface_addresses();
    if (!present) return tl::unexpected(present.error());
    std::vector<IpNetwork> gone;
    for (auto& network : known_) {
      if (std::find(present->begin(), present->end(), network) == present->end()) gone.push_back(network);
    }
    for (auto& network : gone) apply(IfEvent{IfEvent::Kind::Down, network});
    for (auto& network : *present) apply(IfEvent{IfEvent::Kind::Up, network});
    return {};
  }

  FdReadiness socket_;
  Bytes buffer_ = Bytes(kDatagramCapacity);
  std::vector<IpNetwork> known_;
  std::deque<IfEvent> queue_;
  bool resync_needed_ = false;
  bool drained_ = false;  // the last read found nothing, after the wait in flight began
};

}  // namespace

IoResult<std::vector<IpNetwork>> current_interface_addresses() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return tl::unexpected(last_os_error());
  std::vector<IpNetwork> networks;
  for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr) continue;
    sockaddr_storage storage{};
    std::size_t size = entry->ifa_addr->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    if (entry->ifa_addr->sa_family != AF_INET && entry->ifa_addr->sa_family != AF_INET6) continue;
    std::memcpy(&storage, entry->ifa_addr, size);
    auto address = from_sockaddr(storage);
    if (!address) continue;
    IpNetwork network{address->ip, prefix_length(entry->ifa_netmask)};
    if (std::find(networks.begin(), networks.end(), network) == networks.end()) networks.push_back(network);
  }
  ::freeifaddrs(list);
  return networks;
}

IoResult<std::unique_ptr<IfWatcher>> make_netlink_if_watcher(asio::io_context& io) {
  UniqueFd fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE));
  if (!fd) return tl::unexpected(last_os_error());
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  local.nl_groups = RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) return tl::unexpected(last_os_error());
  // Subscribed before the addresses are read, so no change between the two is missed.
  auto present = current_interface_addresses();
  if (!present) return tl::unexpected(present.error());
  auto socket = FdReadiness::register_fd(io, std::move(fd));
  if (!socket) return tl::unexpected(socket.error());
  return std::unique_ptr<IfWatcher>(std::make_unique<NetlinkIfWatcher>(std::move(*socket), std::move(*present)));
}

}  // namespace corvetail::p2p
