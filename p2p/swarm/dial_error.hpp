#pragma once
// Why a connection attempt of a swarm came to nothing: `DialError` for a dial, `ListenError`
// for an inbound connection. Each has a display text for logs and users and a debug form.
#include <string>
#include <variant>

#include "p2p/swarm/dial_opts.hpp"
#include "p2p/swarm/pool_types.hpp"

namespace corvetail::p2p {

/// "ConnectionDenied { inner: <refusal> }"
std::string connection_denied_debug(const ConnectionDenied& denied);

class DialError {
 public:
  struct LocalPeerId {
    ConnectionEndpoint endpoint;
  };
  struct NoAddresses {};
  struct DialPeerConditionFalse {
    PeerCondition condition;
  };
  struct Aborted {};
  struct WrongPeerId {
    PeerId obtained;
    ConnectionEndpoint endpoint;
  };
  struct Denied {
    ConnectionDenied cause;
  };
  struct Transport {
    DialErrors errors;
  };
  using Value = std::variant<LocalPeerId, NoAddresses, DialPeerConditionFalse, Aborted, WrongPeerId, Denied, Transport>;

  template <class T>
    requires std::is_constructible_v<Value, T &&>
  DialError(T&& kind) : value_(std::forward<T>(kind)) {}

  static DialError from_pending(PendingOutboundFailure failure);

  const Value& value() const { return value_; }
  template <class T>
  const T* get() const {
    return std::get_if<T>(&value_);
  }

  std::string display() const;
  std::string debug() const;

 private:
  Value value_;
};

class ListenError {
 public:
  struct Aborted {};
  struct WrongPeerId {
    PeerId obtained;
    ConnectionEndpoint endpoint;
  };
  struct LocalPeerId {
    ConnectionEndpoint endpoint;
  };
  struct Denied {
    ConnectionDenied cause;
  };
  struct Transport {
    TransportError<IoError> error;
  };
  using Value = std::variant<Aborted, WrongPeerId, LocalPeerId, Denied, Transport>;

  template <class T>
    requires std::is_constructible_v<Value, T &&>
  ListenError(T&& kind) : value_(std::forward<T>(kind)) {}

  static ListenError from_pending(PendingInboundFailure failure);

  const Value& value() const { return value_; }
  template <class T>
  const T* get() const {
    return std::get_if<T>(&value_);
  }

  std::string display() const;
  std::string debug() const;

 private:
  Value value_;
};

}  // namespace corvetail::p2p
