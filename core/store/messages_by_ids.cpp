/*
 * Joins the shared history row filter with an id list into one SQL text and its parameter list,
 * which must agree in number and order.
 */
#include "core/store/messages_by_ids.hpp"

#include "core/store/id_list_statements.hpp"
#include "core/store/row_readers.hpp"

namespace corvetail::core {

MessagesByIdsQuery build_messages_by_ids_query(std::string_view group_id, const HistoryScope& senders,
                                               const std::vector<std::string>& ids) {
  auto filter = history_row_filter(group_id, senders, /*bypass_index=*/true);
  // The ids continue the filter's numbering: after three filter parameters the first id is ?4. The
  // count is taken here because the filter's parameters are moved away below.
  const int first_id = static_cast<int>(filter.params.size()) + 1;
  MessagesByIdsQuery query;
  query.sql = "SELECT " + std::string(kMessageColumns) + " FROM messages WHERE " + filter.where + " AND id IN (" +
              numbered_placeholders(first_id, ids.size()) + ")";
  query.params = std::move(filter.params);
  query.params.insert(query.params.end(), ids.begin(), ids.end());
  return query;
}

}  // namespace corvetail::core
