#include "app/commands/roles/lethe_config_record.hpp"

namespace corvetail::app {

void write_value(JsonWriter& writer, const LetheSettings& settings) {
  writer.begin_object();
  writer.member("enabled", settings.enabled);
  writer.member("capacity_gb", settings.capacity_gb);
  writer.member("shard_prefixes", settings.shard_prefixes);
  writer.member("shard_bits", settings.shard_bits);
  writer.member("updated_at", settings.updated_at);
  writer.end_object();
}

}  // namespace corvetail::app
