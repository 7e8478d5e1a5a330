#pragma once
// Either<L, R>: a value from one of two places, `Left` or `Right`. The output and the error
// of every combinator and choice that can come from two sources (transports, upgrades).
//
//   Either<TcpError, UpgradeError<E>> e = Either<TcpError, UpgradeError<E>>::right(error);
//   if (e.is_left()) use(e.left());
// It works when L and R are the same type. Its text is the held value's text; `debug()`
// prints "Left(...)" or "Right(...)" when the held value has a `debug()` itself.
#include <string>
#include <utility>
#include <variant>

#include "p2p/core/io_error.hpp"

namespace corvetail::p2p {

template <class L, class R>
class Either {
 public:
  static Either left(L value) { return Either(std::in_place_index<0>, std::move(value)); }
  static Either right(R value) { return Either(std::in_place_index<1>, std::move(value)); }

  bool is_left() const { return value_.index() == 0; }
  bool is_right() const { return value_.index() == 1; }
  L& left() { return std::get<0>(value_); }
  const L& left() const { return std::get<0>(value_); }
  R& right() { return std::get<1>(value_); }
  const R& right() const { return std::get<1>(value_); }

  std::string to_string() const { return is_left() ? error_text(left()) : error_text(right()); }
  std::string debug() const {
    return is_left() ? "Left(" + debug_text(left()) + ")" : "Right(" + debug_text(right()) + ")";
  }

  /// Applies the matching function; both must return the same type.
  template <class FL, class FR>
  auto visit(FL&& on_left, FR&& on_right) && {
    if (is_left()) return std::forward<FL>(on_left)(std::move(left()));
    return std::forward<FR>(on_right)(std::move(right()));
  }

  bool operator==(const Either&) const = default;

 private:
  template <std::size_t I, class T>
  Either(std::in_place_index_t<I> index, T&& value) : value_(index, std::forward<T>(value)) {}

  template <class T>
  static std::string debug_text(const T& value) {
    if constexpr (requires { value.debug(); }) {
      return value.debug();
    } else {
      return error_text(value);
    }
  }

  std::variant<L, R> value_;
};

}  // namespace corvetail::p2p
