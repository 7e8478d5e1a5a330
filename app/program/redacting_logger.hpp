#pragma once
// The logger every floor logs through: it cleans each event's text (ill-formed UTF-8 repaired,
// then `redact_log_text`) on the thread that logs, and only then hands it to the logger that
// queues it for the background writer. So no key, link value, inline payload or user name
// ever reaches the queue, let alone the file.
//
//   auto logger = redacting_logger("corvetail", async_file_logger);
//   spdlog::set_default_logger(logger);
#include <memory>
#include <string>

namespace spdlog {
class logger;
}

namespace corvetail::app {

/// A logger named `name` without sinks of its own: every event it lets through (by its own
/// level) goes cleaned to `writer`, and flushing it flushes `writer`.
std::shared_ptr<spdlog::logger> redacting_logger(std::string name, std::shared_ptr<spdlog::logger> writer);

}  // namespace corvetail::app
