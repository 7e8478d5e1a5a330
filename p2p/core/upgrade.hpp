#pragma once
// Upgrades and their application: negotiate a protocol on a stream with multistream-select,
// then run the chosen protocol's upgrade on the negotiated stream.
//
// An upgrade is a copyable value U with:
//   using Info = ...;     // one offered protocol; protocol_name_str(info) gives its name
//   using Output = ...;  using Error = ...;
//   std::vector<Info> protocol_info() const;                       // in offer order
//   BoxFuture<tl::expected<Output, Error>> upgrade_inbound(std::unique_ptr<Negotiated>, Info);
//   BoxFuture<tl::expected<Output, Error>> upgrade_outbound(std::unique_ptr<Negotiated>, Info);
// The Info handed to upgrade_* is always one of the upgrade's own infos: the agreed one.
//
//   auto apply = upgrade_apply(std::move(stream), noise, connected_point, Version::V1Lazy);
//   Poll<tl::expected<Output, UpgradeError<Error>>> done = apply.poll(cx);
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "p2p/core/either.hpp"
#include "p2p/core/program_fault.hpp"
#include "p2p/core/transport_types.hpp"
#include "p2p/multistream_select/dialer_select.hpp"
#include "p2p/multistream_select/listener_select.hpp"

namespace corvetail::p2p {

// The upgrade's log lines, written once in upgrade.cpp rather than in every instantiation.
namespace upgrade_log {
void failed(std::string_view direction, std::string_view upgrade);
void upgraded(std::string_view direction, std::string_view upgrade);
}  // namespace upgrade_log

/// The error type of what cannot fail.
struct Infallible {
  std::string to_string() const { return {}; }
  bool operator==(const Infallible&) const = default;
};

inline std::string_view protocol_name_str(const std::string& info) { return info; }
inline std::string_view protocol_name_str(const Infallible&) { return {}; }
/// The name of a composed info, whichever member offered it.
template <class A, class B>
std::string_view protocol_name_str(const Either<A, B>& info) {
  return info.is_left() ? protocol_name_str(info.left()) : protocol_name_str(info.right());
}

/// Appends the names of what `upgrade` offers, in its offer order. Selections and alternatives
/// walk their members (append_protocol_names below) instead of tagging every info once per
/// level of nesting on the way up, which a composed handler's upgrade would cost on every
/// look at its names.
template <class U>
void append_protocol_names(const U& upgrade, std::vector<std::string>& names) {
  if constexpr (requires { upgrade.append_protocol_names(names); }) {
    upgrade.append_protocol_names(names);
  } else {
    for (const auto& info : upgrade.protocol_info()) names.emplace_back(protocol_name_str(info));
  }
}

template <class E>
class UpgradeError {
 public:
  static UpgradeError select(NegotiationError error) { return UpgradeError(std::in_place_index<0>, std::move(error)); }
  static UpgradeError apply(E error) { return UpgradeError(std::in_place_index<1>, std::move(error)); }

  bool is_select() const { return value_.index() == 0; }
  const NegotiationError& select_error() const { return std::get<0>(value_); }
  const E& apply_error() const { return std::get<1>(value_); }
  E& apply_error() { return std::get<1>(value_); }

  std::string to_string() const { return is_select() ? "Multistream select failed" : "Handshake failed"; }
  std::string debug() const {
    if (is_select()) return "Select(" + select_error().debug() + ")";
    if constexpr (requires(const E& e) { e.debug(); }) {
      return "Apply(" + apply_error().debug() + ")";
    } else {
      return "Apply(" + error_text(apply_error()) + ")";
    }
  }

 private:
  template <std::size_t I, class T>
  UpgradeError(std::in_place_index_t<I> index, T&& value) : value_(index, std::forward<T>(value)) {}
  std::variant<NegotiationError, E> value_;
};

/// One upgrade applied to one stream: negotiation, then the agreed protocol's upgrade.
template <class U>
class UpgradeApply final : public Future<tl::expected<typename U::Output, UpgradeError<typename U::Error>>> {
 public:
  using Output = typename U::Output;
  using Error = UpgradeError<typename U::Error>;
  using Result = tl::expected<Output, Error>;

  static UpgradeApply inbound(StreamBox stream, U upgrade) {
    auto infos = upgrade.protocol_info();
    auto negotiation = std::make_unique<ListenerSelectFuture>(listener_select(std::move(stream), names_of(infos)));
    return UpgradeApply(true, std::move(negotiation), std::move(upgrade), std::move(infos));
  }
  static UpgradeApply outbound(StreamBox stream, U upgrade, Version version) {
    auto infos = upgrade.protocol_info();
    auto negotiation =
        std::make_unique<DialerSelectFuture>(dialer_select(std::move(stream), names_of(infos), version));
    return UpgradeApply(false, std::move(negotiation), std::move(upgrade), std::move(infos));
  }

  Poll<Result> poll(Context& cx) override {
    for (;;) {
      if (auto* init = std::get_if<Init>(&state_)) {
        auto negotiated = init->negotiation->poll(cx);
        if (negotiated.is_pending()) return pending;
        if (!negotiated->has_value()) {
          state_ = Undefined{};
          return Result(tl::unexpected(Error::select(std::move(negotiated->error()))));
        }
        Negotiation agreed = std::move(negotiated->value());
        typename U::Info info = std::move(init->infos[agreed.protocol_index]);
        std::string name(protocol_name_str(info));
        auto running = inbound_ ? init->upgrade.upgrade_inbound(std::move(agreed.stream), std::move(info))
                                : init->upgrade.upgrade_outbound(std::move(agreed.stream), std::move(info));
        state_ = Running{std::move(running), std::move(name)};
        continue;
      }
      if (auto* running = std::get_if<Running>(&state_)) {
        auto upgraded = running->upgrade->poll(cx);
        if (upgraded.is_pending()) return pending;
        std::string name = std::move(running->name);
        state_ = Undefined{};
        if (!upgraded->has_value()) {
          upgrade_log::failed(direction(), name);
          return Result(tl::unexpected(Error::apply(std::move(upgraded->error()))));
        }
        upgrade_log::upgraded(direction(), name);
        return Result(std::move(upgraded->value()));
      }
      program_fault(inbound_ ? "InboundUpgradeApplyState::poll called after completion"
                             : "OutboundUpgradeApplyState::poll called after completion");
    }
  }

 private:
  struct Init {
    BoxFuture<NegotiationResult> negotiation;
    U upgrade;
    std::vector<typename U::Info> infos;
  };
  struct Running {
    BoxFuture<tl::expected<typename U::Output, typename U::Error>> upgrade;
    std::string name;  // copied before the upgrade takes the info
  };
  struct Undefined {};

  UpgradeApply(bool inbound, BoxFuture<NegotiationResult> negotiation, U upgrade, std::vector<typename U::Info> infos)
      : inbound_(inbound), state_(Init{std::move(negotiation), std::move(upgrade), std::move(infos)}) {}

  static std::vector<std::string> names_of(const std::vector<typename U::Info>& infos) {
    std::vector<std::string> names;
    names.reserve(infos.size());
    for (const auto& info : infos) names.emplace_back(protocol_name_str(info));
    return names;
  }
  const char* direction() const { return inbound_ ? "inbound" : "outbound"; }

  bool inbound_;
  std::variant<Init, Running, Undefined> state_;
};

template <class U>
UpgradeApply<U> apply_inbound(StreamBox stream, U upgrade) {
  return UpgradeApply<U>::inbound(std::move(stream), std::move(upgrade));
}

template <class U>
UpgradeApply<U> apply_outbound(StreamBox stream, U upgrade, Version version) {
  return UpgradeApply<U>::outbound(std::move(stream), std::move(upgrade), version);
}

/// Outbound only for a connection this node dialed keeping the Dialer role; inbound otherwise
/// (accepted connections, and dials that take the listener's part as in hole punching).
template <class U>
UpgradeApply<U> upgrade_apply(StreamBox stream, U upgrade, const ConnectedPoint& point, Version version) {
  if (point.is_dialer_role()) return apply_outbound(std::move(stream), std::move(upgrade), version);
  return apply_inbound(std::move(stream), std::move(upgrade));
}

}  // namespace corvetail::p2p
