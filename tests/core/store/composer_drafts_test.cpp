// The composers' drafts on a real store: one per conversation, replaced and emptied; taken only
// for a conversation that can be written in; gone with the conversation whichever road removes
// or blocks it, and all of them at once; and the words of a draft taken away, by any of these
// roads, gone from the bytes of the database file and of its log.
#include "core/store/composer_drafts.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string_view>

#include "core/store/groups.hpp"
#include "core/store/groups_purge.hpp"
#include "core/store/pchat_direct_chats.hpp"
#include "core/store/sqlite/wal_checkpointer.hpp"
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

std::string bytes_of(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

/// How many times the file's bytes hold `words`: the log may hold a page's image once a commit.
std::size_t times_in(const std::filesystem::path& file, std::string_view words) {
  const auto bytes = bytes_of(file);
  std::size_t times = 0;
  for (auto at = bytes.find(words); at != std::string::npos; at = bytes.find(words, at + words.size())) ++times;
  return times;
}

// Each draft's words have reached the database file (a checkpoint ran since they were typed) and
// the log still holds the page they were written in, as after a while of use. Once the store's
// checkpointer has done what was asked of it, neither file holds them, whichever road took the
// draft away: typed over, emptied, all at once, or with its conversation. Each road has a
// conversation of its own, whose first draft these words are.
TEST_F(ComposerDraftsTest, TheWordsOfADraftTakenAwayLeaveTheFiles) {
  enum class Kind { Group, Chat };
  // Later than any text `keep` types.
  static constexpr std::int64_t kTypedLater = 1'800'000'000'000;
  const struct {
    const char* road;
    Kind kind;
    const char* words;
    const char* after;  // the conversation's draft afterwards
    std::function<void(SqliteStore&, const char*)> take_away;
  } roads[] = {
      {"typed over", Kind::Group, "la clave del portal es 4711", "la clave del portal ya no sirve",
       [](SqliteStore& store, const char* id) { ASSERT_TRUE(set_composer_draft(store, id, "la clave del portal ya no sirve", kTypedLater)); }},
      {"emptied", Kind::Group, "no se lo digas a Beto", "",
       [](SqliteStore& store, const char* id) { ASSERT_TRUE(set_composer_draft(store, id, "", kTypedLater)); }},
      {"every draft at once", Kind::Group, "mi número nuevo es 600123456", "",
       [](SqliteStore& store, const char*) { ASSERT_TRUE(delete_all_composer_drafts(store)); }},
      {"the group left", Kind::Group, "me voy del grupo porque Luis", "",
       [](SqliteStore& store, const char* id) { ASSERT_TRUE(delete_group_row(store, id)); }},
      {"the group deleted", Kind::Group, "el regalo sorpresa es una bici", "",
       [](SqliteStore& store, const char* id) { ASSERT_TRUE(purge_group(store, id)); }},
      {"the chat blocked", Kind::Chat, "te debo los 50 euros", "",
       [](SqliteStore& store, const char* id) { ASSERT_TRUE(set_direct_chat_state(store, id, kDirectChatBlocked)); }},
  };
  const auto database = database_path();
  const auto log = std::filesystem::path(database.string() + "-wal");
  for (const auto& [road, kind, words, after, take_away] : roads) {
    SCOPED_TRACE(road);
    if (kind == Kind::Group) group(road);
    if (kind == Kind::Chat) chat(road, kDirectChatActive);
    ASSERT_TRUE(keep(road, words));
    exec("PRAGMA wal_checkpoint(PASSIVE)");
    ASSERT_GT(times_in(database, words), 0u) << "the words never reached the database file";
    ASSERT_GT(times_in(log, words), 0u) << "the log never held the words";
    take_away(store(), road);
    ASSERT_TRUE(store().checkpointer().wait_until_idle(std::chrono::seconds(10)));
    EXPECT_EQ(times_in(database, words), 0u) << "times the database file still holds the words";
    EXPECT_EQ(times_in(log, words), 0u) << "times the log still holds the words";
    EXPECT_EQ(draft(road), after) << "what the person typed last stays";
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
