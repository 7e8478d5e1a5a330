/*
 * Writes the update answer as compact JSON; the ordered type keeps insertion order, and an
 * exception from the writer becomes a failed result.
 */
#include "app/update_check_answer.hpp"

#include <nlohmann/json.hpp>

namespace corvetail::app {

Result<std::string> android_update_check_json(const UpdateCheckAnswer& answer) {
  nlohmann::ordered_json record;
  record["available"] = answer.available;
  record["version"] = answer.version;
  try {
    return record.dump();
  } catch (const nlohmann::json::exception& error) {
    return fail(error.what());
  }
}

}  // namespace corvetail::app
