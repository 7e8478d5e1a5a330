#include "core/crypto/safety_number.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <string_view>

#include "core/crypto/sha256.hpp"
#include "p2p/util/byte_order.hpp"

namespace corvetail::core {
namespace {

constexpr std::string_view kSafetyTag = "pchat/v1/safety";
const Bytes kSeparator{0};

}  // namespace

SafetyNumber safety_number(ByteView first, ByteView second) {
  // Unsigned byte order, a prefix before its extensions, so both sides hash the same pair.
  if (std::ranges::lexicographical_compare(second, first)) std::swap(first, second);
  const Sha256Digest digest =
      Sha256().update(as_bytes(kSafetyTag)).update(kSeparator).update(first).update(kSeparator).update(second).finish();

  SafetyNumber groups;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    const std::uint32_t word = load_be32(digest.data() + 4 * i);
    groups[i] = fmt::format("{:05}", word % 100'000);
  }
  return groups;
}

}  // namespace corvetail::core
