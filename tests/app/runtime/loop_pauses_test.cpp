/*
 * Checks how a text of comma-separated name=seconds entries is parsed into named pauses, and that
 * a loop nobody named keeps the pause its caller passes in.
 */
#include "app/runtime/loop_pauses.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace corvetail::app {
namespace {

using std::chrono::seconds;

TEST(LoopPauses, EntriesNameTheirPausesInWholeSeconds) {
  // The text holds spaces around a name and a value, an empty entry between two commas and a
  // trailing comma; none of them adds a pause or fails the parse.
  auto pauses = loop_pauses_from_text(" nerve_outbox.pause = 5 ,, nerve_outbox.first=0,pchat.contacts_first=86400,");
  ASSERT_TRUE(pauses) << pauses.error().message;
  EXPECT_EQ(*pauses, (LoopPauses{{"nerve_outbox.pause", seconds(5)}, {"nerve_outbox.first", seconds(0)},
                                 {"pchat.contacts_first", seconds(86'400)}}));
  auto none = loop_pauses_from_text("");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(LoopPauses, AMalformedEntryFailsTheWholeText) {
  // 86401 is one past the 86400 accepted above, and the last text fails only because it names one
  // pause twice.
  const std::vector<const char*> texts = {
      "pchat.inbox_poll",        "=5",  "pchat.inbox_poll=",      "pchat.inbox_poll=5s", "pchat.inbox_poll=-1",
      "pchat.inbox_poll=86401",  "pchat.inbox_poll=1.5", "pchat.inbox_poll=5,pchat.inbox_poll=6",
  };
  for (const char* text : texts) EXPECT_FALSE(loop_pauses_from_text(text)) << text;
}

TEST(LoopPauses, AnUnnamedPauseIsTheProductsOwn) {
  // No test binary sets the variable: every loop keeps its own pause.
  EXPECT_EQ(loop_pause("nerve_outbox.pause", seconds(60)), seconds(60));
}

}  // namespace
}  // namespace corvetail::app
