#pragma once
// DnsTransport: lets the node dial addresses that name a host. Each dial resolves the /dns,
// /dns4, /dns6 and /dnsaddr components of its address, leftmost first and one per pass, and
// hands every fully resolved address to the inner transport, newest first, until one
// connects. Listening and events pass straight through; listen addresses are never resolved.
//
//   auto dns = make_dns_transport(std::move(inner), resolver);   // resolver: cares_resolver.hpp
//   dns->dial("/dnsaddr/bootstrap.example/p2p/12D3…", {})
// A dial makes at most 32 lookups, takes at most 16 matching /dnsaddr entries per answer and
// gives up after 16 accepted inner dials have failed.
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "p2p/core/transport.hpp"
#include "p2p/transports/dns/lookup.hpp"

namespace corvetail::p2p {

inline constexpr std::uint64_t kMaxDnsLookups = 32;
inline constexpr std::size_t kMaxDnsaddrEntries = 16;
inline constexpr std::uint64_t kMaxDialAttempts = 16;

template <class E>
class DnsTransportError {
 public:
  enum class Kind : std::uint8_t { Transport, ResolveError, MultiaddrNotSupported, TooManyLookups };

  static DnsTransportError transport(E error) { return DnsTransportError(std::in_place_index<0>, std::move(error)); }
  static DnsTransportError resolve(ResolveError error) {
    return DnsTransportError(std::in_place_index<1>, std::move(error));
  }
  static DnsTransportError not_supported(Multiaddr address) {
    return DnsTransportError(std::in_place_index<2>, std::move(address));
  }
  static DnsTransportError too_many_lookups() { return DnsTransportError(std::in_place_index<3>, std::monostate{}); }

  Kind kind() const { return static_cast<Kind>(value_.index()); }
  const E& inner() const { return std::get<0>(value_); }
  const ResolveError& resolve_error() const { return std::get<1>(value_); }
  const Multiaddr& address() const { return std::get<2>(value_); }

  std::string to_string() const {
    switch (kind()) {
      case Kind::Transport:
        return error_text(inner());
      case Kind::ResolveError:
        return resolve_error().to_string();
      case Kind::MultiaddrNotSupported:
        return "Unsupported resolved address: " + address().to_string();
      case Kind::TooManyLookups:
        break;
    }
    return "Too many DNS lookups";
  }
  std::string debug() const {
    switch (kind()) {
      case Kind::Transport:
        if constexpr (requires(const E& e) { e.debug(); }) {
          return "Transport(" + inner().debug() + ")";
        } else {
          return "Transport(" + error_text(inner()) + ")";
        }
      case Kind::ResolveError:
        return "ResolveError(" + resolve_error().debug() + ")";
      case Kind::MultiaddrNotSupported:
        return "MultiaddrNotSupported(" + address().to_string() + ")";
      case Kind::TooManyLookups:
        break;
    }
    return "TooManyLookups";
  }

 private:
  template <std::size_t I, class V>
  DnsTransportError(std::in_place_index_t<I> index, V value) : value_(index, std::move(value)) {}
  std::variant<E, ResolveError, Multiaddr, std::monostate> value_;
};

namespace dns_detail {

// The dial's log lines, written once in transport.cpp rather than in every instantiation.
namespace dns_log {
void lookups_exhausted(const Multiaddr& address);
void resolved(const Protocol& name, const Protocol& component);
void resolved(const Protocol& name, const Multiaddr& entry);
void entries_exhausted(const Multiaddr& entry);
void dialing(const Multiaddr& address);
void dial_error(std::string_view error);
void dialing_aborted(std::uint64_t attempts);
}  // namespace dns_log

// The inner transport and the lock every user takes for the length of one call.
template <class O, class E>
struct SharedInner {
  explicit SharedInner(TransportBox<O, E> transport) : transport(std::move(transport)) {}
  std::mutex mutex;
  TransportBox<O, E> transport;
};

// A last-in first-out list whose first address lives in place, so the common dial (one
// name, one answer) allocates nothing for it.
class PendingAddresses {
 public:
  void push(Multiaddr address) {
    if (!bottom_ && rest_.empty()) {
      bottom_ = std::move(address);
    } else {
      rest_.push_back(std::move(address));
    }
  }
  std::optional<Multiaddr> pop() {
    if (!rest_.empty()) {
      Multiaddr top = std::move(rest_.back());
      rest_.pop_back();
      return top;
    }
    return std::exchange(bottom_, std::nullopt);
  }
  bool empty() const { return !bottom_ && rest_.empty(); }

 private:
  std::optional<Multiaddr> bottom_;
  std::vector<Multiaddr> rest_;
};

// One dial: resolves depth-first and dials each address the moment it is fully resolved.
template <class O, class E>
class ResolvingDial final : public Future<tl::expected<O, DnsTransportError<E>>> {
 public:
  using Error = DnsTransportError<E>;
  using Result = tl::expected<O, Error>;

  ResolvingDial(Multiaddr address, DialOpts options, std::shared_ptr<DnsLookupService> resolver,
                std::shared_ptr<SharedInner<O, E>> inner)
      : options_(options), resolver_(std::move(resolver)), inner_(std::move(inner)) {
    pending_.push(std::move(address));
  }

  Poll<Result> poll(Context& cx) override {
    for (;;) {
      if (lookup_) {
        auto outcome = lookup_->poll(cx);
        if (outcome.is_pending()) return pending;
        lookup_.reset();
        if (auto done = on_lookup(outcome.take())) return std::move(*done);
        continue;
      }
      if (dial_) {
        auto connection = dial_->poll(cx);
        if (connection.is_pending()) return pending;
        dial_.reset();
        auto result = connection.take();
        if (result) return Result(std::move(*result));
        if (auto done = on_dial_error(Error::transport(std::move(result.error())))) return std::move(*done);
        continue;
      }
      auto next = pending_.pop();
      if (!next) return finish_without_connection();
      if (auto done = start(std::move(*next))) return std::move(*done);
    }
  }

 private:
  // Starts the lookup of the address's first name component, or dials it when it has none.
  std::optional<Result> start(Multiaddr address) {
    std::size_t position = 0;
    std::optional<Protocol> name;
    for (const auto& component : address) {
      if (is_name_component(component)) {
        name = component;
        break;
      }
      ++position;
    }
    if (!name) return dial(std::move(address));
    if (lookups_ == kMaxDnsLookups) {
      dns_log::lookups_exhausted(address);
      last_error_ = Error::too_many_lookups();
      return std::nullopt;
    }
    ++lookups_;
    current_ = std::move(address);
    position_ = position;
    lookup_ = resolve_name_component(*resolver_, *name);
    name_ = std::move(name);
    return std::nullopt;
  }

  std::optional<Result> on_lookup(LookupOutcomeResult outcome) {
    Multiaddr address = std::move(*current_);
    current_.reset();
    if (!outcome) {
      if (pending_.empty()) return Result(tl::unexpected(Error::resolve(std::move(outcome.error()))));
      last_error_ = Error::resolve(std::move(outcome.error()));
      return std::nullopt;
    }
    std::visit([&](auto& value) { push_resolved(address, *name_, value); }, outcome->value);
    return std::nullopt;
  }

  void push_replaced(const Multiaddr& address, const Protocol& name, const Protocol& component) {
    dns_log::resolved(name, component);
    pending_.push(*address.replace(position_, component));
  }
  void push_resolved(const Multiaddr& address, const Protocol& name, const LookupOutcome::Single& single) {
    push_replaced(address, name, single.component);
  }
  void push_resolved(const Multiaddr& address, const Protocol& name, const LookupOutcome::Multiple& multiple) {
    for (const auto& component : multiple.components) push_replaced(address, name, component);
  }
  void push_resolved(const Multiaddr& address, const Protocol& name, const LookupOutcome::Addresses& list) {
    Multiaddr prefix = address.components_before(position_);
    Multiaddr suffix = address.components_after(position_);
    std::size_t taken = 0;
    for (const auto& entry : list.addresses) {
      if (!entry.ends_with(suffix)) continue;
      if (taken < kMaxDnsaddrEntries) {
        ++taken;
        dns_log::resolved(name, entry);
        pending_.push(prefix.concat(entry));
      } else {
        dns_log::entries_exhausted(entry);
      }
    }
  }

  std::optional<Result> dial(Multiaddr address) {
    dns_log::dialing(address);
    tl::expected<typename Transport<O, E>::ConnectionFuture, TransportError<E>> started;
    {
      std::lock_guard lock(inner_->mutex);
      started = inner_->transport->dial(address, options_);
    }
    if (started) {
      ++attempts_;
      dial_ = std::move(*started);
      return std::nullopt;
    }
    if (started.error().is_not_supported()) return on_dial_error(Error::not_supported(std::move(started.error().address())));
    return on_dial_error(Error::transport(std::move(started.error().error())));
  }

  std::optional<Result> on_dial_error(Error error) {
    dns_log::dial_error(error.debug());
    if (pending_.empty()) return Result(tl::unexpected(std::move(error)));
    if (attempts_ == kMaxDialAttempts) {
      dns_log::dialing_aborted(kMaxDialAttempts);
      return Result(tl::unexpected(std::move(error)));
    }
    last_error_ = std::move(error);
    return std::nullopt;
  }

  Result finish_without_connection() {
    if (last_error_) return tl::unexpected(std::move(*last_error_));
    return tl::unexpected(Error::resolve(ResolveError::message("No matching records found.")));
  }

  PendingAddresses pending_;
  std::uint64_t lookups_ = 0;
  std::uint64_t attempts_ = 0;
  std::optional<Error> last_error_;
  DialOpts options_;
  std::shared_ptr<DnsLookupService> resolver_;
  std::shared_ptr<SharedInner<O, E>> inner_;
  std::optional<Multiaddr> current_;  // the address being resolved, its name and where it stands
  std::optional<Protocol> name_;
  std::size_t position_ = 0;
  BoxFuture<LookupOutcomeResult> lookup_;
  typename Transport<O, E>::ConnectionFuture dial_;
};

}  // namespace dns_detail

template <class O, class E>
class DnsTransport final : public Transport<O, DnsTransportError<E>> {
 public:
  using Error = DnsTransportError<E>;
  using Base = Transport<O, Error>;

  DnsTransport(TransportBox<O, E> inner, std::shared_ptr<DnsLookupService> resolver)
      : inner_(std::make_shared<dns_detail::SharedInner<O, E>>(std::move(inner))), resolver_(std::move(resolver)) {}

  tl::expected<void, TransportError<Error>> listen_on(ListenerId id, const Multiaddr& address) override {
    std::lock_guard lock(inner_->mutex);
    auto listening = inner_->transport->listen_on(id, address);
    if (listening) return {};
    return tl::unexpected(std::move(listening.error()).map_err([](E error) { return Error::transport(std::move(error)); }));
  }

  bool remove_listener(ListenerId id) override {
    std::lock_guard lock(inner_->mutex);
    return inner_->transport->remove_listener(id);
  }

  /// Never refuses: addresses without a name go to the inner transport inside the same future.
  tl::expected<typename Base::ConnectionFuture, TransportError<Error>> dial(const Multiaddr& address,
                                                                           DialOpts options) override {
    return typename Base::ConnectionFuture(
        std::make_unique<dns_detail::ResolvingDial<O, E>>(address, options, resolver_, inner_));
  }

  Poll<typename Base::Event> poll(Context& cx) override {
    std::lock_guard lock(inner_->mutex);
    auto event = inner_->transport->poll(cx);
    if (event.is_pending()) return pending;
    return event.take()
        .map_upgrade([](typename Transport<O, E>::ConnectionFuture upgrade) {
          return map_future(std::move(upgrade), [](tl::expected<O, E> result) -> tl::expected<O, Error> {
            if (!result) return tl::unexpected(Error::transport(std::move(result.error())));
            return std::move(*result);
          });
        })
        .map_err([](E error) { return Error::transport(std::move(error)); });
  }

  std::string type_name() const override { return "DnsTransport<" + inner_->transport->type_name() + ">"; }

 private:
  std::shared_ptr<dns_detail::SharedInner<O, E>> inner_;
  std::shared_ptr<DnsLookupService> resolver_;
};

template <class O, class E>
TransportBox<O, DnsTransportError<E>> make_dns_transport(TransportBox<O, E> inner,
                                                          std::shared_ptr<DnsLookupService> resolver) {
  return std::make_unique<DnsTransport<O, E>>(std::move(inner), std::move(resolver));
}

}  // namespace corvetail::p2p
