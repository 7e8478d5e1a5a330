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
  if(CORVETAIL_SYNTAX_ONLY)
    # A check reads each unit once, and a precompiled header would tie its cached results to
    # the folder it was made in: the units read the same headers first, as text.
    set(prefix "")
    foreach(header IN LISTS CORVETAIL_PCH_COMMON ARGN)
      string(APPEND prefix "#include ${header}\n")
    endforeach()
    set(prefix_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_prefix.hpp)
    file(GENERATE OUTPUT ${prefix_file} CONTENT "${prefix}")
    target_compile_options(${target} PRIVATE "SHELL:-include ${prefix_file}")
    return()
  endif()
  target_precompile_headers(${target} PRIVATE ${CORVETAIL_PCH_COMMON} ${ARGN})
endfunction()
