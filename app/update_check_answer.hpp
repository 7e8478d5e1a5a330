#pragma once
// The answer of the update check that the interface receives: {"available":…,"version":"…"},
// compact, those two members in that order.
#include <string>

#include "p2p/util/result.hpp"

namespace corvetail::app {

struct UpdateCheckAnswer {
  bool available = false;
  std::string version;
};

/// Fails only when the JSON writer does (a version that is not valid UTF-8).
Result<std::string> android_update_check_json(const UpdateCheckAnswer& answer);

}  // namespace corvetail::app
