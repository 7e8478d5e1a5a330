/*
 * Parses the pause list on the first request for any pause and keeps the result for the life of
 * the process. Later requests are lookups in that constant map, so they need no lock.
 */
#include "app/runtime/loop_pauses.hpp"

#include <spdlog/spdlog.h>

#include <cctype>
#include <charconv>
#include <cstdlib>

namespace corvetail::app {
namespace {

constexpr long kLongestPauseSeconds = 86'400;

std::string_view trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

// One bad entry discards the whole list, including the valid entries before it, so a typing
// mistake never leaves a partly applied set.
LoopPauses pauses_from_environment() {
  const char* text = std::getenv(kLoopPausesVariable);
  if (text == nullptr) return {};
  auto pauses = loop_pauses_from_text(text);
  if (!pauses) {
    spdlog::warn("[PAUSAS] {} no se entiende ({}): las pausas son las de siempre", kLoopPausesVariable,
                 pauses.error().message);
    return {};
  }
  for (const auto& [name, pause] : *pauses) {
    spdlog::info("[PAUSAS] {}: {} s", name, std::chrono::duration_cast<std::chrono::seconds>(pause).count());
  }
  return std::move(*pauses);
}

}  // namespace

Result<LoopPauses> loop_pauses_from_text(std::string_view text) {
  LoopPauses pauses;
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    const std::string_view entry = trim(text.substr(0, comma));
    // Takes one entry off the front per turn. "a=2,,b=5" gives "a=2", then a blank entry that is
    // skipped, then "b=5"; without a further comma the rest becomes empty and the loop ends.
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    if (entry.empty()) continue;
    const std::size_t equals = entry.find('=');
    if (equals == std::string_view::npos) return fail("pausa sin «=»");
    const std::string_view name = trim(entry.substr(0, equals));
    const std::string_view digits = trim(entry.substr(equals + 1));
    long seconds = -1;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), seconds);
    if (name.empty()) return fail("pausa sin nombre");
    // `from_chars` stops at the first character that is not part of the number, so the end must be
    // checked too: "5s" reads 5 but stops before the "s" and is refused. So is "+5", as it accepts
    // no plus sign.
    if (error != std::errc() || end != digits.data() + digits.size() || digits.empty() || seconds < 0 ||
        seconds > kLongestPauseSeconds) {
      return fail("segundos de pausa no válidos");
    }
    if (!pauses.emplace(std::string(name), std::chrono::seconds(seconds)).second) return fail("pausa repetida");
  }
  return pauses;
}

p2p::Duration loop_pause(std::string_view name, p2p::Duration product) {
  // Changes to the variable after the first call have no effect.
  static const LoopPauses pauses = pauses_from_environment();
  const auto found = pauses.find(name);
  return found == pauses.end() ? product : found->second;
}

}  // namespace corvetail::app
