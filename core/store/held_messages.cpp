/*
 * Looks the ids up slice by slice, gathers the hits in a set, and then walks the input once to
 * turn the set into flags. As the flags follow the input and not the rows, order and duplicates
 * are kept, and an empty list gives an empty result.
 */
#include "core/store/held_messages.hpp"

#include <algorithm>
#include <unordered_set>

#include "core/store/id_list_statements.hpp"

namespace corvetail::core {
namespace {

// Ids per IN list, well below SQLite's bound on parameters.
constexpr std::size_t kHeldIdsPerStatement = 500;

}  // namespace

Result<std::vector<bool>> held_message_ids(SqliteStore& store, std::string_view group_id,
                                           const std::vector<std::string>& ids) {
  std::unordered_set<std::string> found;
  auto reader = store.acquire_read_connection();
  for (std::size_t at = 0; at < ids.size(); at += kHeldIdsPerStatement) {
    // With 1200 ids the slices start at 0, 500 and 1000, and std::min ends the last one at 1200
    // instead of past the end.
    const std::vector<std::string> slice(
        ids.begin() + static_cast<std::ptrdiff_t>(at),
        ids.begin() + static_cast<std::ptrdiff_t>(std::min(ids.size(), at + kHeldIdsPerStatement)));
    // Parameter 1 is the group id, so the ids are numbered from 2: three ids give "?2, ?3, ?4".
    auto statement = prepare_with_ids(
        *reader, "SELECT id FROM messages WHERE group_id = ?1 AND id IN (" + numbered_placeholders(2, slice.size()) + ")",
        slice, 2);
    if (!statement) return tl::unexpected(statement.error());
    if (auto bound = statement->bind(1, group_id); !bound) return tl::unexpected(bound.error());
    auto rows = statement->query_rows([](const Statement& row) { return row.column_text(0); });
    if (!rows) return tl::unexpected(rows.error());
    found.insert(std::make_move_iterator(rows->begin()), std::make_move_iterator(rows->end()));
  }
  std::vector<bool> held;
  held.reserve(ids.size());
  for (const auto& id : ids) held.push_back(found.contains(id));
  return held;
}

}  // namespace corvetail::core
