#pragma once
// A NodeItem's object form, {"u":node,"a":inbox address,"i":item id}, as a JSON value: read
// where a stored list holds it, alone or inside a larger object of its own (node_item.hpp has
// the lists themselves).
#include <nlohmann/json_fwd.hpp>

#include <optional>

#include "core/records/node_item.hpp"

namespace corvetail::core {

/// The item of an object with the three string members (other members skipped); none for
/// anything else. Whether a member was named twice is for the caller's parser to tell.
std::optional<NodeItem> node_item_of_object(const nlohmann::json& value);

}  // namespace corvetail::core
