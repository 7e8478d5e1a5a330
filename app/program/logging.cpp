#include "app/program/logging.hpp"

#include "app/program/redacting_logger.hpp"
#include "app/runtime/named_thread.hpp"

#include <spdlog/async.h>
#include <spdlog/async_logger.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>

namespace corvetail::app {
namespace {

constexpr const char* kOwnTarget = "corvetail";
constexpr const char* kStackTarget = "libp2p";

// The file of the log installed last, for the lines that cannot wait for the writer.
std::mutex file_sink_mutex;
std::weak_ptr<spdlog::sinks::sink> file_sink;

std::string current_exception_text() {
  const std::exception_ptr current = std::current_exception();
  if (!current) return "?";
  try {
    std::rethrow_exception(current);
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "?";
  }
}

// An exception that escapes every handler ends the process. The writer may not reach the
// file before the abort, so the line also goes to the error output.
[[noreturn]] void report_termination() {
  const std::string what = current_exception_text();
  log_panic(what, "?");
  std::fprintf(stderr, "[PANIC] %s at ?\n", what.c_str());
  std::abort();
}

// Flushes `logger` every `every` until stopped.
std::jthread periodic_flush(std::shared_ptr<spdlog::logger> logger, std::chrono::milliseconds every) {
  return std::jthread([logger = std::move(logger), every](std::stop_token stop) {
    name_current_thread("log-flush");
    std::mutex mutex;
    std::condition_variable_any stopped;
    std::unique_lock lock(mutex);
    while (!stopped.wait_for(lock, stop, every, [&stop] { return stop.stop_requested(); })) logger->flush();
  });
}

}  // namespace

LogGuard::LogGuard(std::shared_ptr<spdlog::details::thread_pool> pool, std::shared_ptr<spdlog::logger> logger,
                   std::chrono::milliseconds flush_every)
    : pool_(std::move(pool)),
      logger_(std::move(logger)),
      flusher_(periodic_flush(logger_, flush_every)) {}

LogGuard::LogGuard(LogGuard&& other) noexcept = default;

LogGuard::~LogGuard() {
  if (!logger_) return;
  flusher_.request_stop();
  flusher_.join();
  // Threads that outlive the run (the blocking pool, a watchdog) may still log while the
  // program ends; those lines go nowhere rather than to the terminal of the person who just
  // stopped it: the default logger left behind has no sink.
  if (spdlog::default_logger() == logger_) spdlog::set_default_logger(std::make_shared<spdlog::logger>(""));
  logger_->flush();
  logger_.reset();
  pool_.reset();  // joins the writer thread after it has written every queued line
}

Result<LogGuard> install_logging(const std::filesystem::path& folder, const LogFilter& filter,
                                 const LogFileLimits& limits) {
  std::shared_ptr<spdlog::sinks::rotating_file_sink_mt> sink;
  try {
    sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>((folder / kLogFileName).string(),
                                                                   limits.max_bytes, limits.older_files);
  } catch (const spdlog::spdlog_ex& error) {
    return fail(error.what());
  }
  {
    std::lock_guard lock(file_sink_mutex);
    file_sink = sink;
  }
  auto pool = std::make_shared<spdlog::details::thread_pool>(limits.queue_lines, 1,
                                                            [] { name_current_thread("log-writer"); });
  auto writer = std::make_shared<spdlog::async_logger>(kOwnTarget, sink, pool,
                                                       spdlog::async_overflow_policy::overrun_oldest);
  auto logger = redacting_logger(kOwnTarget, std::move(writer));
  // spdlog's levels grow with severity: the more verbose of the two targets decides.
  logger->set_level(std::min(filter.level_for(kOwnTarget), filter.level_for(kStackTarget)));
  // No level flushes per line: peers can trigger warnings at will (flushed every flush_every).
  logger->flush_on(spdlog::level::off);
  spdlog::set_default_logger(logger);
  spdlog::info("{}", kCleanLogLine);
  std::set_terminate(report_termination);
  return LogGuard(std::move(pool), std::move(logger), limits.flush_every);
}

void log_panic(std::string_view what, std::string_view where) {
  spdlog::error("[PANIC] {} at {}", what, where);
  spdlog::default_logger()->flush();  // the process is ending: do not wait for the periodic flush
}

void log_error_at_once(std::string_view line) {
  std::shared_ptr<spdlog::sinks::sink> sink;
  {
    std::lock_guard lock(file_sink_mutex);
    sink = file_sink.lock();
  }
  if (!sink) return;
  // The sink takes its own lock: the writer thread may be writing into it at the same time.
  spdlog::logger direct(kOwnTarget, sink);
  direct.error(line);
  direct.flush();
}

}  // namespace corvetail::app
