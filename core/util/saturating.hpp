#pragma once
// Sums of sizes and counts that stop at the largest value instead of wrapping: a peer's
// announced size added to what is kept must never come out small.
#include <cstdint>
#include <limits>

namespace corvetail::core {

inline std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

}  // namespace corvetail::core
