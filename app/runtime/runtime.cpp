#include "app/runtime/runtime.hpp"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <stdexcept>
#include <thread>

#include "p2p/core/elastic_pool.hpp"

namespace corvetail::app {
namespace {

thread_local asio::io_context* running_io = nullptr;

constexpr std::size_t kBlockingThreads = 4;

}  // namespace

Runtime::Runtime(std::size_t threads) : io_(std::make_unique<asio::io_context>()) {
  for (std::size_t i = 0; i < std::max<std::size_t>(threads, 1); ++i) {
    auto worker = NamedThread::start("corvetail-rt", 0, [io = io_.get()] {
      RuntimeScope scope(*io);
      auto work = asio::make_work_guard(*io);
      io->run();
    });
    if (!worker) {
      spdlog::warn("[INIT] hilo del runtime sin arrancar: {}", worker.error().message);
      continue;
    }
    workers_.push_back(std::move(*worker));
  }
  if (workers_.empty()) throw std::runtime_error("no runtime thread could start");
}

Runtime::~Runtime() {
  io_->stop();
  for (auto& worker : workers_) worker.join();
}

asio::io_context* current_runtime() { return running_io; }

RuntimeScope::RuntimeScope(asio::io_context& io) : previous_(std::exchange(running_io, &io)) {}

RuntimeScope::~RuntimeScope() { running_io = previous_; }

void spawn_blocking(std::function<void()> job) {
  // Its threads start as jobs come and end once idle; the last ones end at exit, when its
  // destructor joins them, after the OpenSSL it starts first (elastic_pool.hpp).
  static p2p::ElasticPool pool("corvetail-blk", kBlockingThreads);
  pool.submit_or_run(std::move(job));
}

}  // namespace corvetail::app
