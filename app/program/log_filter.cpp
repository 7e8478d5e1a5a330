/*
 * Parses a comma-separated list of log directives and answers which level a target logs at.
 * log_filter_from_text checks everything while it builds the filter, so level_for only looks up
 * and has no error to report. The environment reader uses the same parser and falls back to a
 * built-in text.
 */
#include "app/program/log_filter.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>

namespace corvetail::app {
namespace {

std::string_view trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

std::optional<spdlog::level::level_enum> parse_level(std::string_view text) {
  // These names are the whole vocabulary: spdlog's "critical", for one, gives nothing and makes
  // the filter text fail.
  static constexpr std::array<std::pair<std::string_view, spdlog::level::level_enum>, 7> kLevels{{
      {"trace", spdlog::level::trace},
      {"debug", spdlog::level::debug},
      {"info", spdlog::level::info},
      {"warn", spdlog::level::warn},
      {"warning", spdlog::level::warn},
      {"error", spdlog::level::err},
      {"off", spdlog::level::off},
  }};
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  for (const auto& [name, level] : kLevels) {
    if (lower == name) return level;
  }
  return std::nullopt;
}

}  // namespace

spdlog::level::level_enum LogFilter::level_for(std::string_view target) const {
  const std::pair<std::string, spdlog::level::level_enum>* best = nullptr;
  for (const auto& entry : targets_) {
    if (!target.starts_with(entry.first)) continue;
    // Strictly longer, so of two equal targets the first one written counts. With
    // "libp2p=warn,libp2p_tcp=debug", "libp2p_tcp" matches both and takes debug, as 10 characters
    // beat 6.
    if (!best || entry.first.size() > best->first.size()) best = &entry;
  }
  if (best) return best->second;
  return fallback_.value_or(spdlog::level::off);
}

Result<LogFilter> log_filter_from_text(std::string_view text) {
  std::optional<spdlog::level::level_enum> fallback;
  std::vector<std::pair<std::string, spdlog::level::level_enum>> targets;
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    const std::string_view directive = trim(text.substr(0, comma));
    // Each round cuts off one directive; after the last one the rest is empty, which ends the
    // loop.
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    if (directive.empty()) continue;
    // The first "=" splits: "a=b=info" reads as target "a" and level "b=info", which is refused.
    const std::size_t equals = directive.find('=');
    if (equals == std::string_view::npos) {
      const auto level = parse_level(directive);
      if (!level) return fail("nivel de registro desconocido");
      if (fallback) return fail("dos niveles generales en el filtro del registro");
      fallback = level;
      continue;
    }
    const std::string_view target = trim(directive.substr(0, equals));
    const auto level = parse_level(trim(directive.substr(equals + 1)));
    if (target.empty() || !level) return fail("directiva de registro no válida");
    targets.emplace_back(std::string(target), *level);
  }
  if (!fallback && targets.empty()) return fail("filtro del registro vacío");
  return LogFilter(fallback, std::move(targets));
}

LogFilter log_filter_from_environment() {
  if (const char* text = std::getenv(kLogFilterVariable)) {
    // The parse error is dropped here: a bad value gives the default without a message.
    if (auto filter = log_filter_from_text(text)) return std::move(*filter);
  }
  // Dereferenced unchecked, so kDefaultLogFilter must stay a text that parses.
  return *log_filter_from_text(kDefaultLogFilter);
}

}  // namespace corvetail::app
