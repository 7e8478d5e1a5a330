/*
 * Writes the update check's answer as a JSON object with both members present, and offers the same
 * object as text.
 */
#include "app/records/update_check_answer.hpp"

namespace corvetail::app {

void write_value(JsonWriter& writer, const UpdateCheckAnswer& answer) {
  writer.begin_object();
  writer.member("available", answer.available);
  writer.member("version", answer.version);
  writer.end_object();
}

std::string android_update_check_json(const UpdateCheckAnswer& answer) { return to_json(answer); }

}  // namespace corvetail::app
