// Gathering loose fragments of a fixture media folder into "_fragments", over a real store.
#include "app/commands/storage/fragment_consolidation.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "core/store/media_index.hpp"
#include "core/store/messages_insert.hpp"
#include "core/store/settings.hpp"
#include "tests/core/platform/temp_folder.hpp"
#include "tests/core/store/store_fixture.hpp"

namespace corvetail::app {
namespace {

namespace fs = std::filesystem;

// An output stream does not create missing folders, so the parents are made first. The stream is a
// temporary, closed at the end of its statement, so the text is on disk before the next step reads
// it.
void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

/// Every regular file under `root`, by its path relative to it, with its text.
std::map<std::string, std::string> consolidation_tree(const fs::path& root) {
  // A map sorts by path, so two trees compare equal whatever order the directory iterator gives.
  // Empty folders leave no trace in it.
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    // generic_string writes "/" between components on any platform, which is how the expected keys
    // are spelled.
    files[fs::relative(entry.path(), root).generic_string()] = text.str();
  }
  return files;
}

// Builds a 64-character name, the length of a SHA-256 in hex, from one repeated character. It is
// not the digest of the file's text, so these tests depend on names and not on contents.
std::string cid(char c) { return std::string(64, c); }

class FragmentConsolidationTest : public ::testing::Test {
 protected:
  // GoogleTest's ASSERT macros return from the function and cannot be used in a constructor, hence
  // EXPECT here.
  FragmentConsolidationTest() {
    auto opened = core::open_store(account / "db");
    EXPECT_TRUE(opened);
    store = *opened;
  }

  /// A message whose media is `media_cid` and whose thumbnail is `thumb_cid`.
  void message_using(const std::string& id, const std::string& media_cid, const std::string& thumb_cid) {
    auto message = core::testing::text_message("g", id, 1, 10);
    message.media_cid = media_cid;
    message.thumb_cid = thumb_cid;
    ASSERT_TRUE(core::insert_message(*store, message));
  }

  // Members are built in this order and destroyed in reverse: media needs account, and the store
  // is let go before the folder that holds its database.
  corvetail::testing::TempFolder account;
  fs::path media = account / "media";
  core::SqliteStorePtr store;
};

TEST_F(FragmentConsolidationTest, LooseFragmentsOfTheFolderAndItsSubFoldersAreGatheredOnce) {
  // This message puts a and t in use; the other ids below belong to no message and count as loose.
  message_using("m1", cid('a'), cid('t'));
  const std::string group = "Viaje_g";
  write_text(media / cid('a'), "foto usada");
  write_text(media / cid('e'), "suelto arriba");
  write_text(media / ".corvetail-storage.json", "{}");
  // A download under way is neither moved nor counted as skipped.
  write_text(media / (cid('f') + ".part"), "a medias");
  write_text(media / group / cid('t'), "miniatura usada");
  write_text(media / "sin_grupo" / cid('b'), "trozo");
  write_text(media / "sin_grupo" / (cid('b') + ".mime"), "image/jpeg");
  // The gathered folder already has c. The copy in the group folder goes away together with its
  // side file, the text "ya reunido" is kept, and no c.mime appears in "_fragments".
  write_text(media / group / cid('c'), "copia de más");
  write_text(media / group / (cid('c') + ".mime"), "video/mp4");
  write_text(media / "_fragments" / cid('c'), "ya reunido");
  // A side file without its content is gathered too, but it does not add to moved, which stays at
  // 2 for b and e.
  write_text(media / group / (cid('d') + ".mime"), "huérfano");
  write_text(media / group / "notas.txt", "otra cosa");
  // The search goes one folder deep, so this file is neither moved nor counted.
  write_text(media / group / "hondo" / cid('9'), "dos niveles abajo");

  auto summary = consolidate_fragment_files(*store, account.path());
  ASSERT_TRUE(summary) << summary.error();
  EXPECT_EQ(summary->moved, 2u) << "b from sin_grupo, e from the top";
  EXPECT_EQ(summary->skipped, 3u) << "the used thumbnail, the copy already gathered, notas.txt";
  EXPECT_EQ(summary->errors, 0u);
  const std::map<std::string, std::string> expected = {
      {cid('a'), "foto usada"},
      {".corvetail-storage.json", "{}"},
      {cid('f') + ".part", "a medias"},
      {group + "/" + cid('t'), "miniatura usada"},
      {group + "/notas.txt", "otra cosa"},
      {group + "/hondo/" + cid('9'), "dos niveles abajo"},
      {"_fragments/" + cid('b'), "trozo"},
      {"_fragments/" + cid('b') + ".mime", "image/jpeg"},
      {"_fragments/" + cid('c'), "ya reunido"},
      {"_fragments/" + cid('d') + ".mime", "huérfano"},
      {"_fragments/" + cid('e'), "suelto arriba"},
  };
  EXPECT_EQ(consolidation_tree(media), expected);
  // Each moved file also gets a path in the media index, relative to the media folder, so that it
  // can still be found by its id.
  EXPECT_EQ(*core::get_media_path(*store, cid('b')), "_fragments/" + cid('b'));
  EXPECT_EQ(*core::get_media_path(*store, cid('e')), "_fragments/" + cid('e'));

  summary = consolidate_fragment_files(*store, account.path());
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->moved, 0u) << "a second run gathers nothing";
  EXPECT_EQ(consolidation_tree(media), expected);
}

TEST_F(FragmentConsolidationTest, WithoutMessagesEveryContentIdFileIsLooseInTheChosenFolder) {
  // Nothing has been inserted as a message here, so no id is in use, and a and b are both gathered
  // whether they lie at the top or in a sub-folder.
  const auto chosen = account / "elegida";
  ASSERT_TRUE(core::set_config(*store, "media:custom_path", chosen.string()));
  write_text(chosen / cid('a'), "uno");
  write_text(chosen / "grupo" / cid('b'), "dos");
  write_text(media / cid('c'), "en la carpeta de siempre");

  auto summary = consolidate_fragment_files(*store, account.path());
  ASSERT_TRUE(summary) << summary.error();
  EXPECT_EQ(summary->moved, 2u);
  EXPECT_EQ(consolidation_tree(chosen), (std::map<std::string, std::string>{{"_fragments/" + cid('a'), "uno"},
                                                              {"_fragments/" + cid('b'), "dos"}}));
  EXPECT_EQ(consolidation_tree(media).size(), 1u) << "the default folder is not the media folder now";
}

TEST_F(FragmentConsolidationTest, AFolderThatCannotHoldFragmentsFailsBeforeAnythingMoves) {
  // A regular file holds the name the folder needs, so creating the folder fails.
  write_text(media / "_fragments", "un fichero donde iría la carpeta");
  write_text(media / cid('a'), "suelto");
  auto summary = consolidate_fragment_files(*store, account.path());
  ASSERT_FALSE(summary);
  EXPECT_TRUE(summary.error().starts_with("Cannot create _fragments: ")) << summary.error();
  // Two files remain, the one in the way and the loose one: the folder is made before the first
  // move, so a failure there leaves the media as it was.
  EXPECT_EQ(consolidation_tree(media).size(), 2u);
}

}  // namespace
}  // namespace corvetail::app
