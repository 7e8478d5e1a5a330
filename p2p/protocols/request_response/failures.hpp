#pragma once
// How a request ends without its answer: OutboundFailure for a request this node sent,
// InboundFailure for one it received. Each has a display text for people and a debug form
// (the kind's name, for Io followed by the error's debug form in parentheses).
#include <optional>
#include <string>

#include "p2p/core/io_error.hpp"

namespace corvetail::p2p::request_response {

struct OutboundFailure {
  enum class Kind { DialFailure, Timeout, ConnectionClosed, UnsupportedProtocols, Io };
  Kind kind;
  std::optional<IoError> error;  // only for Io

  static OutboundFailure io(IoError error) { return {Kind::Io, std::move(error)}; }

  std::string display() const;
  std::string debug() const;
  bool operator==(const OutboundFailure& other) const { return kind == other.kind; }
};

struct InboundFailure {
  // UnsupportedProtocols is never reported by the behaviour; it stays for callers' matching.
  enum class Kind { Timeout, ConnectionClosed, UnsupportedProtocols, ResponseOmission, Io };
  Kind kind;
  std::optional<IoError> error;  // only for Io

  static InboundFailure io(IoError error) { return {Kind::Io, std::move(error)}; }

  std::string display() const;
  std::string debug() const;
  bool operator==(const InboundFailure& other) const { return kind == other.kind; }
};

}  // namespace corvetail::p2p::request_response
