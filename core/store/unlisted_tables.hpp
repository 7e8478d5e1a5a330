#pragma once
// The account split refuses a database holding a table it has no rule for; this names those tables.
#include <string>
#include <vector>

namespace corvetail::core {

/// The names that are neither SQLite's own ("sqlite_…") nor one of the tables the split knows,
/// in the given order.
std::vector<std::string> find_unlisted_tables(const std::vector<std::string>& table_names);

}  // namespace corvetail::core
