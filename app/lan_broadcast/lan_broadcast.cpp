/*
 * One coroutine loop waits on a single UDP socket and a 5 s interval and handles one event at a
 * time. A tick sends the node's own datagram and then refreshes the set of connected peers; a
 * datagram heard is parsed, held against that set and the dial pace, and offered as a dial
 * command; a failed receive costs a half-second pause. Socket, buffer, interval and set live in
 * the loop's own frame and are lent by pointer to the helpers. Each helper is awaited before the
 * next step, so no two of them use these at once.
 */
#include "app/lan_broadcast/lan_broadcast.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sodium.h>
#include <spdlog/spdlog.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <variant>

#include "p2p/core/interval.hpp"
#include "p2p/transports/tcp/fd_readiness.hpp"
#include "p2p/transports/tcp/os_error.hpp"
#include "p2p/transports/tcp/tcp_socket.hpp"

namespace corvetail::app::lan_broadcast {
namespace {

using namespace std::chrono_literals;

// A payload of exactly 8192 bytes still fits; one of 8193 is reported as a receive error.
constexpr std::size_t kReceiveBuffer = 8192;

Result<p2p::FdReadiness> broadcast_socket(asio::io_context& io, std::uint16_t port) {
  // Non-blocking, because next_event reads until recvfrom reports EAGAIN; a blocking socket would
  // hold up the thread that runs the loop.
  p2p::UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd) return fail(p2p::last_os_error().to_string());
  // Zeroed, so sin_addr stays INADDR_ANY and datagrams are taken from every interface.
  sockaddr_in bound{};
  bound.sin_family = AF_INET;
  bound.sin_port = htons(port);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&bound), sizeof bound) != 0) {
    return fail(p2p::last_os_error().to_string());
  }
  // Without SO_BROADCAST the kernel refuses a sendto to 255.255.255.255.
  const int on = 1;
  if (::setsockopt(fd.get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
    return fail(p2p::last_os_error().to_string());
  }
  auto registered = p2p::FdReadiness::register_fd(io, std::move(fd));
  if (!registered) return fail(registered.error().to_string());
  return std::move(*registered);
}

struct Tick {};
struct Received {
  std::size_t length = 0;
  std::uint32_t source = 0;  // the sender's IPv4 address, host order
};
struct ReceiveFailed {
  std::string error;
};
using SocketEvent = std::variant<Tick, Received, ReceiveFailed>;

/// A datagram, or the next tick; when both are ready, chosen at random.
p2p::BoxFuture<SocketEvent> next_event(p2p::FdReadiness* socket, std::vector<std::uint8_t>* buffer,
                                       p2p::Interval* interval) {
  return p2p::make_future<SocketEvent>([socket, buffer, interval](p2p::Context& cx) -> p2p::Poll<SocketEvent> {
    // The coin is flipped anew at each poll. With the socket always asked first, a steady stream
    // of datagrams could keep the ticks from ever being seen.
    const bool socket_first = (randombytes_random() & 1) != 0;
    for (int round = 0; round < 2; ++round) {
      // With socket_first true, round 0 asks the socket and round 1 the interval; with it false,
      // the two rounds swap.
      if ((round == 0) == socket_first) {
        for (bool retried = false;; retried = true) {
          // MSG_TRUNC: a datagram longer than the buffer is refused whole, never read cut short.
          sockaddr_in from{};
          socklen_t from_length = sizeof from;
          const auto count = ::recvfrom(socket->fd(), buffer->data(), buffer->size(), MSG_TRUNC,
                                        reinterpret_cast<sockaddr*>(&from), &from_length);
          // MSG_TRUNC makes the count the datagram's real length, so 9000 bytes come back as 9000.
          // This test must stay ahead of the next one, or Received would carry a length past the
          // end of the buffer.
          if (count > static_cast<ssize_t>(buffer->size())) return SocketEvent{ReceiveFailed{"message too long"}};
          // An empty datagram is a Received of length 0, not an end of stream; the parser refuses
          // it later.
          if (count >= 0) return SocketEvent{Received{static_cast<std::size_t>(count), ntohl(from.sin_addr.s_addr)}};
          if (errno == EINTR) continue;
          if (errno != EAGAIN && errno != EWOULDBLOCK) return SocketEvent{ReceiveFailed{std::strerror(errno)}};
          if (retried || !socket->await_readable(cx)) break;
        }
      } else if (interval->poll_tick(cx).is_ready()) {
        return SocketEvent{Tick{}};
      }
    }
    return p2p::pending;
  });
}

// Asks for the listen addresses at each send, so a change shows in the next datagram. A refused
// command, a lost answer or a list without LAN addresses ends the call quietly, and the next tick
// tries again.
p2p::Task<void> broadcast(SwarmCommandSender* commands, const std::string* own_text, const p2p::FdReadiness* socket,
                          std::uint16_t port) {
  auto [reply, answer] = p2p::oneshot<std::vector<std::string>>();
  if (!commands->try_send(SwarmCommand{command::GetListenAddresses{std::move(reply)}})) co_return;
  auto listening = co_await std::move(answer);
  if (!listening) co_return;
  const auto datagram = build_lan_datagram(*own_text, *listening);
  if (!datagram) co_return;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
  // The broadcast may come back to this same socket; parse_lan_datagram drops it by its peer id.
  if (::sendto(socket->fd(), datagram->data(), datagram->size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to),
               sizeof to) < 0) {
    spdlog::debug("[LAN-BCAST] send failed: {}", std::strerror(errno));
  }
}

// The peers the node is connected to, as the network task lists them; the list before stays
// when the task cannot be asked or gives no answer.
p2p::Task<void> refresh_connected(SwarmCommandSender* commands, std::set<p2p::PeerId>* connected) {
  auto [reply, answer] = p2p::oneshot<std::vector<p2p::PeerId>>();
  if (!commands->try_send(SwarmCommand{command::GetConnectedPeers{std::move(reply)}})) co_return;
  auto peers = co_await std::move(answer);
  // An answer with no peers is still an answer and empties the set.
  if (!peers) co_return;
  *connected = std::set<p2p::PeerId>(peers->begin(), peers->end());
}

}  // namespace

p2p::Task<void> run_lan_broadcast(asio::io_context& io, SwarmCommandSender commands, p2p::PeerId own,
                                  std::shared_ptr<p2p::TimerSource> timers, std::uint16_t port) {
  const auto own_text = own.to_base58();
  auto socket = broadcast_socket(io, port);
  if (!socket) {
    spdlog::warn("[LAN-BCAST] could not bind UDP :{} ({}). Local broadcast discovery disabled.", port,
                 socket.error().message);
    co_return;
  }
  spdlog::info("[LAN-BCAST] multicast-free local discovery active (UDP broadcast :{})", port);
  p2p::Interval interval(timers, timers->now(), 5s);
  std::vector<std::uint8_t> buffer(kReceiveBuffer);
  // One pace for the whole life of the loop, since its limits span all datagrams.
  LanDialPace pace;
  // Refreshed at every tick, so that a peer heard while connected does not take its dial pause.
  std::set<p2p::PeerId> connected;
  while (true) {
    auto waiting = next_event(&*socket, &buffer, &interval);
    auto event = co_await std::move(waiting);
    if (std::holds_alternative<Tick>(event)) {
      // No datagram is read while these two steps are awaited; what arrives meanwhile waits in the
      // kernel's socket buffer.
      auto sending = broadcast(&commands, &own_text, &*socket, port);
      co_await std::move(sending);
      auto refreshing = refresh_connected(&commands, &connected);
      co_await std::move(refreshing);
    } else if (auto* failed = std::get_if<ReceiveFailed>(&event)) {
      spdlog::debug("[LAN-BCAST] recv error: {}", failed->error);
      // Keeps an error that comes back at once from spinning the loop; ticks wait out the pause
      // too.
      auto pause = timers->sleep(500ms);
      co_await std::move(pause);
    } else {
      const auto& received = std::get<Received>(event);
      // The buffer keeps its full size and older bytes past the end, so only the first `length`
      // bytes are this datagram.
      auto heard = parse_lan_datagram(ByteView(buffer.data(), received.length), own_text);
      if (!heard) continue;
      // As old as the last tick whose question was answered, not the state at this instant.
      const bool linked = connected.contains(heard->first);
      auto admitted = pace.admit(heard->first, received.source, std::move(heard->second), timers->now(), linked);
      if (admitted.empty()) continue;
      (void)commands.try_send(SwarmCommand{command::DialWithAddresses{heard->first, std::move(admitted)}});
    }
  }
}

}  // namespace corvetail::app::lan_broadcast
