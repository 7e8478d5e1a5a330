/*
 * Keeps one process-wide logger for the interface's diagnostic lines. `open_ui_log` builds a
 * rotating file logger and swaps it in; `append_ui_log` takes a reference to it, repairs and
 * redacts the message, has `ui_log_line` escape and cut it, and writes it. Appending before the
 * first successful open fails with a reason.
 */
#include "app/commands/system/ui_log.hpp"

#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/rotating_file_sink.h>

#include <memory>
#include <mutex>

#include "core/util/log_redact.hpp"
#include "p2p/util/utf8.hpp"

namespace corvetail::app {
namespace {

constexpr std::size_t kUiLogFileBytes = 5 * 1024 * 1024;
constexpr std::size_t kUiLogOlderFiles = 2;
// "2026-01-31T12:00:00.000Z " before the entry, "\n" after it.
constexpr std::size_t kStampBytes = 25;

// Guards the `ui_logger` pointer only; the writing itself relies on the sink's own lock (the `_mt`
// kind).
std::mutex log_mutex;
std::shared_ptr<spdlog::logger> ui_logger;

// Drops the bytes of a character cut at the end.
std::size_t utf8_boundary(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text.size();
  // `text[end]` is the first byte left out; while it continues a character, the cut moves back.
  // "aé" is 3 bytes: with a limit of 2 the cut falls inside "é" and moves to 1, leaving "a".
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return end;
}

}  // namespace

std::string ui_log_line(std::string_view message, std::size_t max_bytes) {
  std::string line;
  line.reserve(message.size());
  for (char c : message) {
    switch (c) {
      case '\n': line += "\\n"; break;
      case '\r': line += "\\r"; break;
      case '\\': line += "\\\\"; break;
      default: line += c;
    }
  }
  // The limit is applied after escaping, as each escape adds a byte.
  std::size_t end = utf8_boundary(line, max_bytes);
  // An escape cut in half would read as another character.
  std::size_t backslashes = 0;
  while (backslashes < end && line[end - 1 - backslashes] == '\\') ++backslashes;
  // An odd run means the last backslash lost its partner: `a\n` (three characters once escaped)
  // cut to 2 leaves `a\`, which becomes `a`. An even run is whole escaped backslashes and stays.
  if (backslashes % 2 == 1) --end;
  line.resize(end);
  return line;
}

tl::expected<void, std::string> open_ui_log(const std::filesystem::path& folder) {
  try {
    auto sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>((folder / kUiLogFileName).string(),
                                                                         kUiLogFileBytes, kUiLogOlderFiles);
    auto logger = std::make_shared<spdlog::logger>("corvetail-ui", std::move(sink));
    logger->set_formatter(std::make_unique<spdlog::pattern_formatter>("%Y-%m-%dT%H:%M:%S.%eZ %v",
                                                                      spdlog::pattern_time_type::utc));
    logger->flush_on(spdlog::level::info);
    // Locked only for the swap. If building the sink throws, this is not reached and the previous
    // logger stays in use.
    std::lock_guard lock(log_mutex);
    ui_logger = std::move(logger);
    return {};
  } catch (const std::exception& e) {
    return tl::unexpected(std::string(e.what()));
  }
}

tl::expected<void, std::string> append_ui_log(std::string_view message) {
  std::shared_ptr<spdlog::logger> logger;
  {
    std::lock_guard lock(log_mutex);
    // The copied pointer keeps this logger alive even if an account switch replaces it before the
    // write.
    logger = ui_logger;
  }
  if (!logger) return tl::unexpected(std::string("El registro de la interfaz no está abierto"));
  // Cleaned like every line of the main log, before anything is queued for the file.
  std::string repaired;
  // `message` now views `repaired`, which must therefore outlive the logging below. Valid UTF-8 is
  // not copied here.
  if (!is_utf8(message)) message = repaired = utf8_lossy(as_bytes(message));
  std::string scratch;
  const auto clean = core::redact_log_text(message, scratch);
  try {
    logger->info(ui_log_line(clean, kUiLogLineMax - kStampBytes));
    return {};
  } catch (const std::exception& e) {
    return tl::unexpected(std::string(e.what()));
  }
}

}  // namespace corvetail::app
