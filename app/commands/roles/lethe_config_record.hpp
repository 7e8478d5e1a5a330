#pragma once
// The Lethe role's running settings as the interface receives them (`get_lethe_config_cmd`).
#include "app/records/json_writer.hpp"
#include "app/state/network/lethe_cells.hpp"

namespace corvetail::app {

/// {"enabled", "capacity_gb", "shard_prefixes", "shard_bits", "updated_at"} in that order.
void write_value(JsonWriter& writer, const LetheSettings& settings);

}  // namespace corvetail::app
