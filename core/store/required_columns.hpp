#pragma once
// Reads the required columns of one row in turn; the first column that cannot be read is kept as
// the row's error and the later reads are skipped.
#include <cstdint>
#include <optional>
#include <string>

#include "core/store/sqlite/statement.hpp"
#include "p2p/util/result.hpp"
#include "p2p/util/utf8.hpp"

namespace corvetail::core {

/// A TEXT column whose bytes are valid UTF-8; anything else is an error.
inline Result<std::string> utf8_text(const Statement& row, int column) {
  auto text = row.column_text(column);
  if (text && !is_utf8(as_bytes(*text))) {
    return fail("Invalid UTF-8 sequence in column " + std::to_string(column));
  }
  return text;
}

class RequiredColumns {
 public:
  explicit RequiredColumns(const Statement& row) : row_(row) {}

  RequiredColumns& text(int column, std::string& out) { return take(utf8_text(row_, column), out); }
  RequiredColumns& blob(int column, Bytes& out) { return take(row_.column_blob(column), out); }
  template <class Int>
  RequiredColumns& integer(int column, Int& out) {
    std::int64_t value = 0;
    take(row_.column_int(column), value);
    out = static_cast<Int>(value);
    return *this;
  }
  RequiredColumns& flag(int column, bool& out) {
    std::int64_t value = 0;
    take(row_.column_int(column), value);
    out = value != 0;
    return *this;
  }

  Result<void> outcome() const {
    if (error_) return tl::unexpected(*error_);
    return {};
  }
  /// `value` when every read succeeded, else the first error.
  template <class T>
  Result<T> finish(T value) const {
    if (error_) return tl::unexpected(*error_);
    return value;
  }

 private:
  template <class T>
  RequiredColumns& take(Result<T>&& value, T& out) {
    if (error_) return *this;
    if (!value) {
      error_ = value.error();
      return *this;
    }
    out = std::move(*value);
    return *this;
  }

  const Statement& row_;
  std::optional<Error> error_;
};

}  // namespace corvetail::core
