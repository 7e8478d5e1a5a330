#pragma once
// QuicError: why a QUIC listen, dial, handshake or connection failed.
//   Reach       the QUIC library refused to start a connection      its own text
//   Connection  the connection failed or ended                      its own text
//   Io          a socket error                                      the I/O error's text
//   HandshakeTimedOut                                                "Handshake with the remote timed out."
//   NoActiveListenerForDialAsListener    "Tried to dial as listener without an active listener."
//   HolePunchInProgress                  "Already punching hole for <address>)."
#include <string>

#include "p2p/core/io_error.hpp"

namespace corvetail::p2p::quic {

struct QuicError {
  enum class Kind { Reach, Connection, Io, HandshakeTimedOut, NoActiveListenerForDialAsListener, HolePunchInProgress };
  Kind kind;
  std::string text;

  static QuicError reach(std::string text) { return {Kind::Reach, std::move(text)}; }
  static QuicError connection(std::string text) { return {Kind::Connection, std::move(text)}; }
  static QuicError io(const IoError& error) { return {Kind::Io, error.to_string()}; }
  static QuicError handshake_timed_out() { return {Kind::HandshakeTimedOut, "Handshake with the remote timed out."}; }
  static QuicError no_active_listener() {
    return {Kind::NoActiveListenerForDialAsListener, "Tried to dial as listener without an active listener."};
  }
  static QuicError hole_punch_in_progress(const std::string& address) {
    return {Kind::HolePunchInProgress, "Already punching hole for " + address + ")."};
  }

  std::string to_string() const { return text; }
  std::string debug() const;
};

}  // namespace corvetail::p2p::quic
