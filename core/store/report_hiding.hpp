#pragma once
// When the reports a node holds on a message hide it. Each node decides by its own weighted sum
// of the message's reports, never by a sum another node claims; a text with a link or a phone
// number is hidden by a lighter weight, since that is what spam carries.
#include <string_view>

#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::core {

/// "http://" or "https://" anywhere in the text, or more than six decimal digits.
bool looks_like_link_or_phone(std::string_view text);

/// 1.0 for a text that looks like a link or a phone number, 3.0 otherwise.
double hiding_threshold(std::string_view message_text);

/// This node's weight of reports on one message and whether it hides the message.
struct LocalReportWeight {
  double sum = 0.0;
  bool hides = false;
};

/// Never fails: an unreadable sum counts as 0.0, an absent or unreadable message as empty text.
LocalReportWeight weigh_local_reports(SqliteStore& store, std::string_view group_id, std::string_view message_id);

}  // namespace corvetail::core
