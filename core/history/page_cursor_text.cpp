/*
 * Renders a ladder's position as text, for example "Page { after: 120, window: 3 }", or "Done"
 * once its round is over.
 */
#include "core/history/page_cursor_text.hpp"

namespace corvetail::core {

std::string page_cursor_text(const HistoryLadder& ladder) {
  if (history_round_done(ladder)) return "Done";
  return "Page { after: " + std::to_string(ladder.after) + ", window: " + std::to_string(ladder.windows) + " }";
}

}  // namespace corvetail::core
