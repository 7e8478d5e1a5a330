#pragma once
// Operating-system threads with a name and, where it matters, a stack size. Linux keeps at
// most 15 bytes of a thread's name; longer names are cut there (never inside a UTF-8
// character), so "media-server-runtime" shows as "media-server-ru".
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "p2p/util/result.hpp"

namespace corvetail::app {

inline constexpr std::size_t kThreadNameMax = 15;
inline constexpr std::size_t kLargeStackBytes = 8 * 1024 * 1024;

/// `name` cut to what the system keeps.
std::string thread_name_for_system(std::string_view name);

/// Names the calling thread; a refusal of the system is ignored (the name only helps tools).
void name_current_thread(std::string_view name);

/// The calling thread's name as the system reports it.
std::string current_thread_name();

/// A joinable thread; destroying it without joining joins it.
class NamedThread {
 public:
  NamedThread() = default;
  NamedThread(NamedThread&& other) noexcept;
  NamedThread& operator=(NamedThread&& other) noexcept;
  NamedThread(const NamedThread&) = delete;
  ~NamedThread();

  void join();
  bool joinable() const { return started_; }

  /// Starts `body` on a new thread called `name` with a stack of `stack_bytes` (0: the
  /// system's default). Fails with the system's reason when the thread cannot start.
  static Result<NamedThread> start(std::string_view name, std::size_t stack_bytes, std::function<void()> body);

 private:
  unsigned long handle_ = 0;
  bool started_ = false;
};

}  // namespace corvetail::app
