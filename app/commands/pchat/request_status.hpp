#pragma once
// How the request commands answer what asking someone for a chat came to.
#include "app/pchat/requests/request_outcome.hpp"
#include "app/records/pchat_records.hpp"

namespace corvetail::app {

/// "sent", "existing" or "unavailable", the chat id, and the reason word of an unavailable
/// outcome ("no_contact", "not_accepting", "no_inbox_nodes", "blocked", "self"; else empty).
PchatRequestStatus request_status_record(const pchat::RequestOutcome& outcome);

}  // namespace corvetail::app
