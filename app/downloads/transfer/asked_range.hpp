#pragma once
// The bytes one request asks for: [offset, offset + length) of the object.
#include <cstdint>

namespace corvetail::app::downloads {

struct AskedRange {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  std::uint64_t end() const { return offset + length; }
  bool operator==(const AskedRange&) const = default;
};

}  // namespace corvetail::app::downloads
