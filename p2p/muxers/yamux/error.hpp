#pragma once
// The failure of a yamux connection.
#include <optional>
#include <string>

#include "p2p/core/io_error.hpp"

namespace corvetail::p2p::yamux {

struct ConnectionError {
  enum class Kind {
    Io,               // the secured stream below failed
    Protocol,         // the peer broke the protocol
    Closed,           // the connection has ended
    TooManyStreams,   // the stream limit is reached
    NoMoreStreamIds,  // every stream id of this side is used up
  };
  Kind kind;
  std::string detail;
  std::optional<IoError> io;

  static ConnectionError closed() { return {Kind::Closed, {}, std::nullopt}; }
  static ConnectionError protocol(std::string detail) { return {Kind::Protocol, std::move(detail), std::nullopt}; }
  static ConnectionError from_io(IoError error) { return {Kind::Io, {}, std::move(error)}; }

  std::string to_string() const {
    switch (kind) {
      case Kind::Io: return "i/o error: " + io->to_string();
      case Kind::Protocol: return "decode error: " + detail;
      case Kind::Closed: return "connection is closed";
      case Kind::TooManyStreams: return "maximum number of streams reached";
      case Kind::NoMoreStreamIds: return "number of stream ids has been exhausted";
    }
    return {};
  }
};

}  // namespace corvetail::p2p::yamux
