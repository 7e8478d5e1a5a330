/*
 * Checks how a storage folder is recognised by the marker file inside it, which holds an id and a
 * role, and how a folder that moved to another volume is found again. The fixture makes two plain
 * directories and passes them as the search list, so the lookup tests do not depend on the
 * machine's real mounts. A derived fixture adds an opened store and a log capture for the last
 * test. That test is one sequence: each step starts from the folders and settings that the step
 * before left behind.
 */
#include "core/account_split/volume_marker.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "core/account_split/volume_resolution.hpp"
#include "core/store/settings.hpp"
#include "tests/core/platform/temp_folder.hpp"
#include "tests/p2p/core/log_capture.hpp"

namespace corvetail::core {
namespace {

namespace fs = std::filesystem;

class VolumeMarkerTest : public ::testing::Test {
 protected:
  // Members are initialised in the order they are declared, so home must come before d and e, and
  // both of those before the list that copies them.
  corvetail::testing::TempFolder home;
  // Two mounted volumes stand for two drive letters.
  fs::path d = home / "d";
  fs::path e = home / "e";
  std::vector<fs::path> volumes{d, e};

  void SetUp() override {
    fs::create_directories(d);
    fs::create_directories(e);
  }

  static void write_text(const fs::path& path, const std::string& text) {
    // An ofstream creates a file but no folders, so the parents have to exist first.
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }

  // The failure is recorded with EXPECT because ASSERT cannot be used in a function that returns a
  // value; the caller then gets an empty id.
  std::string marked(const fs::path& folder, std::string_view role = "media") {
    auto marker = write_volume_marker(folder, role);
    EXPECT_TRUE(marker) << marker.error().message;
    return marker ? marker->volume_id : "";
  }
};

TEST_F(VolumeMarkerTest, NewMarkerHasTheFourKeysAndIsKeptOnTheSecondWrite) {
  const auto first = write_volume_marker(d / "Fotos", "media");
  ASSERT_TRUE(first);
  // The form of a random (version 4) UUID in lower case: the third group starts with 4 and the
  // fourth with 8, 9, a or b.
  EXPECT_TRUE(std::regex_match(first->volume_id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  // The fraction of a second may be absent or have 3, 6 or 9 digits, and UTC is written as +00:00,
  // not as Z.
  EXPECT_TRUE(std::regex_match(first->created_at,
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.(\d{3}|\d{6}|\d{9}))?\+00:00)")))
      << first->created_at;
  std::ifstream in(d / "Fotos" / kVolumeMarkerFile);
  // Compares the whole file, so key order, the two-space indent and the missing final newline are
  // all fixed.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
            "{\n  \"volume_id\": \"" + first->volume_id + "\",\n  \"role\": \"media\",\n  \"created_at\": \"" +
                first->created_at + "\",\n  \"version\": 1\n}");
  // The second call names another role and still gets the first marker back: an existing marker is
  // returned, not rewritten.
  EXPECT_EQ(*write_volume_marker(d / "Fotos", "lethe"), *first);
}

TEST_F(VolumeMarkerTest, MarkersReadLeniently) {
  // An absent version and an extra key are tolerated. A missing role, a key given twice and text
  // that is not JSON make the marker unreadable.
  const struct {
    const char* text;
    bool readable;
  } cases[] = {
      {R"({"volume_id":"v","role":"media","created_at":"t"})", true},
      {R"({"volume_id":"v","role":"media","created_at":"t","version":1,"extra":true})", true},
      {R"({"volume_id":"v","created_at":"t"})", false},
      {R"({"volume_id":"v","volume_id":"w","role":"media","created_at":"t"})", false},
      {R"(not json)", false},
  };
  for (const auto& test : cases) {
    write_text(d / kVolumeMarkerFile, test.text);
    auto marker = read_volume_marker(d);
    EXPECT_EQ(marker.has_value(), test.readable) << test.text;
    if (marker) {
      // The first dereference opens the result and the second the marker in it. The first case has
      // no version key, so an absent version reads as 1.
      EXPECT_EQ((*marker)->version, 1u);
    }
  }
}

TEST_F(VolumeMarkerTest, FoldersAreFoundAgainWhereTheSearchLooks) {
  // This folder lies outside d and e, so the search cannot meet it; it only supplies a marker to
  // copy with a known id.
  const std::string id = marked(home / "original");
  const auto move_marker_to = [&](const fs::path& folder) {
    fs::create_directories(folder);
    fs::copy_file(home / "original" / kVolumeMarkerFile, folder / kVolumeMarkerFile,
                  fs::copy_options::overwrite_existing);
  };
  move_marker_to(e / "Fotos");
  auto found = ensure_volume_marker(d / "Fotos", id, "media", volumes);
  ASSERT_TRUE(std::holds_alternative<volume::Relocated>(found));
  EXPECT_EQ(std::get<volume::Relocated>(found).path, e / "Fotos");
  // The copy must go before the next one is placed, or the search could still answer with this
  // folder.
  fs::remove_all(e / "Fotos");

  // One folder deeper than before: two levels below the volume is still searched.
  move_marker_to(e / "Otra" / "Fotos");
  found = ensure_volume_marker(d / "Fotos", id, "media", volumes);
  ASSERT_TRUE(std::holds_alternative<volume::Relocated>(found));
  EXPECT_EQ(std::get<volume::Relocated>(found).path, e / "Otra" / "Fotos");
  fs::remove_all(e / "Otra");

  // The first folder lies three levels below the volume and the second under a system folder name,
  // and neither is reported as the moved folder.
  for (const auto& hidden : {e / "a" / "b" / "c", e / "Program Files" / "Fotos"}) {
    move_marker_to(hidden);
    found = ensure_volume_marker(d / "Fotos", id, "media", volumes);
    EXPECT_TRUE(std::holds_alternative<volume::Unavailable>(found)) << hidden;
  }
  // The right id under another role is not the folder.
  EXPECT_TRUE(std::holds_alternative<volume::Unavailable>(ensure_volume_marker(d / "Fotos", id, "lethe", volumes)));
}

TEST_F(VolumeMarkerTest, UnmarkedFolderIsBootstrappedAndMissingOneWithoutIdIsUnavailable) {
  fs::create_directories(d / "Fotos");
  auto first = ensure_volume_marker(d / "Fotos", std::nullopt, "media", volumes);
  ASSERT_TRUE(std::holds_alternative<volume::Bootstrapped>(first));
  // Still no id is passed, but the folder now holds the marker that the first call wrote, so the
  // answer changes from Bootstrapped to Ok.
  EXPECT_TRUE(std::holds_alternative<volume::Ok>(ensure_volume_marker(d / "Fotos", std::nullopt, "media", volumes)));
  EXPECT_TRUE(std::holds_alternative<volume::Unavailable>(
      ensure_volume_marker(d / "gone", std::nullopt, "media", volumes)));
}

// The last path component is compared with case respected, and the root has no such component to
// match.
TEST_F(VolumeMarkerTest, SystemFoldersByExactName) {
  EXPECT_TRUE(is_system_folder("/x/Program Files"));
  EXPECT_TRUE(is_system_folder("lost+found"));
  EXPECT_FALSE(is_system_folder("/x/program files"));
  EXPECT_FALSE(is_system_folder("/"));
}

// Reads the real mounts of the machine that runs the test, unlike the tests above.
TEST(MountedVolumesTest, TheRootFileSystemIsAVolumeAndKernelOnesAreNot) {
  const auto volumes = mounted_volumes();
  EXPECT_NE(std::find(volumes.begin(), volumes.end(), fs::path("/")), volumes.end());
  EXPECT_EQ(std::find(volumes.begin(), volumes.end(), fs::path("/proc")), volumes.end());
}

class VolumeResolutionTest : public VolumeMarkerTest {
 protected:
  void SetUp() override {
    VolumeMarkerTest::SetUp();
    auto opened = open_store(home / "account" / "db");
    // After a fatal failure in SetUp, GoogleTest skips the test body, so the body never
    // dereferences an empty store.
    ASSERT_TRUE(opened) << opened.error().message;
    store = *opened;
  }
  SqliteStorePtr store;
  p2p::testing::LogCapture log;
};

TEST_F(VolumeResolutionTest, StatusOfEachSituationWithItsStoredSettings) {
  const auto account = home / "account";
  // No custom path is stored yet, so the default folder under the account is reported, with the id
  // and the previous path empty.
  auto status = report_role_volume(media_role(account), *store, {}, volumes);
  EXPECT_EQ(status, (StorageVolumeStatus{"media", "ok", (account / "media").string(), "", ""}));

  ASSERT_TRUE(set_config(*store, "media:custom_path", (d / "Fotos").string()));
  fs::create_directories(d / "Fotos");
  std::vector<std::string> events;
  status = report_role_volume(media_role(account), *store,
                              [&](std::string_view event, const std::string& payload) {
                                // Name and payload are joined into one string, so a single
                                // comparison below checks both.
                                events.push_back(std::string(event) + " " + payload);
                              },
                              volumes);
  EXPECT_EQ(status.status, "bootstrapped");
  EXPECT_EQ(get_config(*store, "media:volume_id")->value_or(""), status.expected_volume_id);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], "storage-volume-status " + storage_volume_status_json(status));

  // The rename takes the marker along, so the id stored by the bootstrap matches on the other
  // volume and the new path replaces the stored one.
  fs::rename(d / "Fotos", e / "Fotos");
  status = report_role_volume(media_role(account), *store, {}, volumes);
  EXPECT_EQ(status.status, "relocated");
  EXPECT_EQ(status.previous_path, (d / "Fotos").string());
  EXPECT_EQ(get_config(*store, "media:custom_path")->value_or(""), (e / "Fotos").string());
  EXPECT_EQ(log.lines_with("volume relocated").size(), 1u);

  const std::string id = status.expected_volume_id;
  fs::remove_all(e / "Fotos");
  auto media = resolve_media_volume(*store, account, volumes);
  ASSERT_FALSE(media);
  // The message names the path stored by the relocation, under e, not the one first configured
  // under d.
  EXPECT_EQ(media.error().message,
            "El volumen de almacenamiento del rol 'media' no está disponible. Ruta configurada: " + (e / "Fotos").string() +
                " (volume_id=" + id + "). Reconecta el disco, asigna la letra de unidad original, o cambia la ruta de "
                "almacenamiento en Ajustes → Almacenamiento.");
  report_role_volume(media_role(account), *store, {}, volumes);
  // The capture covers the whole test, so this count of one includes the resolve call as well as
  // the report just made.
  EXPECT_EQ(log.lines_with("expected_volume_id=Some(\"" + id + "\")").size(), 1u);
}

}  // namespace
}  // namespace corvetail::core
