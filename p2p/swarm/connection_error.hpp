#pragma once
// ConnectionError: why an established connection ended on its own.
#include <optional>
#include <string>

#include "p2p/core/io_error.hpp"

namespace corvetail::p2p {

class ConnectionError {
 public:
  enum class Kind { IO, KeepAliveTimeout };

  static ConnectionError io(IoError error) { return ConnectionError(std::move(error)); }
  static ConnectionError keep_alive_timeout() { return ConnectionError(std::nullopt); }

  Kind kind() const { return io_ ? Kind::IO : Kind::KeepAliveTimeout; }
  /// Only for `IO`.
  const IoError& io_error() const { return *io_; }

  /// "KeepAliveTimeout" or "IO(<error>)".
  std::string debug() const { return io_ ? "IO(" + io_->debug() + ")" : "KeepAliveTimeout"; }

 private:
  explicit ConnectionError(std::optional<IoError> io) : io_(std::move(io)) {}
  std::optional<IoError> io_;
};

}  // namespace corvetail::p2p
