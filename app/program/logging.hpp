#pragma once
// The log of a run: "corvetail.log" in the account folder, written by one background thread
// through spdlog's rotating file sink (20 MiB, the current file and four older ones) and
// flushed every two seconds and at the end. Every
// floor logs through spdlog's default logger, whose target is "corvetail"; the stack's lines
// carry their own "[libp2p_…]" tags and pass when either target lets their level through.
//
//   auto log = install_logging(account_folder, log_filter_from_environment());
//   if (!log) stop("Unable to install global subscriber");
// Lines never carry secrets, keys, phrases, message contents or names; what might slip through
// (a link with its key, an inline picture, a folder named after its user) is cleaned on the
// logging thread before the line is queued (redacting_logger.hpp).
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <thread>

#include "app/program/log_filter.hpp"
#include "core/util/log_redact.hpp"
#include "p2p/util/result.hpp"

namespace spdlog {
class logger;
namespace details {
class thread_pool;
}
}  // namespace spdlog

namespace corvetail::app {

inline constexpr const char* kLogFileName = "corvetail.log";
/// The first line of every run (see log_redact.hpp).
inline constexpr std::string_view kCleanLogLine = core::kCleanStartMarker;

struct LogFileLimits {
  std::size_t max_bytes = 20 * 1024 * 1024;
  std::size_t older_files = 4;
  /// Lines the writer's queue holds; when it is full the oldest waiting line is dropped, so a
  /// slow disk never holds up the network loop. The queue is allocated and built in full when
  /// logging starts (a few hundred bytes a line): 65,536 lines cost start-up some 150 ms of
  /// page faults, 8,192 (spdlog's own default) a tenth of that.
  std::size_t queue_lines = 8192;
  /// How often the written lines are pushed to the file. No line forces its own flush: a storm
  /// of warnings would otherwise turn into a storm of writes.
  std::chrono::milliseconds flush_every{2000};
};

/// Keeps the background writer and the periodic flush alive; on destruction every queued line
/// is written and flushed, and a default logger without sinks takes its place, so that nothing
/// logged while the program ends reaches the terminal.
class LogGuard {
 public:
  LogGuard(std::shared_ptr<spdlog::details::thread_pool> pool, std::shared_ptr<spdlog::logger> logger,
           std::chrono::milliseconds flush_every);
  LogGuard(LogGuard&&) noexcept;
  LogGuard& operator=(LogGuard&&) = delete;
  LogGuard(const LogGuard&) = delete;
  ~LogGuard();

 private:
  std::shared_ptr<spdlog::details::thread_pool> pool_;
  std::shared_ptr<spdlog::logger> logger_;
  std::jthread flusher_;
};

/// Installs the rotating log of `folder`, behind the cleaning logger, as the default logger,
/// writes the first line of the run and installs the panic report. Fails when the file cannot
/// be opened.
Result<LogGuard> install_logging(const std::filesystem::path& folder, const LogFilter& filter,
                                 const LogFileLimits& limits = {});

/// Logs "[PANIC] <what> at <where>" at error level; `where` is "file:line:column" or "?".
void log_panic(std::string_view what, std::string_view where);

/// For a process about to end at once, without the shutdown that drains the writer's queue (the
/// watchdog's restart): writes `line` at error level straight into the installed log file, past
/// the queue, and flushes the file before returning. The line is the program's own words and is
/// not cleaned. Nothing when no log file is installed.
void log_error_at_once(std::string_view line);

}  // namespace corvetail::app
