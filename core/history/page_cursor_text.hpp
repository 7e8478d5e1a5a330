#pragma once
// The debug text of a history fill's page cursor, as log lines show it: "Done" once the fill has
// nothing left to ask, otherwise "Page { after: A, window: W }" with A the time the next page is
// asked after and W the window being paged (0 for the first).
#include <string>

#include "core/history/history_ladder.hpp"

namespace corvetail::core {

std::string page_cursor_text(const HistoryLadder& ladder);

}  // namespace corvetail::core
