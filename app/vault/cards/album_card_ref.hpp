#pragma once
// An album card named by its conversation and its message, as the parts that hand cards to one
// another pass them.
#include <string>

namespace corvetail::app {

struct AlbumCardRef {
  std::string group_id;
  std::string message_id;
  bool operator==(const AlbumCardRef&) const = default;
};

}  // namespace corvetail::app
