/*
 * Puts a cleaning step in front of another logger: text is repaired, redacted and passed on within
 * the logging call, so the writer receives only the result.
 */
#include "app/program/redacting_logger.hpp"

#include <spdlog/logger.h>

#include "core/util/log_redact.hpp"
#include "p2p/util/utf8.hpp"

namespace corvetail::app {
namespace {

class RedactingLogger final : public spdlog::logger {
 public:
  RedactingLogger(std::string name, std::shared_ptr<spdlog::logger> writer)
      : spdlog::logger(std::move(name)), writer_(std::move(writer)) {
    writer_->set_level(spdlog::level::trace);  // this logger's own level decides
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    // Per-thread buffers can reuse their memory between lines and need no lock. `text` may point
    // into `repaired`, which must stay unchanged until the line is handed on.
    thread_local std::string repaired;
    thread_local std::string scratch;
    std::string_view text(msg.payload.data(), msg.payload.size());
    if (!is_utf8(text)) {
      repaired = utf8_lossy(as_bytes(text));
      text = repaired;
    }
    const auto clean = core::redact_log_text(text, scratch);
    // The event's own time goes along, and the text is passed as finished, so braces in it are not
    // read as a format.
    writer_->log(msg.time, msg.source, msg.level, spdlog::string_view_t(clean.data(), clean.size()));
  }
  void flush_() override { writer_->flush(); }

 private:
  std::shared_ptr<spdlog::logger> writer_;
};

}  // namespace

std::shared_ptr<spdlog::logger> redacting_logger(std::string name, std::shared_ptr<spdlog::logger> writer) {
  return std::make_shared<RedactingLogger>(std::move(name), std::move(writer));
}

}  // namespace corvetail::app
