// Writing Lethe fragments into a temporary fragment folder.
#include "core/node/fragment_writer.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "core/platform/atomic_file.hpp"
#include "tests/core/platform/temp_folder.hpp"

namespace corvetail::core {
namespace {

namespace fs = std::filesystem;

// A failed read becomes a marker text, so a comparison fails with a readable message instead of
// dereferencing an empty result. Files over 1 MiB are beyond the limit passed here.
std::string read_text(const fs::path& path) {
  auto bytes = read_small_file(path, 1 << 20);
  return bytes ? std::string(bytes->begin(), bytes->end()) : "<unreadable>";
}

// Directory iteration has no fixed order, so the names are sorted before they are compared with a
// list.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(FragmentWriter, InvalidIdsNeverTouchTheDisk) {
  corvetail::testing::TempFolder root;
  // One character over the 128 allowed, empty, characters outside the permitted set, and Windows
  // device names, which are refused in any letter case.
  const std::string invalid[] = {std::string(129, 'a'), "", "a.b", "a b", "con", "CoN", "LPT1", "com0", "ñu", "../x"};
  for (const auto& id : invalid) {
    auto written = write_fragment(root.path(), id, Bytes{1}, std::nullopt);
    ASSERT_FALSE(written) << id;
    EXPECT_EQ(written.error().message, "identificador de fragmento no válido") << id;
  }
  // Must run before the valid writes below: the root is still empty, so a refused id leaves not
  // even a folder behind.
  EXPECT_TRUE(names_in(root.path()).empty());
  // Names that only look like a device are fine.
  for (const std::string& id : {std::string(128, 'Z'), std::string("console"), std::string("com10")}) {
    EXPECT_TRUE(write_fragment(root.path(), id, Bytes{1}, std::nullopt)) << id;
  }
}

TEST(FragmentWriter, FragmentsLandInTheirFolderWithTheirMime) {
  corvetail::testing::TempFolder root;
  struct Case {
    std::string id;
    std::optional<std::string> mime;
    std::string folder;
    std::string stored_mime;
  };
  // The folder is the first two characters of the id in lower case, and "_" for an id of one
  // character. "ABcd-9" goes to ab/ABcd-9: the file name keeps its case. Without a mime the side
  // file says application/octet-stream.
  const Case cases[] = {
      {"x", "video/mp4", "_", "video/mp4"},
      {"ABcd-9", std::nullopt, "ab", "application/octet-stream"},
      {"q_", "image/jpeg", "q_", "image/jpeg"},
  };
  for (const auto& c : cases) {
    auto written = write_fragment(root.path(), c.id, Bytes{7, 8, 9}, c.mime);
    ASSERT_TRUE(written) << written.error().message;
    EXPECT_EQ(*written, root.path() / c.folder / c.id);
    EXPECT_EQ(read_text(*written), std::string("\x07\x08\x09")) << c.id;
    EXPECT_EQ(read_text(fragment_mime_path(root.path(), c.id)), c.stored_mime) << c.id;
    // The side file cannot clash with another fragment, since an id with a dot is refused.
    EXPECT_EQ(names_in(root.path() / c.folder), (std::vector<std::string>{c.id, c.id + ".mime"})) << "no part file left";
  }
  // A second write replaces the fragment and its side file.
  ASSERT_TRUE(write_fragment(root.path(), "x", Bytes{1}, "text/plain"));
  EXPECT_EQ(read_text(root.path() / "_" / "x"), "\x01");
  EXPECT_EQ(read_text(fragment_mime_path(root.path(), "x")), "text/plain");
}

TEST(FragmentWriter, ConcurrentWritesOfOneIdLeaveOneWholeFragment) {
  corvetail::testing::TempFolder root;
  // The two contents differ in length and in every byte, so a mixed or truncated file equals
  // neither.
  const Bytes first(200'000, 0x11);
  const Bytes second(150'000, 0x22);
  std::thread a([&] { ASSERT_TRUE(write_fragment(root.path(), "same", first, std::nullopt)); });
  std::thread b([&] { ASSERT_TRUE(write_fragment(root.path(), "same", second, std::nullopt)); });
  // Both writers must have ended before the folder is read, or a file still being written could
  // show up in the listing.
  a.join();
  b.join();
  auto stored = read_small_file(root.path() / "sa" / "same", 1 << 20);
  ASSERT_TRUE(stored);
  EXPECT_TRUE(*stored == first || *stored == second);
  EXPECT_EQ(names_in(root.path() / "sa"), (std::vector<std::string>{"same", "same.mime"}));
}

TEST(FragmentWriter, AFolderThatCannotBeMadeNamesTheStep) {
  corvetail::testing::TempFolder root;
  ASSERT_TRUE(write_private_file(root.path() / "ab", Bytes{0}));  // a file where the folder goes
  // The id "abc" belongs in folder "ab", where a plain file now stands, so making the folder
  // fails.
  auto written = write_fragment(root.path(), "abc", Bytes{1}, std::nullopt);
  ASSERT_FALSE(written);
  // Just the start of the message is compared; what follows the path is left open.
  EXPECT_TRUE(written.error().message.starts_with("Failed to create lethe dir " + (root.path() / "ab").string()))
      << written.error().message;
}

}  // namespace
}  // namespace corvetail::core
