// Every record that hands the page a name somebody else picked hands it clean, whatever the
// store kept: rows are stored as they were signed, and an earlier version stored names as typed.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "app/commands/groups/group_summary.hpp"
#include "app/commands/groups/invitation_answers.hpp"
#include "app/records/group_records.hpp"
#include "app/records/json_writer.hpp"
#include "app/records/message_info.hpp"
#include "app/records/reputation_records.hpp"

namespace corvetail::app {
namespace {

// An override that turns the page's sentence around, a newline, an isolate never closed and
// more characters than a name keeps.
const std::string kStranger = "\xE2\x80\xAE" "Bea\n\xE2\x81\xA7" + std::string(100, 'x');
const std::string kShown = "Bea" + std::string(61, 'x');

template <class Record>
std::string shown(const Record& record, const char* field) {
  return nlohmann::json::parse(to_json(record)).at(field).template get<std::string>();
}

TEST(ShownNames, EveryRecordCarryingAStrangersNameCleansIt) {
  MessageInfo message;
  message.sender_name = kStranger;
  EXPECT_EQ(shown(message, "sender_name"), kShown);

  PeerCard card;
  card.display_name = kStranger;
  EXPECT_EQ(shown(card, "display_name"), kShown);

  DirectoryGroup listed;
  listed.creator_name = kStranger;
  EXPECT_EQ(shown(listed, "creator_name"), kShown);

  GroupSummary summary;
  summary.creator_name = kStranger;
  summary.last_msg_sender = kStranger;
  EXPECT_EQ(shown(summary, "creator_name"), kShown);
  EXPECT_EQ(shown(summary, "last_msg_sender"), kShown);

  SavedInvitation invitation;
  invitation.row.creator = kStranger;
  EXPECT_EQ(shown(invitation, "creator"), kShown);
}

}  // namespace
}  // namespace corvetail::app
