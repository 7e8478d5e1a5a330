// Migrating a fixture media folder into a chosen folder and back, over a real store: group
// folders, side files, name clashes and a disk that fills up.
#include "app/commands/storage/media_migration.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

#include "app/commands/storage/media_folder.hpp"
#include "core/crypto/sha256.hpp"
#include "core/media/media_paths.hpp"
#include "core/media/object_names.hpp"
#include "core/store/groups.hpp"
#include "core/store/media_index.hpp"
#include "core/store/settings.hpp"
#include "p2p/util/hex.hpp"
#include "tests/core/platform/small_disk.hpp"
#include "tests/core/platform/temp_folder.hpp"

namespace corvetail::app {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so this alone does not tell a missing
// file from an empty one.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Makes the parent folders first, because opening the stream would otherwise fail without a word
// and the fixture would lack the file.
void migration_write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Makes the same varied bytes on each run with a linear congruential generator. The unsigned state
// wraps modulo 2^32, which is well defined, and the top eight bits are taken because the low ones
// repeat quickly. From state 1 the next state is 1015568748, so the first byte is 60.
std::string patterned(std::size_t size) {
  std::string bytes(size, '\0');
  std::uint32_t state = 1;
  for (auto& byte : bytes) byte = static_cast<char>((state = state * 1664525u + 1013904223u) >> 24);
  return bytes;
}

// Trees are compared by digest, so a mismatch prints a short hash and not the whole content of a
// large file.
std::string digest_of(const fs::path& path) {
  const auto text = read_text(path);
  return hex_encode(core::sha256(as_bytes(text)));
}

/// Every regular file under `root`, by its path relative to it, with its SHA-256.
std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> files;
  // Iterating a folder that does not exist would throw, so a missing root counts as an empty tree.
  if (!fs::exists(root)) return files;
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
    // The id and name here must match the ones given to group_folder below, or the fixture files
    // would lie in a folder that does not belong to the stored group.
    core::Group group;
    group.id = kGroup;
    group.name = "Viaje";
    EXPECT_TRUE(core::upsert_group(*store, group));
  }

  // Stores the setting alone: it creates no folder and records no volume id, unlike
  // set_media_path.
  void choose(const fs::path& folder) { ASSERT_TRUE(core::set_config(*store, "media:custom_path", folder.string())); }

  /// An object as the node keeps it at `relative` below `root`: named by the SHA-256 of its
  /// bytes, its side file beside it, and (`indexed`) its row in the media index. Its id.
  std::string object(const fs::path& root, const std::string& relative, const std::string& bytes, bool indexed = true) {
    // The side file takes the id as its name even when the object has a readable one: "foto.jpg"
    // gets "<id>.mime" in the same folder. The index row links the id to the relative path.
    const auto cid = core::sha256_hex(as_bytes(bytes));
    migration_write_text(root / relative, bytes);
    migration_write_text((root / relative).parent_path() / (cid + ".mime"), "image/jpeg");
    if (indexed) {
      EXPECT_TRUE(core::put_media_path(*store, cid, relative));
    }
    return cid;
  }
  std::vector<std::pair<std::string, std::string>> rows() {
    // Sorted so that two listings compare equal without relying on the order the store returns.
    auto listed = core::list_media_paths(*store).value();
    std::sort(listed.begin(), listed.end());
    return listed;
  }
  /// The bytes the node finds for the object with `root` as its media folder.
  std::string found(const fs::path& root, const std::string& cid) {
    // The stored path may be absent, as for an object made with indexed set to false; the lookup
    // then has the id to go by. The text "(nada)" keeps a file not found apart from an empty one.
    auto relative = core::get_media_path(*store, cid).value();
    auto file = core::locate_media_file({account.path(), root, cid, relative});
    return file ? read_text(*file) : "(nada)";
  }

  static constexpr const char* kGroup = "0123456789abcdef0123456789abcdef";
  // Declaration order matters: media and chosen are paths below account, so account has to be
  // built before them.
  corvetail::testing::TempFolder account;
  fs::path media = account / "media";
  fs::path chosen = account / "elegida";
  std::string group_folder = core::group_folder_name(kGroup, "Viaje");
  core::SqliteStorePtr store;
};

TEST_F(MediaMigrationTest, ThereAndBackEveryFileKeepsItsPlaceItsSideFilesAndItsRow) {
  // Three ways an object can lie in the folder: under a readable name in its group, under its id
  // in "_fragments", and under its id at the top without an index row.
  const auto photo = object(media, group_folder + "/foto.jpg", "foto");
  const auto thumb = object(media, "_fragments/" + core::sha256_hex(as_bytes(std::string("mini"))), "mini");
  const auto flat = object(media, core::sha256_hex(as_bytes(std::string("llegada"))), "llegada", false);
  migration_write_text(media / "notes.txt", "nota de arriba");
  migration_write_text(media / "old" / "notes.txt", "nota de old");
  // What stays in the default folder whatever the media folder: a download under way, hidden
  // files, Lethe's fragments, and what lies too deep.
  const std::vector<std::string> staying = {std::string(64, 'e') + ".part", std::string(64, 'e') + ".partmeta",
                                            ".tmp-123", "lethe/ab/" + std::string(64, 'a'), "ab/" + std::string(64, 'b'),
                                            "deep/deeper/x.bin"};
  for (const auto& file : staying) migration_write_text(media / file, "se queda");
  // Both snapshots are taken before the move, and the way there and the way back are each checked
  // against them.
  const auto before = tree(media);
  const auto rows_before = rows();
  choose(chosen);

  std::vector<MigrateProgress> progress;
  auto there = migrate_media_files(*store, account.path(), [&](const MigrateProgress& p) { progress.push_back(p); });
  ASSERT_TRUE(there) << there.error();
  // Three objects and two notes make five. The three side files travel with their objects and are
  // not counted.
  EXPECT_EQ(there->moved, 5u);
  EXPECT_EQ(there->skipped + there->errors, 0u);
  // The expected trees come from the snapshot by taking out the files that stay, so each digest
  // must survive the move unchanged.
  auto expected_there = before;
  std::map<std::string, std::string> expected_left;
  for (const auto& file : staying) {
    expected_left[file] = expected_there.at(file);
    expected_there.erase(file);
  }
  EXPECT_EQ(tree(chosen), expected_there) << "every file at the same path, side files beside it";
  EXPECT_EQ(tree(media), expected_left);
  EXPECT_EQ(rows(), rows_before) << "the index rows name the same paths below the new media folder";
  EXPECT_EQ(found(chosen, photo), "foto");
  EXPECT_EQ(found(chosen, thumb), "mini");
  // This object has no row, so finding it shows that the id is enough for a file at the top of the
  // chosen folder.
  EXPECT_EQ(found(chosen, flat), "llegada");
  ASSERT_EQ(progress.size(), 6u);  // once before, once per file moved
  EXPECT_EQ(progress.front().total_files, 5u);
  EXPECT_EQ(progress.front().moved, 0u);
  EXPECT_EQ(progress.back().moved, 5u);
  // The lengths of "foto", "mini", "llegada", "nota de arriba" and "nota de old", 40 bytes
  // together. The ten bytes of each side file are left out, as they are from the file count.
  EXPECT_EQ(progress.back().bytes_moved, 4u + 4u + 7u + 14u + 11u);

  auto back = migrate_media_to_default(*store, account.path());
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->moved, 5u);
  EXPECT_EQ(back->skipped + back->errors, 0u);
  EXPECT_EQ(tree(media), before) << "the default folder as it was";
  EXPECT_EQ(rows(), rows_before);
  EXPECT_FALSE(fs::exists(chosen)) << "the emptied chosen folder goes";
  EXPECT_EQ(found(media, photo), "foto");
}

TEST_F(MediaMigrationTest, ANameTakenByOtherBytesGetsANameOfItsOwnAndItsRowFollows) {
  // The two files meet different clashes: the first finds its name taken by other bytes, the
  // second finds its own bytes already there.
  const auto photo = object(media, group_folder + "/foto.jpg", "foto de aquí");
  const auto spare = object(media, group_folder + "/otra.jpg", "la misma");
  // Already in the chosen folder: another photo under the same name, and the same bytes
  // under the other name without their side file.
  const auto other = object(chosen, group_folder + "/foto.jpg", "foto de allí");
  migration_write_text(chosen / group_folder / "otra.jpg", "la misma");
  choose(chosen);

  // An empty progress callback is accepted; the migration then reports to nobody.
  auto summary = migrate_media_files(*store, account.path(), {});
  ASSERT_TRUE(summary) << summary.error();
  EXPECT_EQ(summary->moved, 1u);
  // The spare copy is skipped as a move because the same bytes are already in place, yet its
  // source is removed and its side file carried over.
  EXPECT_EQ(summary->skipped, 1u);
  // The new name puts the first eight characters of the id between the stem and the extension,
  // giving "foto_" plus eight characters plus ".jpg". Deriving it from the content makes it the
  // same each time.
  const auto renamed = group_folder + "/foto_" + photo.substr(0, 8) + ".jpg";
  EXPECT_EQ(core::get_media_path(*store, photo).value(), std::optional(renamed));
  EXPECT_EQ(core::get_media_path(*store, other).value(), std::optional(group_folder + "/foto.jpg"));
  EXPECT_EQ(found(chosen, photo), "foto de aquí");
  EXPECT_EQ(found(chosen, other), "foto de allí");
  EXPECT_EQ(found(chosen, spare), "la misma");
  EXPECT_TRUE(fs::exists(chosen / group_folder / (photo + ".mime")));
  EXPECT_TRUE(fs::exists(chosen / group_folder / (spare + ".mime"))) << "the spare copy's side file was missing there";
  EXPECT_EQ(tree(media), (std::map<std::string, std::string>{})) << "nothing is left behind";
}

TEST_F(MediaMigrationTest, AFileThatDoesNotFitStaysWhereItWasWithItsRow) {
  // Mounted over the chosen folder before anything is written there. Being a local, it is released
  // before the fixture's temporary folder.
  corvetail::testing::SmallDisk disk(chosen, "64k");
  ASSERT_EQ(disk.error(), "") << "the test needs a tmpfs of its own (run as root or with user namespaces)";
  const auto photo = object(media, group_folder + "/foto.jpg", "foto");
  // 256 KiB cannot fit on a 64 KiB disk, while the four-byte photo can, so one run has both a
  // success and a failure.
  const auto video = object(media, group_folder + "/clip.mp4", patterned(256 * 1024));
  choose(chosen);
  const auto before = tree(media);

  auto summary = migrate_media_files(*store, account.path(), {});
  // A file that fails is counted in errors and does not fail the whole call or keep the other file
  // from moving.
  ASSERT_TRUE(summary) << summary.error();
  EXPECT_EQ(summary->moved, 1u);
  EXPECT_EQ(summary->errors, 1u);
  EXPECT_EQ(found(chosen, photo), "foto") << "copied across volumes and checked";
  EXPECT_EQ(tree(media), (std::map<std::string, std::string>{
                             {group_folder + "/clip.mp4", before.at(group_folder + "/clip.mp4")},
                             {group_folder + "/" + video + ".mime", before.at(group_folder + "/" + video + ".mime")}}))
      << "the video and its side file stay whole";
  EXPECT_EQ(core::get_media_path(*store, video).value(), std::optional(group_folder + "/clip.mp4"));
  // The failed copy has to be cleared away as well, or it would go on taking up the small disk.
  EXPECT_EQ(tree(chosen), (std::map<std::string, std::string>{
                              {group_folder + "/foto.jpg", before.at(group_folder + "/foto.jpg")},
                              {group_folder + "/" + photo + ".mime", before.at(group_folder + "/" + photo + ".mime")}}))
      << "no piece of the video, not even under a hidden name";

  auto back = migrate_media_to_default(*store, account.path());
  ASSERT_TRUE(back) << back.error();
  // Just the photo travels back, since the video never left; afterwards the default folder equals
  // the snapshot.
  EXPECT_EQ(back->moved, 1u);
  EXPECT_EQ(tree(media), before);
}

TEST_F(MediaMigrationTest, TheMediaFolderSettingAndItsVolumeMarker) {
  // With nothing stored the custom path is empty and the default folder is the one reported as
  // available.
  auto info = media_path_info(*store, account.path());
  EXPECT_TRUE(info.path.custom_path.empty());
  EXPECT_EQ(info.path.default_path, (account / "media").string());
  EXPECT_TRUE(info.path.available);

  ASSERT_TRUE(set_media_path(*store, chosen.string()));
  info = media_path_info(*store, account.path());
  EXPECT_EQ(info.path.custom_path, chosen.string());
  // Choosing a folder also records a volume id, which was not there before.
  EXPECT_FALSE(info.path.volume_id.empty());
  EXPECT_TRUE(info.path.available);

  ASSERT_TRUE(reset_media_path(*store));
  // Resetting stores empty strings and does not delete the settings, so the reads give an optional
  // holding "" and not nullopt. Code that reads them must treat empty as unset.
  EXPECT_EQ(core::get_config(*store, "media:custom_path").value(), std::optional<std::string>(""));
  EXPECT_EQ(core::get_config(*store, "media:volume_id").value(), std::optional<std::string>(""));

  migration_write_text(account / "archivo", "no es carpeta");
  // rfind with position 0 can match only at the start, so a result of 0 means the error begins
  // with this text.
  EXPECT_EQ(set_media_path(*store, (account / "archivo" / "media").string()).error().rfind("No se pudo crear la carpeta «", 0), 0u);
}

}  // namespace
}  // namespace corvetail::app
