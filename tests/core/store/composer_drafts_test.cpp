// The composers' drafts on a real store: one per conversation, replaced and emptied; taken only
// for a conversation that can be written in; gone with the conversation whichever road removes
// or blocks it, and all of them at once.
#include "core/store/composer_drafts.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "core/store/groups.hpp"
#include "core/store/groups_purge.hpp"
#include "core/store/pchat_direct_chats.hpp"
#include "tests/core/store/store_fixture.hpp"

namespace corvetail::core::testing {
namespace {

class ComposerDraftsTest : public StoreTest {
 protected:
  void group(const std::string& id) {
    Group row;
    row.id = id;
    ASSERT_TRUE(upsert_group(store(), row));
  }
  void chat(const std::string& id, std::int64_t state) {
    DirectChatRow row;
    row.chat_id = id;
    row.peer = Bytes(38, 0x42);
    row.name = "Beto";
    row.state = state;
    ASSERT_TRUE(insert_direct_chat(store(), row));
  }
  std::string draft(std::string_view id) { return ok(get_composer_draft(store(), id)); }
  /// Each text typed after the one before, unless its time is given.
  bool keep(std::string_view id, std::string_view text, std::optional<std::int64_t> typed_at = std::nullopt) {
    return ok(set_composer_draft(store(), id, text, typed_at.value_or(typed_ += 1000)));
  }

  std::int64_t typed_ = 1'700'000'000'000;
};

TEST_F(ComposerDraftsTest, ADraftIsKeptReplacedAndEmptiedPerConversation) {
  group("g");
  group("h");
  EXPECT_EQ(draft("g"), "");
  EXPECT_TRUE(keep("g", "Borrador del grupo: traigo la tarta"));
  EXPECT_TRUE(keep("h", "otro"));
  EXPECT_EQ(draft("g"), "Borrador del grupo: traigo la tarta");
  EXPECT_TRUE(keep("g", "Borrador del grupo: traigo la tarta y velas"));
  EXPECT_EQ(draft("g"), "Borrador del grupo: traigo la tarta y velas");
  EXPECT_EQ(count_rows("composer_drafts"), 2);
  EXPECT_TRUE(keep("g", ""));
  EXPECT_EQ(draft("g"), "");
  EXPECT_EQ(draft("h"), "otro") << "the other conversation keeps its own";
  EXPECT_EQ(count_rows("composer_drafts"), 1) << "an emptied composer keeps no row";
  EXPECT_TRUE(keep("nunca", "")) << "emptying what was never kept is no error";
}

// Texts come in any order: a page that kept what was typed while the program was off hands it
// over at its next load, after a window or another tab gave the program a later one.
TEST_F(ComposerDraftsTest, TheTextTypedLastStaysWhateverOrderTheyArriveIn) {
  const struct {
    const char* what;
    std::int64_t held_at;
    std::string arriving;
    std::int64_t arriving_at;
    std::string stays;
  } cases[] = {
      {"a later text replaces the held one", 2000, "llego tarde", 3000, "llego tarde"},
      {"an earlier text leaves the held one", 3000, "llego tarde", 2000, "traigo la tarta"},
      {"one typed in the same millisecond replaces it", 3000, "llego tarde", 3000, "llego tarde"},
      {"an earlier emptied composer leaves the held one", 3000, "", 2000, "traigo la tarta"},
      {"a later emptied composer empties it", 3000, "", 4000, ""},
  };
  group("g");
  for (const auto& c : cases) {
    exec("DELETE FROM composer_drafts");
    ASSERT_TRUE(keep("g", "traigo la tarta", c.held_at));
    EXPECT_TRUE(keep("g", c.arriving, c.arriving_at)) << c.what << ": the conversation still takes drafts";
    EXPECT_EQ(draft("g"), c.stays) << c.what;
  }
  EXPECT_FALSE(keep("desconocido", "llego tarde", 1)) << "a conversation that takes none says so whatever the time";
}

TEST_F(ComposerDraftsTest, OnlyAConversationThatCanBeWrittenInTakesADraft) {
  group("grupo");
  chat("activo", kDirectChatActive);
  chat("esperando", kDirectChatWaiting);
  chat("bloqueado", kDirectChatBlocked);
  group("bloqueado");  // a blocked chat's group row beside it changes nothing
  const struct {
    const char* id;
    bool taken;
  } cases[] = {{"grupo", true}, {"activo", true}, {"esperando", true}, {"bloqueado", false}, {"desconocido", false}};
  for (const auto& expected : cases) {
    EXPECT_EQ(keep(expected.id, "mañana te cuento"), expected.taken) << expected.id;
    EXPECT_EQ(draft(expected.id), expected.taken ? "mañana te cuento" : "") << expected.id;
  }
}

TEST_F(ComposerDraftsTest, ADraftGoesWithItsConversationWhicheverRoadRemovesOrBlocksIt) {
  const auto blocked_record = [](SqliteStore& store) {
    DirectChatRow row;
    row.chat_id = "c";
    row.state = kDirectChatBlocked;
    ASSERT_TRUE(insert_direct_chat(store, row));
  };
  const struct {
    const char* road;
    const char* gone;
    std::function<void(SqliteStore&)> take_away;
  } roads[] = {
      {"the group left", "g", [](SqliteStore& store) { ASSERT_TRUE(delete_group_row(store, "g")); }},
      {"the group deleted", "g", [](SqliteStore& store) { ASSERT_TRUE(purge_group(store, "g")); }},
      {"the chat removed", "c", [](SqliteStore& store) { ASSERT_TRUE(purge_group(store, "c")); }},
      {"the chat blocked", "c", [](SqliteStore& store) { ASSERT_TRUE(set_direct_chat_state(store, "c", kDirectChatBlocked)); }},
      {"the chat's record arriving blocked", "c", blocked_record},
  };
  for (const auto& [road, gone, take_away] : roads) {
    SCOPED_TRACE(road);
    exec("DELETE FROM composer_drafts; DELETE FROM groups; DELETE FROM direct_chats");
    group("g");
    chat("c", kDirectChatActive);
    group("otro");
    ASSERT_TRUE(keep("g", "Borrador del grupo: traigo la tarta"));
    ASSERT_TRUE(keep("c", "Borrador del chat: mañana te cuento"));
    ASSERT_TRUE(keep("otro", "se queda"));
    take_away(store());
    EXPECT_EQ(count_rows("composer_drafts"), 2) << "only the conversation taken away loses its draft";
    EXPECT_EQ(draft("otro"), "se queda");
    EXPECT_EQ(draft(gone), "");
    EXPECT_FALSE(keep(gone, "tarde")) << "nor takes one later";
  }
}

TEST_F(ComposerDraftsTest, EveryDraftGoesAtOnce) {
  group("g");
  chat("c", kDirectChatActive);
  ASSERT_TRUE(keep("g", "uno"));
  ASSERT_TRUE(keep("c", "dos"));
  ok(delete_all_composer_drafts(store()));
  EXPECT_EQ(count_rows("composer_drafts"), 0);
}

}  // namespace
}  // namespace corvetail::core::testing
