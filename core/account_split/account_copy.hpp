#pragma once
// One per-account copy of a mixed database: exactly the rows the classification gives one
// account, with the mixed database's full schema. The default account's copy is the compact
// copy of the whole database minus what belongs to others only; every other copy starts empty
// and receives its account's rows. The mixed database is never written.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/account_split/split_model.hpp"
#include "core/store/sqlite/statement.hpp"
#include "p2p/util/result.hpp"

namespace corvetail::core {

using TableCounts = std::vector<std::pair<std::string, std::int64_t>>;

/// The row condition of a table kind with `alias` naming its rows; nothing for kinds without one.
std::optional<std::string> selection_predicate(const TableTreatment& table, std::string_view alias);

/// The ids of `map` that go into the selection of the copy of account `index`: those whose
/// effective mask holds the account's bit, or, for the default account, those whose does not.
template <class Map>
std::vector<typename Map::key_type> selected_ids(const SplitClassification& split, const Map& map, std::size_t index) {
  std::vector<typename Map::key_type> ids;
  const bool is_default = index == split.default_account;
  for (const auto& [id, mask] : map) {
    const bool owns = (effective_mask(split, mask) & account_bit(index)) != 0;
    if (owns != is_default) ids.push_back(id);
  }
  return ids;
}

/// Inserts each id as text into temp.`table` (id); stops at the first error.
Result<void> fill_selection_table(Connection& connection, std::string_view table, const std::vector<std::string>& ids);

/// Builds the copy of account `index` at `target` (replacing what is there), checks its
/// integrity and leaves it in WAL mode. The row count of each table, ascending by name.
Result<TableCounts> make_account_copy(const std::filesystem::path& source, const std::filesystem::path& target,
                                      const SplitClassification& split, std::size_t index);

}  // namespace corvetail::core
