// Finding, testing and reading a media object's file in its many places, on a real folder.
#include "core/media/media_paths.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "core/media/lethe_roots.hpp"
#include "core/media/subfolder_search.hpp"
#include "tests/core/platform/temp_folder.hpp"

namespace corvetail::core {
namespace {

namespace fs = std::filesystem;

// The first two characters, ab, also name the folder that holds this id under a lethe root.
const std::string kCid = "ab12cd34ef56ab12cd34ef56ab12cd34ef56ab12cd34ef56ab12cd34ef56ab12";

// The stream is a temporary that closes at the end of its statement, so the text is on disk before
// the caller looks for the file.
void write(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

class MediaPathsTest : public ::testing::Test {
 protected:
  // The lethe root is set for the whole process, not for one lookup, so a custom root left behind
  // would change what later tests find.
  void TearDown() override { set_lethe_root(std::nullopt); }

  MediaLookup lookup(std::optional<std::string> relative = std::nullopt, std::string cid = kCid) {
    return {data, root, std::move(cid), std::move(relative)};
  }
  // Folds the outcome into one string, so a single comparison covers bytes and MIME type, and a
  // failed lookup shows its message in the test output.
  std::string read_back(const MediaLookup& l) {
    auto file = find_media_file(l);
    if (!file) return "error: " + file.error().message;
    return std::string(file->data.begin(), file->data.end()) + "|" + file->mime;
  }

  corvetail::testing::TempFolder temp;
  fs::path data = temp / "data";
  fs::path root = temp / "custom-root";
};

TEST_F(MediaPathsTest, MediaRootIsTheCustomPathWhenSet) {
  EXPECT_EQ(media_dir(data, std::nullopt), data / "media");
  // An empty custom path counts as not set; it does not mean the current folder.
  EXPECT_EQ(media_dir(data, ""), data / "media");
  EXPECT_EQ(media_dir(data, "/x"), fs::path("/x"));
}

TEST_F(MediaPathsTest, LookupOrder) {
  // Each place is added in turn from the last to the first; the lookup must always answer
  // with the earliest place that exists.
  struct Place {
    const char* what;
    fs::path path;
  };
  const std::vector<Place> places = {
      {"recorded path", root / "grupo_g1" / "foto.jpg"},
      {"flat in the root", root / kCid},
      {"fragments", root / "_fragments" / kCid},
      {"shared", data / "media" / "_shared" / kCid},
      {"lethe", data / "media" / "lethe" / "ab" / kCid},
      {"legacy", data / "media" / kCid},
  };
  // The search through the root's other subfolders comes after all six places, so this copy is the
  // answer only while none of them exists.
  write(root / "zz-other" / kCid, "subfolder");
  EXPECT_EQ(locate_media_file(lookup("grupo_g1/foto.jpg")), root / "zz-other" / kCid);
  // Files written in earlier turns stay on disk, so each turn proves that the new place wins over
  // every later one. When shared is written, for example, lethe, legacy and the subfolder copy are
  // all still there.
  for (auto place = places.rbegin(); place != places.rend(); ++place) {
    write(place->path, place->what);
    EXPECT_EQ(locate_media_file(lookup("grupo_g1/foto.jpg")), place->path) << place->what;
  }
  EXPECT_EQ(locate_media_file(lookup("grupo_g1\\foto.jpg")), places[0].path) << "either separator";
}

TEST_F(MediaPathsTest, UnusableRelativePathsAreIgnored) {
  write(root / kCid, "flat");
  // This file really exists one level above the root, so a lookup that followed ../outside.jpg
  // would read back "outside" instead of "flat".
  write(temp / "outside.jpg", "outside");
  // Covers a drive path, a drive-relative path, rooted paths with either separator, climbs out of
  // the root, and empty text or empty parts. Each is dropped without an error, and the lookup goes
  // on by id to the flat file.
  for (const char* relative : {"C:\\x\\foto.jpg", "c:foto.jpg", "\\grupo\\foto.jpg", "/etc/passwd", "../outside.jpg",
                               "grupo/../../outside.jpg", "", "grupo//a", "grupo/"}) {
    EXPECT_EQ(locate_media_file(lookup(relative)), root / kCid) << relative;
    EXPECT_EQ(read_back(lookup(relative)), "flat|application/octet-stream") << relative;
  }
}

TEST_F(MediaPathsTest, IdsThatAreNotPlainNeverTouchTheDisk) {
  // An id becomes part of a path, so separators, dots, device names and empty text are refused up
  // front. The caller sees the same "media not found" as for an absent file, and the MIME type
  // falls back to its default.
  for (const char* id : {"../x", "CON", "", "a.b"}) {
    EXPECT_EQ(locate_media_file(lookup(std::nullopt, id)), std::nullopt) << id;
    EXPECT_FALSE(media_exists(lookup(std::nullopt, id))) << id;
    auto file = find_media_file(lookup(std::nullopt, id));
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().message, "media not found");
    EXPECT_EQ(file.error().code, std::errc::no_such_file_or_directory);
    EXPECT_EQ(read_media_mime(lookup(std::nullopt, id)), "application/octet-stream");
  }
}

TEST_F(MediaPathsTest, ExistenceLooksInFewerPlaces) {
  write(root / "_fragments" / kCid, "x");
  EXPECT_TRUE(locate_media_file(lookup()));
  EXPECT_FALSE(media_exists(lookup())) << "fragments are not looked at";
  fs::remove(root / "_fragments" / kCid);
  write(root / "sub" / kCid, "x");
  EXPECT_TRUE(locate_media_file(lookup()));
  EXPECT_FALSE(media_exists(lookup())) << "nor other subfolders";
  // The legacy place is one that both lookups share, so here the existence test agrees with the
  // locator again.
  write(data / "media" / kCid, "x");
  EXPECT_TRUE(media_exists(lookup()));
  EXPECT_TRUE(legacy_media_exists(data, kCid));
}

TEST_F(MediaPathsTest, ACustomLetheRootHidesTheDefaultFromTheLocatorOnly) {
  set_lethe_root(temp / "lethe-custom");
  write(data / "media" / "lethe" / "ab" / kCid, "x");
  // The custom root has no copy yet, so the per-id choice falls back to the default root that
  // does. The locator below does not fall back, which is why the existence test says yes while the
  // locator finds nothing.
  EXPECT_EQ(lethe_root_for(data, kCid), data / "media" / "lethe");
  EXPECT_TRUE(media_exists(lookup()));
  EXPECT_EQ(locate_media_file(lookup()), std::nullopt);
  write(temp / "lethe-custom" / "ab" / kCid, "y");
  // Once the custom root holds the id too, it is preferred over the default, although the default
  // copy is still there.
  EXPECT_EQ(lethe_root_for(data, kCid), temp / "lethe-custom");
  EXPECT_EQ(locate_media_file(lookup()), temp / "lethe-custom" / "ab" / kCid);
  EXPECT_EQ(lethe_dir(data), temp / "lethe-custom");
  set_lethe_root(std::nullopt);
  EXPECT_EQ(lethe_dir(data), data / "media" / "lethe");
  EXPECT_EQ(pick_lethe_root(data, kCid), data / "media" / "lethe");
}

TEST_F(MediaPathsTest, ReadingWithItsMimeType) {
  write(root / "g" / "a.jpg", "named");
  // The side file is named after the id, even when the media file has a name of its own such as
  // a.jpg, and it sits in the same folder as the file that was found.
  write(root / "g" / (kCid + ".mime"), "image/jpeg");
  EXPECT_EQ(read_back(lookup("g/a.jpg")), "named|image/jpeg");
  EXPECT_EQ(read_media_mime(lookup("g/a.jpg")), "image/jpeg");
  write(data / "media" / kCid, "legacy");
  write(data / "media" / (kCid + ".mime"), "video/mp4\n");
  EXPECT_EQ(read_back(lookup()), "legacy|video/mp4\n") << "side file text unchanged";
  EXPECT_EQ(read_media_mime(lookup()), "video/mp4\n");
  fs::remove(data / "media" / kCid);
  auto missing = find_media_file(lookup());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, std::errc::no_such_file_or_directory);
}

TEST_F(MediaPathsTest, RangesAreCappedAt4MiB) {
  // The file is 11 MiB, so a 10 MiB request from offset 0 lies wholly inside it and only the cap
  // can shorten the answer.
  const fs::path big = temp / "big";
  {
    std::ofstream out(big, std::ios::binary);
    std::string block(1 << 20, 'b');
    for (int i = 0; i < 11; ++i) out << block;
  }
  const std::uint64_t size = 11u << 20;
  // An offset at or past the end gives an empty success, not an error; an error is kept for a file
  // that cannot be found or opened.
  EXPECT_EQ(read_file_range(big, size, 10).value().size(), 0u);
  EXPECT_EQ(read_file_range(big, size + 5, 10).value().size(), 0u);
  EXPECT_EQ(read_file_range(big, 0, 10u << 20).value().size(), kMediaRangeMax);
  // Only 3 bytes remain from this offset, so a request for 10 returns 3 rather than failing.
  EXPECT_EQ(read_file_range(big, size - 3, 10).value().size(), 3u);
  EXPECT_FALSE(read_file_range(temp / "absent", 0, 1));
  auto not_located = read_media_range(lookup(), 0, 1);
  ASSERT_FALSE(not_located);
  EXPECT_EQ(not_located.error().message, "media not found");
  EXPECT_EQ(media_file_size(lookup()).error().message, "media not found");
  write(root / kCid, "12345");
  EXPECT_EQ(media_file_size(lookup()).value(), 5u);
  // The offset counts from zero: 1 skips the '1', and a length of 2 takes '2' and '3'.
  EXPECT_EQ(read_media_range(lookup(), 1, 2).value(), (Bytes{'2', '3'}));
}

// The listing cache, with its clock and its volume test in the test's hands.
class SubfolderSearchTest : public ::testing::Test {
 protected:
  /// The folder's modification time, to set it back after a change.
  timespec mtime(const fs::path& folder) {
    struct stat info {};
    ::stat(folder.c_str(), &info);
    return info.st_mtim;
  }
  void set_mtime(const fs::path& folder, timespec at) {
    // The first entry is the access time and the second the modification time; both are set to the
    // same moment.
    timespec times[2] = {at, at};
    ::utimensat(AT_FDCWD, folder.c_str(), times, 0);
  }
  std::chrono::system_clock::time_point at(timespec t, std::chrono::milliseconds later) {
    return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
               std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec))) +
           later;
  }
  /// Adds a subfolder holding `name` without changing the folder's time.
  void add_quietly(const fs::path& folder, const std::string& sub, const std::string& name) {
    // Creating a subfolder moves the parent's modification time. Putting the old time back hides
    // the change from a cache that compares times, so the test can tell a reused listing from a
    // fresh one.
    const auto before = mtime(folder);
    write(folder / sub / name, "x");
    set_mtime(folder, before);
  }

  corvetail::testing::TempFolder temp;
  std::chrono::system_clock::time_point now;
  VolumeClass volume = VolumeClass::LocalDisk;
  // Both lambdas read the members through this on every call, so a test can change the clock or
  // the volume class after the search is built.
  SubfolderSearch search{[this] { return now; }, [this](const fs::path&) { return volume; }};
};

TEST_F(SubfolderSearchTest, ASettledLocalListingIsReusedUntilTheFolderChanges) {
  fs::create_directories(temp / "a");
  // Half a second after the folder's last change is beyond the 100 ms window, so this listing may
  // be kept.
  now = at(mtime(temp.path()), std::chrono::milliseconds(500));
  EXPECT_EQ(search.find(temp.path(), "f"), std::nullopt);
  add_quietly(temp.path(), "b", "f");
  EXPECT_EQ(search.find(temp.path(), "f"), std::nullopt) << "the cached listing serves";
  // Creating c moves the folder's time, so the folder is listed again, and the new listing also
  // shows the b that was added quietly.
  write(temp / "c" / "g", "x");  // changes the folder's time
  EXPECT_EQ(search.find(temp.path(), "f"), temp / "b" / "f");
}

TEST_F(SubfolderSearchTest, AListingTakenWithin100MsOfAChangeIsNotReused) {
  fs::create_directories(temp / "a");
  // At 50 ms a second change could still fall on the same timestamp and go unseen, so the listing
  // is not trusted for the next call.
  now = at(mtime(temp.path()), std::chrono::milliseconds(50));
  EXPECT_EQ(search.find(temp.path(), "f"), std::nullopt);
  add_quietly(temp.path(), "b", "f");
  EXPECT_EQ(search.find(temp.path(), "f"), temp / "b" / "f");
}

TEST_F(SubfolderSearchTest, OtherVolumesAreListedEveryTime) {
  volume = VolumeClass::Other;
  fs::create_directories(temp / "a");
  // Five seconds is well past the 100 ms window, so the volume class alone explains why the
  // listing is not reused.
  now = at(mtime(temp.path()), std::chrono::seconds(5));
  EXPECT_EQ(search.find(temp.path(), "f"), std::nullopt);
  add_quietly(temp.path(), "b", "f");
  EXPECT_EQ(search.find(temp.path(), "f"), temp / "b" / "f");
}

TEST_F(SubfolderSearchTest, TheSeventeenthFolderEmptiesTheCache) {
  for (int i = 0; i < 16; ++i) {
    fs::create_directories(temp / std::to_string(i));
    search.find(temp / std::to_string(i), "f");
  }
  EXPECT_EQ(search.cached_folders(), 16u);
  search.find(temp / "0", "f");
  EXPECT_EQ(search.cached_folders(), 16u) << "a cached folder adds nothing";
  // The cache holds 16 folders. One more clears all of them and is then stored itself, which
  // leaves 1 rather than 16 or 17.
  search.find(temp / "new", "f");
  EXPECT_EQ(search.cached_folders(), 1u);
}

TEST(VolumeClass, TheTestFolderIsLocal) {
  corvetail::testing::TempFolder temp;
  EXPECT_EQ(volume_class_of(temp.path()), VolumeClass::LocalDisk) << "temporary folders are on a local disk here";
  // A path that does not exist gets its own answer, distinct from both LocalDisk and Other.
  EXPECT_EQ(volume_class_of(temp / "absent"), VolumeClass::Untested);
}

}  // namespace
}  // namespace corvetail::core
