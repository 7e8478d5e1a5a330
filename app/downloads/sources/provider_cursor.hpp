#pragma once
// Where a reader stands in one object's provider list of the source hub: the entry it read
// (its id; a replaced entry is read again from its start) and how many providers it has taken.
#include <cstdint>

namespace corvetail::app::downloads {

struct ProviderCursor {
  std::uint64_t id = 0;
  std::uint64_t seen = 0;
  bool operator==(const ProviderCursor&) const = default;
};

}  // namespace corvetail::app::downloads
