/*
 * Turns I/O errors and their kinds into text. A single switch pairs each kind with its name and
 * its default text, and the two public lookups each return one half of the pair. An error's own
 * text is picked by falling back from the most specific source to the kind's text, and the debug
 * form puts the kind's name in front of it.
 */
#include "p2p/core/io_error.hpp"

namespace corvetail::p2p {

namespace {
// Both views point at string literals, so they stay valid after the struct is gone.
struct KindTexts {
  std::string_view name;
  std::string_view text;
};

KindTexts kind_texts(IoErrorKind kind) {
  switch (kind) {
    case IoErrorKind::NotFound: return {"NotFound", "entity not found"};
    case IoErrorKind::PermissionDenied: return {"PermissionDenied", "permission denied"};
    case IoErrorKind::ConnectionRefused: return {"ConnectionRefused", "connection refused"};
    case IoErrorKind::ConnectionReset: return {"ConnectionReset", "connection reset"};
    case IoErrorKind::ConnectionAborted: return {"ConnectionAborted", "connection aborted"};
    case IoErrorKind::NotConnected: return {"NotConnected", "not connected"};
    case IoErrorKind::AddrInUse: return {"AddrInUse", "address in use"};
    case IoErrorKind::AddrNotAvailable: return {"AddrNotAvailable", "address not available"};
    case IoErrorKind::BrokenPipe: return {"BrokenPipe", "broken pipe"};
    case IoErrorKind::AlreadyExists: return {"AlreadyExists", "entity already exists"};
    case IoErrorKind::WouldBlock: return {"WouldBlock", "operation would block"};
    case IoErrorKind::InvalidInput: return {"InvalidInput", "invalid input parameter"};
    case IoErrorKind::InvalidData: return {"InvalidData", "invalid data"};
    case IoErrorKind::TimedOut: return {"TimedOut", "timed out"};
    case IoErrorKind::WriteZero: return {"WriteZero", "write zero"};
    case IoErrorKind::Interrupted: return {"Interrupted", "operation interrupted"};
    case IoErrorKind::Unsupported: return {"Unsupported", "unsupported"};
    case IoErrorKind::UnexpectedEof: return {"UnexpectedEof", "unexpected end of file"};
    case IoErrorKind::OutOfMemory: return {"OutOfMemory", "out of memory"};
    case IoErrorKind::Other: return {"Other", "other error"};
  }
  // Reached only by a value outside the enumerators. The switch has no default label, so a
  // compiler that checks enum switches can report a new kind without a case.
  return {"Other", "other error"};
}
}  // namespace

std::string_view io_error_kind_name(IoErrorKind kind) { return kind_texts(kind).name; }
std::string_view io_error_kind_text(IoErrorKind kind) { return kind_texts(kind).text; }

// IoError's equality compares this result, so changing a text also changes which errors are equal.
std::string IoError::to_string() const {
  if (inner_) return inner_->to_string();
  if (!text_.empty()) return text_;
  return std::string(io_error_kind_text(kind_));
}

// A bare TimedOut gives "TimedOut: timed out".
std::string IoError::debug() const { return std::string(io_error_kind_name(kind_)) + ": " + to_string(); }

}  // namespace corvetail::p2p
