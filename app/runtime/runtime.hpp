#pragma once
// The application's asynchronous runtime: one io_context run by a few named worker threads,
// plus the blocking-work pool for disk work that must not hold a worker. The pool's threads
// ("corvetail-blk", at most 4) start as work comes and end after 10 s without any.
//
//   Runtime runtime(4);
//   p2p::spawn(runtime.io(), std::move(task));
//   spawn_blocking([store] { ... });
// Threads that run the io_context know it: `current_runtime()` answers it there and nothing
// elsewhere, so code can tell whether it may spawn.
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "app/runtime/named_thread.hpp"

namespace asio {
class io_context;
}

namespace corvetail::app {

class Runtime {
 public:
  /// Starts `threads` workers named "corvetail-rt". Fails (throws) only when no thread starts.
  explicit Runtime(std::size_t threads);
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  /// Stops the io_context and joins the workers; tasks still pending are dropped with it.
  ~Runtime();

  asio::io_context& io() { return *io_; }

 private:
  std::unique_ptr<asio::io_context> io_;
  std::vector<NamedThread> workers_;
};

/// The io_context the calling thread runs, or nullptr.
asio::io_context* current_runtime();

/// Marks the calling thread as running `io` while it lives (for threads that run an
/// io_context themselves, such as tests).
class RuntimeScope {
 public:
  explicit RuntimeScope(asio::io_context& io);
  RuntimeScope(const RuntimeScope&) = delete;
  ~RuntimeScope();

 private:
  asio::io_context* previous_;
};

/// Runs `job` on the blocking-work pool (here, when no thread of it can start).
void spawn_blocking(std::function<void()> job);

}  // namespace corvetail::app
