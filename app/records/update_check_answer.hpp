#pragma once
// The answer of the update check the interface asks for.
#include <string>

#include "app/records/json_writer.hpp"

namespace corvetail::app {

struct UpdateCheckAnswer {
  bool available = false;  // a newer version is offered
  std::string version;     // the version the check found
};

/// {"available":…,"version":…}
void write_value(JsonWriter& writer, const UpdateCheckAnswer& answer);

/// The answer text of `android_update_check`.
std::string android_update_check_json(const UpdateCheckAnswer& answer);

}  // namespace corvetail::app
