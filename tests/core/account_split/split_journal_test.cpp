/*
 * Checks the journal that records a split's progress as JSON in the .separando folder.
 * write_split_journal and read_split_journal must round-trip a SplitJournal, journal_text fixes
 * the exact text, and cleanup_split_workdir removes the work folder together with the journal.
 * Reading has three outcomes that callers must keep apart: a journal, an empty optional when there
 * is none, and an error when the text is damaged.
 */
#include "core/account_split/split_journal.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/core/platform/temp_folder.hpp"

namespace corvetail::core {
namespace {

class SplitJournalTest : public ::testing::Test {
 protected:
  corvetail::testing::TempFolder home;
  // Built from home, so it must stay declared after it: members are initialized in declaration
  // order.
  std::filesystem::path folder = home / "mixed";

  // write_raw does not create folders, and its stream would fail silently without this one.
  void SetUp() override { std::filesystem::create_directories(folder / ".separando"); }

  // Bypasses the journal writer, so tests can store text that it would not produce.
  void write_raw(const std::string& text) { std::ofstream(folder / ".separando" / "diario.json") << text; }

  // Sets both optional members and one move, with different identity sources for the keeper and
  // the move, so the round trip would reveal a dropped or swapped value.
  static SplitJournal sample() {
    SplitJournal journal;
    journal.phase = SplitPhase::Committing;
    journal.stamp = "20240102-030405";
    journal.folder = "/data/root";
    journal.keeper_peer = "12D3KooWkeeper";
    journal.keeper_identity = IdentitySource::Previous;
    journal.in_use_peer = "12D3KooWinuse";
    journal.in_use_leaves = true;
    journal.activate = "/data/root/accounts/x";
    journal.moves.push_back({"0024ab", "12D3KooWinuse", "/data/root/.separando/x", "/data/root/accounts/x", false,
                             IdentitySource::Folder});
    return journal;
  }
};

TEST_F(SplitJournalTest, WrittenJournalReadsBackEqualAndLeavesNoTemporaryFile) {
  ASSERT_TRUE(write_split_journal(folder, sample()));
  auto read = read_split_journal(folder);
  ASSERT_TRUE(read) << read.error().message;
  ASSERT_TRUE(*read);
  // Compares whole journals, so a new member is covered only if operator== includes it and
  // sample() gives it a value other than its default.
  EXPECT_EQ(**read, sample());
  EXPECT_FALSE(std::filesystem::exists(folder / ".separando" / "diario.json.tmp"));
}

TEST_F(SplitJournalTest, TextIsPrettyPrintedInTheFixedMemberOrder) {
  SplitJournal journal = sample();
  // With the moves cleared and activate unset, the text shows the empty forms: [] and an explicit
  // null. The member order and the two-space indent are part of the expectation, and no newline
  // follows the closing brace.
  journal.moves.clear();
  journal.activate.reset();
  EXPECT_EQ(*journal_text(journal),
            "{\n"
            "  \"phase\": \"Committing\",\n"
            "  \"stamp\": \"20240102-030405\",\n"
            "  \"folder\": \"/data/root\",\n"
            "  \"keeper_peer\": \"12D3KooWkeeper\",\n"
            "  \"keeper_identity\": \"Previous\",\n"
            "  \"in_use_peer\": \"12D3KooWinuse\",\n"
            "  \"in_use_leaves\": true,\n"
            "  \"activate\": null,\n"
            "  \"moves\": []\n"
            "}");
}

TEST_F(SplitJournalTest, OptionalKeysMayBeMissingAndUnknownKeysAreDropped) {
  // in_use_peer and activate are absent and must read as unset. The spaces after the closing brace
  // are accepted, unlike the stray x in the damaged journals below. The key extra is ignored on
  // reading and so vanishes when the journal is written again.
  write_raw(R"({"phase":"Preparing","stamp":"s","folder":"f","keeper_peer":"k","keeper_identity":"Waiting",
                "in_use_leaves":false,"moves":[],"extra":1}  )");
  auto read = read_split_journal(folder);
  ASSERT_TRUE(read && *read);
  EXPECT_FALSE((*read)->in_use_peer);
  EXPECT_FALSE((*read)->activate);
  EXPECT_EQ((*read)->phase, SplitPhase::Preparing);
  EXPECT_EQ(journal_text(**read)->find("extra"), std::string::npos);
}

TEST_F(SplitJournalTest, DamagedJournalsAreUnreadable) {
  // Each of the first five texts has one fault: no moves, an unknown phase name, a move lacking
  // members, a string where a boolean belongs, and text after the object. The last is cut off in
  // the middle of a value, as an interrupted write could leave it.
  const char* damaged[] = {
      R"({"phase":"Preparing","stamp":"s","folder":"f","keeper_peer":"k","keeper_identity":"Waiting","in_use_leaves":false})",
      R"({"phase":"Done","stamp":"s","folder":"f","keeper_peer":"k","keeper_identity":"Waiting","in_use_leaves":false,"moves":[]})",
      R"({"phase":"Preparing","stamp":"s","folder":"f","keeper_peer":"k","keeper_identity":"Waiting","in_use_leaves":false,"moves":[{"account":"a"}]})",
      R"({"phase":"Preparing","stamp":"s","folder":"f","keeper_peer":"k","keeper_identity":"Waiting","in_use_leaves":"no","moves":[]})",
      R"({"phase":"Preparing","stamp":"s","folder":"f","keeper_peer":"k","keeper_identity":"Waiting","in_use_leaves":false,"moves":[]} x)",
      R"({"phase":"Prep)",
  };
  for (const char* text : damaged) {
    write_raw(text);
    auto read = read_split_journal(folder);
    ASSERT_FALSE(read) << text;
    EXPECT_TRUE(read.error().message.starts_with("diario de la separación ilegible")) << read.error().message;
  }
}

TEST_F(SplitJournalTest, NoWorkFolderMeansNoJournalAndRemovingItTwiceIsQuiet) {
  // SetUp made the folder, so this call has something to remove; the one at the end finds nothing
  // and must not throw.
  cleanup_split_workdir(folder);
  EXPECT_FALSE(std::filesystem::exists(folder / ".separando"));
  auto read = read_split_journal(folder);
  ASSERT_TRUE(read);
  // No journal is a success holding nothing, so a caller can tell that no split is pending from a
  // journal it cannot read.
  EXPECT_FALSE(*read);
  cleanup_split_workdir(folder);
}

}  // namespace
}  // namespace corvetail::core
