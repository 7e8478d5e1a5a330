// What the account state learns of a withdrawn message, over a real store and replica.
#include "app/media_delete/retired_message_note.hpp"

#include <gtest/gtest.h>

#include "core/account_state/acct_values.hpp"
#include "tests/core/store/store_fixture.hpp"
#include "tests/p2p/core/log_capture.hpp"

namespace corvetail::app {
namespace {

// Notes withdrawn messages through note_retired_message and reads them back from an account
// replica over a real store. One test goes through a table of keys that are accepted or refused,
// the other makes the write itself fail. Each test reaches its replica through a slot built on
// first use, with a clock that stands still.
class RetiredMessageNote : public core::testing::StoreTest {
 protected:
  core::AccountReplicaSlot& replica() {
    if (!replica_) replica_.emplace(store(), [] { return std::int64_t{1'800'000'000}; });
    return *replica_;
  }

 private:
  std::optional<core::AccountReplicaSlot> replica_;
};

TEST_F(RetiredMessageNote, TheKeyNamesTheMessageAndItsValueTheMedia) {
  struct Case {
    const char* name;
    std::string group_id;
    std::string message_id;
    std::string media_cid;
    bool written;
  };
  // The prefix "msgdel/g/" takes 9 bytes, so this id has 247 and the whole key is exactly 256;
  // with the extra "x" it is 257 and nothing is written.
  const std::string longest_message(256 - std::string("msgdel/g/").size(), 'm');
  const std::vector<Case> cases = {
      {"a photo", "0123456789abcdef0123456789abcdef", "m1", "bafy-foto", true},
      {"a message without media", "g", "m2", "", true},
      {"a key of 256 bytes", "g", longest_message, "", true},
      {"a key of 257 bytes", "g", longest_message + "x", "", false},
      {"a space in the group id", "g 1", "m3", "", false},
      {"a byte outside ASCII", "g", "m\xc3\xa9", "", false},
  };
  for (const auto& c : cases) {
    note_retired_message(replica(), c.group_id, c.message_id, c.media_cid);
    const auto value = replica().value("msgdel/" + c.group_id + "/" + c.message_id);
    ASSERT_EQ(value.has_value(), c.written) << c.name;
    if (!value) continue;
    EXPECT_EQ(core::decode_message_deleted(*value), core::MessageDeletedV1{c.media_cid}) << c.name;
  }
}

TEST_F(RetiredMessageNote, AFailedWriteIsLoggedAndLeavesNothing) {
  // A TEMP trigger belongs to this connection and aborts each insert into acct_state, so the write
  // fails while the table can still be read.
  exec("CREATE TEMP TRIGGER no_acct BEFORE INSERT ON acct_state BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  p2p::testing::LogCapture log;
  note_retired_message(replica(), "g", "m", "");
  EXPECT_EQ(log.lines_with("[ACCT] no se pudo anotar un mensaje retirado").size(), 1u);
  replica().drop();
  EXPECT_FALSE(replica().value("msgdel/g/m"));
}

}  // namespace
}  // namespace corvetail::app
