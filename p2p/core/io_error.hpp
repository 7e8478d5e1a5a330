#pragma once
// IoError: the error of every asynchronous byte stream and of everything boxed behind one.
//
// An I/O error has a kind and either a text, a wrapped error of any type, or nothing:
//   IoError(IoErrorKind::UnexpectedEof)                       // bare: shows the kind's text
//   IoError(IoErrorKind::InvalidData, "invalid length prefix")
//   IoError::wrap(IoErrorKind::Other, negotiation_error)       // shows the wrapped error's text
// A wrapped error is found again with `inner_as<T>()`. Any type with `to_string()` (or a
// `message` field, or std::string) can be wrapped. Copies share the wrapped error.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <utility>

namespace corvetail::p2p {

enum class IoErrorKind : std::uint8_t {
  NotFound,
  PermissionDenied,
  ConnectionRefused,
  ConnectionReset,
  ConnectionAborted,
  NotConnected,
  AddrInUse,
  AddrNotAvailable,
  BrokenPipe,
  AlreadyExists,
  WouldBlock,
  InvalidInput,
  InvalidData,
  TimedOut,
  WriteZero,
  Interrupted,
  Unsupported,
  UnexpectedEof,
  OutOfMemory,
  Other,
};

/// The kind's name as written in code ("InvalidData").
std::string_view io_error_kind_name(IoErrorKind kind);
/// The kind's text shown by a bare error ("invalid data").
std::string_view io_error_kind_text(IoErrorKind kind);

/// A wrapped error, seen through its text and its own cause.
class ErrorSource {
 public:
  virtual ~ErrorSource() = default;
  virtual std::string to_string() const = 0;
};

template <class E>
std::string error_text(const E& error) {
  if constexpr (requires { error.to_string(); }) {
    return error.to_string();
  } else if constexpr (requires { error.message; }) {
    return error.message;
  } else {
    return std::string(error);
  }
}

template <class E>
class WrappedError final : public ErrorSource {
 public:
  explicit WrappedError(E error) : error_(std::move(error)) {}
  std::string to_string() const override { return error_text(error_); }
  const E& get() const { return error_; }

 private:
  E error_;
};

class IoError {
 public:
  explicit IoError(IoErrorKind kind) : kind_(kind) {}
  IoError(IoErrorKind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  template <class E>
  static IoError wrap(IoErrorKind kind, E error) {
    IoError wrapped(kind);
    wrapped.inner_ = std::make_shared<const WrappedError<E>>(std::move(error));
    return wrapped;
  }

  IoErrorKind kind() const { return kind_; }
  /// The wrapped error's text, else the given text, else the kind's text.
  std::string to_string() const;
  /// "Kind: text" for log lines.
  std::string debug() const;

  /// The wrapped error, if any.
  const ErrorSource* inner() const { return inner_.get(); }
  template <class E>
  const E* inner_as() const {
    auto* wrapped = dynamic_cast<const WrappedError<E>*>(inner_.get());
    return wrapped ? &wrapped->get() : nullptr;
  }

  bool operator==(const IoError& other) const {
    return kind_ == other.kind_ && to_string() == other.to_string();
  }

 private:
  IoErrorKind kind_;
  std::string text_;
  std::shared_ptr<const ErrorSource> inner_;
};

template <class T>
using IoResult = tl::expected<T, IoError>;

inline tl::unexpected<IoError> io_fail(IoErrorKind kind) { return tl::unexpected<IoError>(IoError(kind)); }
inline tl::unexpected<IoError> io_fail(IoErrorKind kind, std::string text) {
  return tl::unexpected<IoError>(IoError(kind, std::move(text)));
}

}  // namespace corvetail::p2p
