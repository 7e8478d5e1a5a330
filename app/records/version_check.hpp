#pragma once
// The answer of `check_latest_version`: the running build, the latest build a Nerve node
// reports with its support link, and whether the two differ.
#include <string>

#include "app/records/json_writer.hpp"

namespace corvetail::app {

struct VersionCheck {
  std::string current;
  std::string latest;        // empty when no node answered
  std::string telegram_url;  // the node's support link; empty when none
  bool update_available = false;
  bool checked = false;      // a node answered with a usable latest build
};

void write_value(JsonWriter& writer, const VersionCheck& check);

}  // namespace corvetail::app
