# Precompiled headers for the targets with many translation units. Every unit of the stack
# parses the same standard and third-party headers (containers, tl::expected, fmt, spdlog,
# and in the tests GoogleTest); parsing them once per target saves a share of every unit's
# compile. Each target gets its own: a precompiled header only serves units built with the
# same flags. Targets of a handful of units (the window, examples, benchmarks, fuzz programs)
# would pay more for building one than they save.
set(CORVETAIL_PCH_COMMON
    <algorithm> <array> <chrono> <cstddef> <cstdint> <deque> <functional> <map> <memory> <optional>
    <set> <span> <string> <string_view> <unordered_map> <unordered_set> <utility> <variant> <vector>
    <tl/expected.hpp> <fmt/format.h> <spdlog/spdlog.h>)

function(corvetail_precompile_headers target)
  target_precompile_headers(${target} PRIVATE ${CORVETAIL_PCH_COMMON} ${ARGN})
endfunction()
