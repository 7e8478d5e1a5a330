/*
 * Formats the warning and copies the fixed sentence, so the store's error text never enters the
 * returned string.
 */
#include "app/commands/pchat/pchat_read_failure.hpp"

#include <spdlog/spdlog.h>

namespace corvetail::app {

std::string read_failure_sentence(const ListRead& read, const Error& error) {
  spdlog::warn("[PCHAT] no se pudo leer {}: {}", read.subject, error.message);
  return std::string(read.sentence);
}

}  // namespace corvetail::app
