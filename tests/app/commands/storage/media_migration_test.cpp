// Migrating a fixture media folder into a chosen folder and back, over a real store.
#include "app/commands/storage/media_migration.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "app/commands/storage/media_folder.hpp"
#include "core/crypto/sha256.hpp"
#include "core/media/object_names.hpp"
#include "core/store/groups.hpp"
#include "core/store/media_index.hpp"
#include "core/store/messages_insert.hpp"
#include "core/store/settings.hpp"
#include "p2p/util/hex.hpp"
#include "tests/core/platform/temp_folder.hpp"
#include "tests/core/store/store_fixture.hpp"

namespace corvetail::app {
namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string digest_of(const fs::path& path) {
  const auto text = read_text(path);
  return hex_encode(core::sha256(as_bytes(text)));
}

/// Every regular file under `root`, by its path relative to it, with its SHA-256.
std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) files[fs::relative(entry.path(), root).generic_string()] = digest_of(entry.path());
  }
  return files;
}

class MediaMigrationTest : public ::testing::Test {
 protected:
  MediaMigrationTest() {
    auto opened = core::open_store(account / "db");
    EXPECT_TRUE(opened);
    store = *opened;
    core::Group group;
    group.id = kGroup;
    group.name = "Viaje";
    EXPECT_TRUE(core::upsert_group(*store, group));
    auto message = core::testing::text_message(kGroup, "m1", 1, 10);
    message.media_cid = photo;
    EXPECT_TRUE(core::insert_message(*store, message));
  }

  void choose(const fs::path& folder) { ASSERT_TRUE(core::set_config(*store, "media:custom_path", folder.string())); }

  static constexpr const char* kGroup = "0123456789abcdef0123456789abcdef";
  corvetail::testing::TempFolder account;
  fs::path media = account / "media";
  fs::path chosen = account / "elegida";
  core::SqliteStorePtr store;
  std::string photo = std::string(64, 'a');
  std::string fragment = std::string(64, 'b');
  std::string clash = std::string(64, 'c');
};

TEST_F(MediaMigrationTest, EveryFileArrivesWholeWhereItBelongsAndTheIndexFollows) {
  write_text(media / photo, "foto");
  write_text(media / (photo + ".mime"), "image/jpeg");
  write_text(media / "old" / fragment, "trozo");
  write_text(media / "notes.txt", "nota de arriba");
  write_text(media / "old" / "notes.txt", "nota de old");
  write_text(media / "deep" / "deeper" / "x.bin", "no se visita");
  // A same-named object with other bytes already in the chosen folder: both stay.
  write_text(media / clash, "versión nueva");
  write_text(chosen / "_fragments" / clash, "versión vieja");
  choose(chosen);

  const auto before = tree(media);
  std::vector<MigrateProgress> progress;
  auto summary = migrate_media_files(*store, account.path(), [&](const MigrateProgress& p) { progress.push_back(p); });
  ASSERT_TRUE(summary) << summary.error();
  EXPECT_EQ(summary->moved, 4u);
  EXPECT_EQ(summary->skipped, 1u);
  EXPECT_EQ(summary->errors, 0u);

  const auto folder = core::group_folder_name(kGroup, "Viaje");
  const std::map<std::string, std::string> where = {
      {photo, folder + "/" + photo}, {photo + ".mime", folder + "/" + photo + ".mime"},
      {"old/" + fragment, "_fragments/" + fragment}, {"notes.txt", "sin_grupo/notes.txt"},
      {"old/notes.txt", "old/notes.txt"},
  };
  const auto after = tree(chosen);
  for (const auto& [from, to] : where) {
    ASSERT_TRUE(after.contains(to)) << from << " -> " << to;
    EXPECT_EQ(after.at(to), before.at(from)) << to;
  }
  EXPECT_EQ(read_text(chosen / "_fragments" / clash), "versión vieja");
  EXPECT_EQ(read_text(media / clash), "versión nueva");
  EXPECT_TRUE(fs::exists(media / "deep" / "deeper" / "x.bin"));

  const auto rows = core::list_media_paths(*store);
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->size(), 2u);
  for (const auto& [cid, relative] : *rows) EXPECT_TRUE(fs::is_regular_file(chosen / relative)) << cid << " " << relative;

  ASSERT_EQ(progress.size(), 5u);  // once before, once per file moved
  EXPECT_EQ(progress.front().moved, 0u);
  EXPECT_EQ(progress.front().total_files, 5u);
  EXPECT_EQ(progress.back().moved, 4u);
  EXPECT_EQ(progress.back().bytes_moved, 4u + 5u + 14u + 11u);
}

TEST_F(MediaMigrationTest, ASpareCopyOfTheSameBytesGoesAndAnIndexedObjectStays) {
  write_text(media / fragment, "trozo");
  write_text(chosen / "_fragments" / fragment, "trozo");
  const auto folder = core::group_folder_name(kGroup, "Viaje");
  write_text(media / photo, "foto");
  write_text(chosen / folder / photo, "foto ya migrada");
  ASSERT_TRUE(core::put_media_path(*store, photo, folder + "/" + photo));
  choose(chosen);
  auto summary = migrate_media_files(*store, account.path(), {});
  ASSERT_TRUE(summary) << summary.error();
  EXPECT_EQ(summary->skipped, 2u);
  EXPECT_FALSE(fs::exists(media / fragment));
  EXPECT_TRUE(fs::exists(media / photo));
  EXPECT_EQ(read_text(chosen / folder / photo), "foto ya migrada");
}

TEST_F(MediaMigrationTest, BackToTheDefaultFolderFlatAndIndexedByContentIdOnly) {
  EXPECT_EQ(migrate_media_files(*store, account.path(), {}).error(), kNoCustomFolder);
  choose(chosen);
  write_text(chosen / "grupo" / photo, "foto");
  write_text(chosen / "grupo" / (photo + ".mime"), "image/jpeg");
  write_text(chosen / "old" / "notes.txt", "nota");
  write_text(chosen / "otra" / fragment, "otra versión");
  write_text(media / fragment, "trozo");
  auto summary = migrate_media_to_default(*store, account.path());
  ASSERT_TRUE(summary) << summary.error();
  EXPECT_EQ(summary->moved, 2u);
  EXPECT_EQ(summary->skipped, 1u);
  EXPECT_EQ(read_text(media / photo), "foto");
  EXPECT_EQ(read_text(media / (photo + ".mime")), "image/jpeg");
  EXPECT_EQ(read_text(media / "notes.txt"), "nota");
  EXPECT_EQ(read_text(chosen / "otra" / fragment), "otra versión");
  EXPECT_EQ(core::list_media_paths(*store).value(),
            (std::vector<std::pair<std::string, std::string>>{{photo, photo}}));
  EXPECT_FALSE(fs::exists(chosen / "grupo"));
}

TEST_F(MediaMigrationTest, TheMediaFolderSettingAndItsVolumeMarker) {
  auto info = media_path_info(*store, account.path());
  EXPECT_TRUE(info.path.custom_path.empty());
  EXPECT_EQ(info.path.default_path, (account / "media").string());
  EXPECT_TRUE(info.path.available);

  ASSERT_TRUE(set_media_path(*store, chosen.string()));
  info = media_path_info(*store, account.path());
  EXPECT_EQ(info.path.custom_path, chosen.string());
  EXPECT_FALSE(info.path.volume_id.empty());
  EXPECT_TRUE(info.path.available);

  ASSERT_TRUE(reset_media_path(*store));
  EXPECT_EQ(core::get_config(*store, "media:custom_path").value(), std::optional<std::string>(""));
  EXPECT_EQ(core::get_config(*store, "media:volume_id").value(), std::optional<std::string>(""));

  write_text(account / "archivo", "no es carpeta");
  EXPECT_EQ(set_media_path(*store, (account / "archivo" / "media").string()).error().rfind("No se pudo crear la carpeta «", 0), 0u);
}

}  // namespace
}  // namespace corvetail::app
