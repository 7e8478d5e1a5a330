/*
 * Writes the version check as one flat JSON object; empty texts are written too, so the set of
 * keys stays the same.
 */
#include "app/records/version_check.hpp"

namespace corvetail::app {

void write_value(JsonWriter& writer, const VersionCheck& check) {
  writer.begin_object();
  writer.member("current", check.current);
  writer.member("latest", check.latest);
  writer.member("telegram_url", check.telegram_url);
  writer.member("update_available", check.update_available);
  writer.member("checked", check.checked);
  writer.end_object();
}

}  // namespace corvetail::app
