#pragma once
// The shared vocabulary of transports: listener ids, dial options, how a connection came
// about (ConnectedPoint), the error of listen and dial (TransportError) and the events a
// transport reports (TransportEvent).
#include <atomic>
#include <cstdint>
#include <string>
#include <tl/expected.hpp>
#include <utility>
#include <variant>

#include "p2p/core/io_error.hpp"
#include "p2p/multiformats/multiaddr.hpp"

namespace corvetail::p2p {

/// One listener; ids come from one process-wide counter that starts at 1.
struct ListenerId {
  std::uint64_t value;

  static ListenerId next();
  std::string debug() const { return "ListenerId(" + std::to_string(value) + ")"; }
  bool operator==(const ListenerId&) const = default;
  auto operator<=>(const ListenerId&) const = default;
};

/// The side this node takes in the upgrades of a new connection.
enum class Endpoint : std::uint8_t { Dialer, Listener };
/// Whether a dial takes a fresh local port or may reuse a listener's port.
enum class PortUse : std::uint8_t { New, Reuse };

std::string_view endpoint_name(Endpoint endpoint);
std::string_view port_use_name(PortUse port_use);

struct DialOpts {
  Endpoint role = Endpoint::Dialer;
  PortUse port_use = PortUse::Reuse;
};

class ConnectedPoint {
 public:
  struct Dialer {
    Multiaddr address;
    Endpoint role_override;
    PortUse port_use;
  };
  struct Listener {
    Multiaddr local_addr;
    Multiaddr send_back_addr;
  };

  ConnectedPoint(Dialer dialer) : value_(std::move(dialer)) {}
  ConnectedPoint(Listener listener) : value_(std::move(listener)) {}

  const Dialer* dialer() const { return std::get_if<Dialer>(&value_); }
  const Listener* listener() const { return std::get_if<Listener>(&value_); }
  /// True for a dialed connection whose dial kept the role Dialer; such a connection runs the
  /// dialer side of its upgrades, every other one the listener side.
  bool is_dialer_role() const { return dialer() != nullptr && dialer()->role_override == Endpoint::Dialer; }
  /// Whether the dialed address (or, when accepted, the local address) goes through a relay.
  bool is_relayed() const;
  std::string debug() const;

 private:
  std::variant<Dialer, Listener> value_;
};

template <class E>
class TransportError {
 public:
  static TransportError not_supported(Multiaddr address) { return TransportError(std::move(address)); }
  static TransportError other(E error) { return TransportError(std::in_place_index<1>, std::move(error)); }

  bool is_not_supported() const { return value_.index() == 0; }
  /// The refused address (only for a refusal).
  const Multiaddr& address() const { return std::get<0>(value_); }
  Multiaddr& address() { return std::get<0>(value_); }
  /// The transport's error (only for `Other`).
  const E& error() const { return std::get<1>(value_); }
  E& error() { return std::get<1>(value_); }

  /// A refusal shows its address; `Other` shows nothing and reports its error as the cause.
  std::string to_string() const {
    return is_not_supported() ? "Multiaddr is not supported: " + address().to_string() : std::string();
  }
  std::string debug() const {
    if (is_not_supported()) return "MultiaddrNotSupported(" + address().to_string() + ")";
    if constexpr (requires(const E& e) { e.debug(); }) {
      return "Other(" + error().debug() + ")";
    } else {
      return "Other(" + error_text(error()) + ")";
    }
  }

  /// The same refusal, or `Other` with f(error).
  template <class F>
  auto map_err(F&& f) && -> TransportError<std::invoke_result_t<F, E&&>> {
    using Out = TransportError<std::invoke_result_t<F, E&&>>;
    if (is_not_supported()) return Out::not_supported(std::move(address()));
    return Out::other(std::forward<F>(f)(std::move(error())));
  }

 private:
  explicit TransportError(Multiaddr address) : value_(std::in_place_index<0>, std::move(address)) {}
  TransportError(std::in_place_index_t<1>, E error) : value_(std::in_place_index<1>, std::move(error)) {}
  std::variant<Multiaddr, E> value_;
};

template <class U, class E>
struct TransportEvent {
  struct NewAddress {
    ListenerId listener_id;
    Multiaddr listen_addr;
  };
  struct AddressExpired {
    ListenerId listener_id;
    Multiaddr listen_addr;
  };
  struct Incoming {
    ListenerId listener_id;
    U upgrade;
    Multiaddr local_addr;
    Multiaddr send_back_addr;
  };
  struct ListenerClosed {
    ListenerId listener_id;
    tl::expected<void, E> reason;
  };
  struct ListenerError {
    ListenerId listener_id;
    E error;
  };
  std::variant<NewAddress, AddressExpired, Incoming, ListenerClosed, ListenerError> value;

  template <class T>
    requires(!std::is_same_v<std::decay_t<T>, TransportEvent> &&
             std::is_constructible_v<decltype(value), T &&>)
  TransportEvent(T&& event) : value(std::forward<T>(event)) {}

  /// `Incoming` with its upgrade replaced by f(upgrade), or by f(upgrade, local_addr,
  /// send_back_addr) when f takes the addresses; every other event unchanged.
  template <class F>
  auto map_upgrade(F&& f) && {
    using U2 = typename std::conditional_t<std::is_invocable_v<F, U&&, const Multiaddr&, const Multiaddr&>,
                                           std::invoke_result<F, U&&, const Multiaddr&, const Multiaddr&>,
                                           std::invoke_result<F, U&&>>::type;
    using Out = TransportEvent<U2, E>;
    return std::visit(
        [&](auto&& event) -> Out {
          using T = std::decay_t<decltype(event)>;
          if constexpr (std::is_same_v<T, Incoming>) {
            U2 upgrade = [&] {
              if constexpr (std::is_invocable_v<F, U&&, const Multiaddr&, const Multiaddr&>) {
                return std::forward<F>(f)(std::move(event.upgrade), event.local_addr, event.send_back_addr);
              } else {
                return std::forward<F>(f)(std::move(event.upgrade));
              }
            }();
            return typename Out::Incoming{event.listener_id, std::move(upgrade), std::move(event.local_addr),
                                          std::move(event.send_back_addr)};
          } else if constexpr (std::is_same_v<T, NewAddress>) {
            return typename Out::NewAddress{event.listener_id, std::move(event.listen_addr)};
          } else if constexpr (std::is_same_v<T, AddressExpired>) {
            return typename Out::AddressExpired{event.listener_id, std::move(event.listen_addr)};
          } else if constexpr (std::is_same_v<T, ListenerClosed>) {
            return typename Out::ListenerClosed{event.listener_id, std::move(event.reason)};
          } else {
            return typename Out::ListenerError{event.listener_id, std::move(event.error)};
          }
        },
        std::move(value));
  }

  /// The error of `ListenerClosed` and `ListenerError` replaced by g(error); every other event
  /// unchanged.
  template <class G>
  auto map_err(G&& g) && -> TransportEvent<U, std::invoke_result_t<G, E&&>> {
    using E2 = std::invoke_result_t<G, E&&>;
    using Out = TransportEvent<U, E2>;
    return std::visit(
        [&](auto&& event) -> Out {
          using T = std::decay_t<decltype(event)>;
          if constexpr (std::is_same_v<T, Incoming>) {
            return typename Out::Incoming{event.listener_id, std::move(event.upgrade), std::move(event.local_addr),
                                          std::move(event.send_back_addr)};
          } else if constexpr (std::is_same_v<T, NewAddress>) {
            return typename Out::NewAddress{event.listener_id, std::move(event.listen_addr)};
          } else if constexpr (std::is_same_v<T, AddressExpired>) {
            return typename Out::AddressExpired{event.listener_id, std::move(event.listen_addr)};
          } else if constexpr (std::is_same_v<T, ListenerClosed>) {
            tl::expected<void, E2> reason;
            if (!event.reason) reason = tl::unexpected(std::forward<G>(g)(std::move(event.reason.error())));
            return typename Out::ListenerClosed{event.listener_id, std::move(reason)};
          } else {
            return typename Out::ListenerError{event.listener_id, std::forward<G>(g)(std::move(event.error))};
          }
        },
        std::move(value));
  }
};

}  // namespace corvetail::p2p
