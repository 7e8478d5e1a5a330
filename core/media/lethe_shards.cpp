#include "core/media/lethe_shards.hpp"

#include <fmt/format.h>

namespace corvetail::core {

Result<void> validate_shard_bits(std::uint8_t bits) {
  if (bits % 4 != 0) return fail(fmt::format("shard_bits must be a multiple of 4 (got {})", bits));
  if (bits > 12) return fail(fmt::format("shard_bits must be <= 12 (got {})", bits));
  return {};
}

}  // namespace corvetail::core
