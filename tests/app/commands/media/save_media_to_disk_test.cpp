// Saving media to disk: a sealed object decrypted into Downloads under names that never replace
// a file, a tampered one refused with nothing left behind, a plain object moved into its group's
// folder with the index following it, and an object not here queued as "downloading", even one
// the user had stopped.
#include "app/commands/media/save_media_to_disk.hpp"

#include <cstdlib>

#include "app/downloads/download_parts.hpp"
#include "app/state/media/media_command_state.hpp"
#include "core/store/groups.hpp"
#include "tests/app/commands/media/media_command_fixture.hpp"

namespace corvetail::app {
namespace {

namespace fs = std::filesystem;

// Points the Downloads folder at a directory under the test's home and runs the command through
// save, which gives back the text of its answer: a path, or "downloading". Sealed objects are
// copied out into that folder, while plain ones move within media_root(), so the tests look at
// both places.
class SaveMediaTest : public testing::MediaCommandTest {
 protected:
  void SetUp() override {
    MediaCommandTest::SetUp();
    ::setenv("XDG_DOWNLOAD_DIR", downloads.c_str(), 1);
  }
  // The variable belongs to the whole process and would otherwise still point at this test's
  // folder when later tests run.
  void TearDown() override { ::unsetenv("XDG_DOWNLOAD_DIR"); }
  // Keeps only a text answer. Where a refusal matters, the tests use call() instead, whose result
  // still has the error.
  std::string save(const std::string& cid, const std::string& filename) {
    auto answer = answer_json(save_media_to_disk, {{"cid", cid}, {"filename", filename}});
    return answer.is_string() ? answer.get<std::string>() : std::string();
  }
  std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    // A directory is listed in no fixed order; sorting lets two listings be compared as a whole.
    std::sort(names.begin(), names.end());
    return names;
  }
  fs::path downloads = home / "Descargas";
};

TEST_F(SaveMediaTest, ThreeSavesOfOneNameBesideAnUnrelatedFileReplaceNothing) {
  const std::string cid = store_sealed("the photo's bytes");
  const std::string cid8 = cid.substr(0, 8);
  // Takes the name the third save would otherwise get, so that save has to move on to _3.
  write(downloads / ("foto_" + cid8 + "_2.jpg"), "unrelated");
  // Both kinds of slash separate parts, so "sub/dir\foto.jpg" is saved as foto.jpg in Downloads
  // itself and no folder comes from the caller's text.
  EXPECT_EQ(save(cid, "sub/dir\\foto.jpg"), (downloads / "foto.jpg").string()) << "the last part of the name";
  EXPECT_EQ(save(cid, "foto.jpg"), (downloads / ("foto_" + cid8 + ".jpg")).string());
  EXPECT_EQ(save(cid, "foto.jpg"), (downloads / ("foto_" + cid8 + "_3.jpg")).string())
      << "the taken collision name is skipped, not replaced";
  EXPECT_EQ(read(downloads / ("foto_" + cid8 + "_2.jpg")), "unrelated");
  for (const std::string& name : {std::string("foto.jpg"), "foto_" + cid8 + ".jpg"}) {
    EXPECT_EQ(read(downloads / name), "the photo's bytes") << name;
  }
  // Three saved copies and the unrelated file.
  EXPECT_EQ(names_in(downloads).size(), 4u) << "no temporary file is left";
  EXPECT_TRUE(fs::exists(media_root() / cid)) << "the sealed object stays";
}

TEST_F(SaveMediaTest, NamesWithoutExtensionOrUsableTextAndATamperedObject) {
  const std::string cid = store_sealed("bytes");
  EXPECT_EQ(save(cid, "notes"), (downloads / "notes").string());
  // Without an extension, the piece of the cid simply goes at the end of the name.
  EXPECT_EQ(save(cid, "notes"), (downloads / ("notes_" + cid.substr(0, 8))).string());
  // Nothing is left of this name once the slashes are taken off, so the first twelve characters of
  // the cid stand in for it.
  EXPECT_EQ(save(cid, "///"), (downloads / (cid.substr(0, 12) + ".bin")).string());

  // Opened for reading and writing together, which keeps the contents; an output stream alone
  // would cut the file to nothing. Only the first byte changes, and the length stays the same.
  std::fstream sealed(media_root() / cid, std::ios::in | std::ios::out | std::ios::binary);
  sealed.seekp(0);
  sealed.put('\x55');
  sealed.close();
  const auto before = names_in(downloads);
  auto refused = call(save_media_to_disk, {{"cid", cid}, {"filename", "other.jpg"}});
  // Must end the test when the save succeeds, because the next line reads the error.
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("Error descifrando: ")) << refused.error();
  EXPECT_EQ(names_in(downloads), before) << "nothing written";
}

TEST_F(SaveMediaTest, APlainObjectMovesIntoItsGroupsFolderAndTheIndexFollows) {
  const std::string cid(64, 'e');
  core::Group group;
  group.id = "ab12";
  // Together with the id this gives the folder "Fotos_2024_ab12": the space turns into an
  // underscore and the exclamation mark is dropped.
  group.name = "Fotos 2024!";
  ASSERT_TRUE(core::upsert_group(*store, group));
  store_message(media_message("m1", "ab12", cid));
  write(media_root() / cid, "plain bytes");
  write(media_root() / (cid + ".mime"), "image/jpeg");
  // Occupies the plain name in the group's folder, so the moved object must take the one with the
  // first eight characters of its cid.
  write(media_root() / "Fotos_2024_ab12" / "foto.jpg", "someone else's");
  const fs::path moved = media_root() / "Fotos_2024_ab12" / ("foto_" + cid.substr(0, 8) + ".jpg");
  // The file name passed in has no effect on a plain object: the result is called foto, not
  // ignored.
  EXPECT_EQ(save(cid, "ignored.jpg"), moved.string());
  EXPECT_EQ(read(moved), "plain bytes");
  EXPECT_EQ(read(media_root() / "Fotos_2024_ab12" / "foto.jpg"), "someone else's");
  EXPECT_EQ(read(media_root() / "Fotos_2024_ab12" / (cid + ".mime")), "image/jpeg") << "its type moves with it";
  // The index holds the path relative to the media folder, not the absolute one that the command
  // answers.
  EXPECT_EQ(core::get_media_path(*store, cid).value(), "Fotos_2024_ab12/foto_" + cid.substr(0, 8) + ".jpg");
  // The second call has to find the object at its new place and leave it there; treating its own
  // file as a collision would rename it on every save.
  EXPECT_EQ(save(cid, "ignored.jpg"), moved.string()) << "already in its group's folder: it stays";
}

// Stopped by the user before, it is asked for again: the stop no longer keeps it from the lane.
TEST_F(SaveMediaTest, AnObjectNotHereIsQueuedAsDownloading) {
  const std::string cid(64, 'f');
  auto& kept = *env.state.downloads->lanes.kept_from_background;
  kept.keep({cid}, core::KeptCause::Stopped, env.state.timers->now(), 0);
  EXPECT_EQ(save(cid, "x.jpg"), "downloading");
  // Asking for the object lifts the mark. If it stayed, the request would be queued while the
  // object was still kept from background work.
  EXPECT_FALSE(kept.contains(cid));
  EXPECT_EQ(save(cid, "x.jpg"), "downloading");
  auto queued = env.state.downloads->lanes.background_gestures->take_receiver();
  ASSERT_TRUE(queued);
  int gestures = 0;
  while (auto gesture = queued->try_recv()) gestures += gesture->cid == cid ? 1 : 0;
  EXPECT_EQ(gestures, 2) << "each call queues once more on the background lane";
  // A cid that would lead out of the media folder is refused with an error, not queued as missing.
  EXPECT_FALSE(call(save_media_to_disk, {{"cid", "../x"}, {"filename", "x"}}));
}

}  // namespace
}  // namespace corvetail::app
