// An init segment about to be served, from any holder: the avcC repair never writes outside the
// buffer, keeps its length, touches at most the profile, compatibility and level bytes of the
// first avcC, and a second pass changes nothing more.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/media_server/segments/avcc_repair.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvetail;
  const Bytes original(data, data + size);
  Bytes repaired = original;
  const bool changed = app::repair_avcc(repaired);
  if (repaired.size() != original.size()) std::abort();
  if (!changed && repaired != original) std::abort();
  static constexpr std::string_view kType = "avcC";
  const auto first = std::search(original.begin(), original.end(), kType.begin(), kType.end());
  const auto p = static_cast<std::size_t>(first - original.begin());
  for (std::size_t i = 0; i < size; ++i) {
    const bool allowed = first != original.end() && (i == p + 5 || i == p + 6 || i == p + 7);
    if (!allowed && repaired[i] != original[i]) std::abort();
  }
  Bytes again = repaired;
  app::repair_avcc(again);
  if (again != repaired) std::abort();
  return 0;
}
