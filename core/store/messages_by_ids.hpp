#pragma once
// The statement that reads given messages of a group in one go: the history listings' row
// filter, then an IN list of the ids. Callers pass at most 500 ids per query.
#include <string>
#include <string_view>
#include <vector>

#include "core/store/message_conditions.hpp"

namespace corvetail::core {

struct MessagesByIdsQuery {
  std::string sql;              // selects kMessageColumns, rows for read_message_row
  std::vector<SqlParam> params; // the filter's, then the ids as text, in their order
};

/// Builds the statement; the caller prepares it on a read connection and binds `params` with
/// bind_sql_params. Ids the filter leaves out (too long, of another group, outside `senders`)
/// simply give no row.
MessagesByIdsQuery build_messages_by_ids_query(std::string_view group_id, const HistoryScope& senders,
                                               const std::vector<std::string>& ids);

}  // namespace corvetail::core
