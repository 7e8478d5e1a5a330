#pragma once
// Poll<T>: the answer of one non-blocking step of a state machine.
//
// A step either has its value (`is_ready()`) or is pending. A step that answers pending has
// first registered the caller's waker (see waker.hpp) with whatever it waits for, so the
// caller is polled again once that changed. Typical use:
//
//   Poll<IoResult<std::size_t>> got = stream.poll_read(cx, buffer);
//   if (got.is_pending()) return pending;
//   IoResult<std::size_t> result = got.take();
//
// `return pending;` makes a pending answer of any Poll; a value converts implicitly into a
// ready one. Poll<void> is ready or pending with nothing inside (`return ready;`).
#include <optional>
#include <type_traits>
#include <utility>

namespace corvetail::p2p {

struct PendingTag {
  explicit constexpr PendingTag() = default;
};
inline constexpr PendingTag pending{};

struct ReadyTag {
  explicit constexpr ReadyTag() = default;
};
inline constexpr ReadyTag ready{};

template <class T>
class [[nodiscard]] Poll {
 public:
  Poll(PendingTag) {}
  template <class U = T>
    requires(std::is_constructible_v<T, U &&> && !std::is_same_v<std::remove_cvref_t<U>, Poll> &&
             !std::is_same_v<std::remove_cvref_t<U>, PendingTag>)
  Poll(U&& value) : value_(std::in_place, std::forward<U>(value)) {}

  bool is_ready() const { return value_.has_value(); }
  bool is_pending() const { return !value_.has_value(); }

  T& operator*() & { return *value_; }
  const T& operator*() const& { return *value_; }
  T&& operator*() && { return std::move(*value_); }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }

  /// Moves the value out; only on a ready Poll.
  T take() { return std::move(*value_); }

 private:
  std::optional<T> value_;
};

template <>
class [[nodiscard]] Poll<void> {
 public:
  Poll(PendingTag) {}
  Poll(ReadyTag) : ready_(true) {}
  bool is_ready() const { return ready_; }
  bool is_pending() const { return !ready_; }

 private:
  bool ready_ = false;
};

}  // namespace corvetail::p2p
