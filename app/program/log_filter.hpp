#pragma once
// The log filter: "target=level" directives, comma separated, plus at most one bare "level"
// for every target no directive names. The most specific directive wins: the longest target
// that equals the logger's target or prefixes it (so "libp2p" also covers "libp2p_tcp").
// Targets no directive covers log nothing.
//
//   auto filter = log_filter_from_text("corvetail=info,libp2p=warn");
//   filter->level_for("libp2p_pnet");   // warn
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <spdlog/common.h>

#include "p2p/util/result.hpp"

namespace corvetail::app {

/// The filter when the environment gives none or one that does not parse.
inline constexpr std::string_view kDefaultLogFilter = "corvetail=info,libp2p=info";
/// The environment variable that carries the directives.
inline constexpr const char* kLogFilterVariable = "SPDLOG_LEVEL";

class LogFilter {
 public:
  LogFilter(std::optional<spdlog::level::level_enum> fallback,
            std::vector<std::pair<std::string, spdlog::level::level_enum>> targets)
      : fallback_(fallback), targets_(std::move(targets)) {}

  /// The least severe level that `target` logs; `off` when nothing covers it.
  spdlog::level::level_enum level_for(std::string_view target) const;

 private:
  std::optional<spdlog::level::level_enum> fallback_;
  std::vector<std::pair<std::string, spdlog::level::level_enum>> targets_;
};

/// Fails on an unknown level, an empty target or level, two bare levels or no directive at all. Blank directives
/// (",,") are skipped; levels are read without regard to case.
Result<LogFilter> log_filter_from_text(std::string_view text);

/// The directives of the environment variable when it is set and parses, else the default.
LogFilter log_filter_from_environment();

}  // namespace corvetail::app
