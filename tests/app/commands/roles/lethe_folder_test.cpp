// The Lethe folder commands over a real store and real folders: the settings and markers they
// write, the root they install, and the migration into a folder on another file system (a
// tmpfs the test mounts in its own mount namespace) with names taken by the same or by other
// bytes.
#include "app/commands/roles/lethe_folder.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "app/commands/storage/folder_errors.hpp"
#include "core/account_split/volume_marker.hpp"
#include "core/crypto/sha256.hpp"
#include "core/media/lethe_roots.hpp"
#include "core/store/settings.hpp"
#include "p2p/util/hex.hpp"
#include "tests/core/platform/small_disk.hpp"
#include "tests/core/platform/temp_folder.hpp"

namespace corvetail::app {
namespace {

namespace fs = std::filesystem;

// Reads in binary so the bytes compare exactly. A file that cannot be opened gives an empty
// string.
std::string lethe_read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Creates the parent folders and replaces whatever the file held. The migration test relies on
// this to damage a fragment under its unchanged name. The stream closes at the end of the
// statement, so the bytes are written before the caller goes on.
void lethe_write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

/// Every regular file under `root` by its path relative to it, with its contents.
std::map<std::string, std::string> lethe_tree(const fs::path& root) {
  std::map<std::string, std::string> files;
  // Iterating a folder that does not exist would throw; a root that is gone counts as one without
  // files.
  if (!fs::exists(root)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) files[fs::relative(entry.path(), root).generic_string()] = lethe_read_text(entry.path());
  }
  return files;
}

// Gives each test a fresh account folder and store. The installed and the replaced roots belong to
// the process, so they are cleared both before a test, whatever ran earlier, and after it.
class LetheFolderTest : public ::testing::Test {
 protected:
  LetheFolderTest() {
    core::set_lethe_root(std::nullopt);
    for (const auto& root : core::replaced_lethe_roots()) core::forget_replaced_lethe_root(root);
    auto opened = core::open_store(account / "db");
    EXPECT_TRUE(opened);
    store = *opened;
  }
  ~LetheFolderTest() override {
    core::set_lethe_root(std::nullopt);
    for (const auto& root : core::replaced_lethe_roots()) core::forget_replaced_lethe_root(root);
  }

  /// A fragment as the ingest keeps it under `root`: named by the SHA-256 of its bytes in its
  /// two-character folder, with its side file. Its id.
  std::string fragment(const fs::path& root, const std::string& bytes) {
    const auto cid = hex_encode(core::sha256(as_bytes(bytes)));
    // The name has to be the hash of the contents, because the migration checks each copied
    // fragment against its name.
    lethe_write_text(core::lethe_fragment_path(root, cid), bytes);
    lethe_write_text(core::lethe_fragment_path(root, cid).parent_path() / (cid + ".mime"), "video/mp4");
    return cid;
  }

  // A cleared setting is a stored empty string, so comparing with "" also demands that the key
  // exists; a key that was never written gives no value and fails.
  std::optional<std::string> setting(std::string_view key) { return core::get_config(*store, key).value(); }

  corvetail::testing::TempFolder account;
  core::SqliteStorePtr store;
  // Declared after account because its initializer uses it, and members are built in the order of
  // declaration.
  const fs::path started_root = account / "lethe";
};

TEST_F(LetheFolderTest, AChosenFolderIsTrimmedMarkedAndInstalledWhileTheOldOneIsStillSearched) {
  // Installs the default root first, so that choosing another folder replaces it and it stays
  // among the searched ones.
  core::set_lethe_root(started_root);
  const auto cid = fragment(started_root, "fragmento");
  const auto chosen = account / "disco" / "lethe";

  // The spaces and the tab around the path must be trimmed before it is stored and made into a
  // folder.
  ASSERT_TRUE(set_lethe_path(*store, account.path(), "  " + chosen.string() + "\t"));
  EXPECT_EQ(setting("lethe:custom_path"), chosen.string());
  auto marker = core::read_volume_marker(chosen).value();
  ASSERT_TRUE(marker);
  EXPECT_EQ(marker->role, "lethe");
  EXPECT_EQ(setting("lethe:volume_id"), marker->volume_id);
  EXPECT_EQ(core::lethe_dir(account.path()), chosen) << "new fragments go to the chosen folder at once";
  // New fragments and old ones go by different questions: lethe_dir gives the root to write to,
  // while lethe_root_for looks for the root that has this cid.
  EXPECT_EQ(core::lethe_root_for(account.path(), cid), started_root) << "the fragment kept before is still found";

  const auto info = lethe_path_info(*store, account.path());
  EXPECT_EQ(info.path.custom_path, chosen.string());
  EXPECT_EQ(info.resolved_root, chosen.string());
  EXPECT_EQ(info.path.volume_id, marker->volume_id);
  EXPECT_TRUE(info.path.available);
  EXPECT_EQ(info.path.relocated_to, "");

  ASSERT_TRUE(reset_lethe_path(*store, account.path()));
  EXPECT_EQ(setting("lethe:custom_path"), "");
  EXPECT_EQ(setting("lethe:volume_id"), "");
  EXPECT_EQ(core::lethe_dir(account.path()), started_root);
}

TEST_F(LetheFolderTest, PathSettingsAndTheirRefusals) {
  const auto marked = account / "marcada";
  // Marks the folder for the media role beforehand. Choosing it for Lethe must take over that
  // marker's id instead of writing a new one, or the id stored for the media folder would no
  // longer match the disk.
  auto media_marker = core::write_volume_marker(marked, "media").value();
  ASSERT_TRUE(set_lethe_path(*store, account.path(), marked.string()));
  EXPECT_EQ(setting("lethe:volume_id"), media_marker.volume_id) << "an existing marker is kept, whatever its role";

  ASSERT_TRUE(set_lethe_path(*store, account.path(), "   "));
  EXPECT_EQ(setting("lethe:custom_path"), "") << "a blank path is the default folder";
  EXPECT_EQ(setting("lethe:volume_id"), "");
  EXPECT_EQ(core::lethe_dir(account.path()), account / "lethe");

  EXPECT_EQ(set_lethe_path(*store, account.path(), "relativa/lethe").error(), kFolderNotAbsolute);
  // A regular file stands where a parent folder would have to be, so creating the chosen folder
  // fails for any user, root included.
  lethe_write_text(account / "archivo", "no soy una carpeta");
  auto refused = set_lethe_path(*store, account.path(), (account / "archivo" / "lethe").string());
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("Elige otra carpeta"), std::string::npos) << refused.error();
  EXPECT_EQ(setting("lethe:custom_path"), "") << "a refused folder is not stored";

  auto info = lethe_path_info(*store, account.path());
  // default_path and resolved_root differ here: the reported default is media/lethe, while the
  // folder in use with no custom path is lethe beside the media folder.
  EXPECT_EQ(info.path.default_path, (account / "media" / "lethe").string());
  EXPECT_EQ(info.resolved_root, (account / "lethe").string()) << "beside the media folder named media";
  EXPECT_TRUE(info.path.available);

  const auto bare = account / "sin_marca";
  fs::create_directories(bare);
  // Written straight to the settings, going round set_lethe_path, to get a stored folder that has
  // no marker yet. Asking for the path information then writes one, but reports the stored id,
  // which is still empty.
  ASSERT_TRUE(core::set_config(*store, "lethe:custom_path", bare.string()));
  info = lethe_path_info(*store, account.path());
  EXPECT_TRUE(info.path.available);
  EXPECT_EQ(info.path.volume_id, "") << "the stored id, still empty";
  EXPECT_TRUE(core::read_volume_marker(bare).value()) << "a folder without a marker gets one";
}

TEST_F(LetheFolderTest, MigrationAcrossVolumesMovesCheckedCopiesAndKeepsClashingOnes) {
  const auto chosen = account / "otro_disco";
  // Mounted before anything is written to the chosen folder. A file cannot be renamed from one
  // file system to another, so each move here has to copy, check and then delete.
  corvetail::testing::SmallDisk disk(chosen, "256k");
  ASSERT_EQ(disk.error(), "") << "the test needs a tmpfs of its own (run as root or with user namespaces)";
  core::set_lethe_root(started_root);
  const auto moved = fragment(started_root, "se muda");
  const auto twin = fragment(started_root, "ya está allí");
  const auto clash = fragment(started_root, "otros bytes");
  const auto corrupt = fragment(started_root, "original");
  // The file keeps its name but its bytes no longer hash to it, so its copy must be refused and
  // the source left as it is.
  lethe_write_text(core::lethe_fragment_path(started_root, corrupt), "dañado");
  lethe_write_text(started_root / "suelto.txt", "fuera de las carpetas");
  ASSERT_TRUE(set_lethe_path(*store, account.path(), chosen.string()));
  // Puts the twin in the target with its side file, both identical to the source, so they count as
  // moved and the source copies go.
  fragment(chosen, "ya está allí");
  // Written without a side file, so the side file of the clash finds its name free and moves even
  // though the fragment stays.
  lethe_write_text(core::lethe_fragment_path(chosen, clash), "bytes distintos");

  const auto summary = migrate_lethe_fragments(*store, account.path(), nullptr);
  // The moved fragment and its side file, the twin and its side file (the same bytes are there
  // already), the side files of the clash and of the damaged fragment; the clash keeps both
  // copies; the damaged copy fails its check.
  EXPECT_EQ(summary.moved, 6u);
  EXPECT_EQ(summary.skipped, 1u);
  EXPECT_EQ(summary.errors, 1u);
  const auto target = lethe_tree(chosen);
  EXPECT_EQ(target.at(fs::relative(core::lethe_fragment_path(chosen, moved), chosen).generic_string()), "se muda");
  EXPECT_EQ(target.at(fs::relative(core::lethe_fragment_path(chosen, clash), chosen).generic_string()),
            "bytes distintos");
  EXPECT_FALSE(target.contains(fs::relative(core::lethe_fragment_path(chosen, corrupt), chosen).generic_string()))
      << "a copy that is not its name never takes it";
  // Nine files were in the old root: four fragments, four side files and the loose one. Six moved,
  // so three are left.
  const auto left = lethe_tree(started_root);
  EXPECT_EQ(left.size(), 3u) << "the clash, the damaged fragment and the loose file stay";
  EXPECT_EQ(left.at("suelto.txt"), "fuera de las carpetas");
  // The clashing cid now exists in both roots, and the chosen one wins the search.
  EXPECT_EQ(core::lethe_root_for(account.path(), clash), chosen);
  EXPECT_EQ(core::lethe_root_for(account.path(), moved), chosen);
  ASSERT_EQ(core::replaced_lethe_roots(), std::vector{started_root}) << "a root still holding fragments stays searched";
  EXPECT_EQ(lethe_read_text(core::lethe_fragment_path(started_root, corrupt)), "dañado");

  // Once its last fragments are gone, the next migration forgets it.
  fs::remove(core::lethe_fragment_path(started_root, clash));
  // What remains is suelto.txt, which lies outside the fragment folders: it is not moved and does
  // not keep the old root among the searched ones.
  fs::remove(core::lethe_fragment_path(started_root, corrupt));
  EXPECT_EQ(migrate_lethe_fragments(*store, account.path(), nullptr).moved, 0u);
  EXPECT_TRUE(core::replaced_lethe_roots().empty());
}

TEST_F(LetheFolderTest, AMigrationHoldsTheQuotaOnlyWhileItRuns) {
  // A capacity of 0 sets no limit and the disk reports 1 TiB free, so the one-byte reservation at
  // the end can be refused only if the migration left the quota stopped.
  struct NoSpaceLimits final : core::LetheQuotaSources {
    std::uint64_t capacity_bytes() const override { return 0; }
    std::uint64_t free_bytes() const override { return std::uint64_t{1} << 40; }
  };
  auto quota = core::LetheQuota::make(std::make_shared<NoSpaceLimits>(), 0);
  // With no root installed, the fragment and its side file in media/lethe still have to move to
  // the lethe folder in use, which makes two.
  fragment(account / "media" / "lethe", "del sitio por defecto");
  const auto summary = migrate_lethe_fragments(*store, account.path(), quota);
  EXPECT_EQ(summary.moved, 2u) << "from the default root to the folder beside the media folder";
  EXPECT_FALSE(quota->stopped());
  EXPECT_TRUE(quota->try_reserve(1).has_value()) << "the ingest is admitted again";
}

}  // namespace
}  // namespace corvetail::app
