// The listing of half-downloaded files: which files count, what each element takes from the
// side record and what from the file system (checked against stat), and the order.
#include "app/downloads/partial/partial_listing.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>

#include "tests/app/downloads/part_files_fixture.hpp"
#include "tests/core/platform/temp_folder.hpp"

namespace corvetail::app::downloads {
namespace {

namespace fs = std::filesystem;
using testing::write_text;

// Each listing test lays out ".part" files and side records in a temporary media folder, lists
// them and compares the elements by cid or by position. The set of running downloads is handed to
// each listing and decides only the active mark. The closing test needs no folder and checks the
// JSON of a single element.
constexpr std::uint64_t kMiB = 1'048'576;

class PartialListing : public ::testing::Test {
 protected:
  fs::path media() const { return folder.path() / "media"; }
  // Creates the media folder on first use, which lets a test list before it exists. meta() does
  // not create it, so the tests call part() first.
  void part(const std::string& name, const std::string& bytes = "") {
    fs::create_directories(media());
    write_text(media() / name, bytes);
  }
  void meta(const std::string& cid, const std::string& text) { write_text(media() / (cid + ".partmeta"), text); }
  std::vector<PartialDownload> list() const { return list_partial_downloads(folder.path(), running); }

  corvetail::testing::TempFolder folder;
  CidSet running;
};

TEST_F(PartialListing, AFolderWithoutPartFilesOrWithoutMediaListsNothing) {
  EXPECT_TRUE(list().empty());
  part("notes.txt", "x");
  // A side record with no ".part" beside it is valid but lists nothing: the data file is what
  // counts.
  part("x.partmeta", R"({"total_size":5,"mime_type":"image/png"})");
  EXPECT_TRUE(list().empty());
}

TEST_F(PartialListing, OnlyFilesEndingInLowerCasePartAreListed) {
  struct Case {
    std::string name;
    bool listed;
  };
  // Only the final extension decides, and its case matters. A bare ".part" is a hidden name
  // without an extension to the file system library, and it would leave an empty cid.
  const std::vector<Case> cases = {
      {"kept.part", true}, {"upper.PART", false}, {"twice.part.tmp", false}, {".part", false}, {"part", false},
  };
  for (const auto& c : cases) part(c.name, "abc");
  std::vector<std::string> listed;
  for (const auto& partial : list()) listed.push_back(partial.cid);
  EXPECT_EQ(listed, std::vector<std::string>{"kept"});
}

TEST_F(PartialListing, TakesTheSideRecordAndFallsBackToTheFile) {
  // The file has ten bytes and its record says 5,000,000, so the expected total can only have come
  // from the record.
  part("recorded.part", "0123456789");
  meta("recorded", R"({"total_size":5000000,"mime_type":"video/mp4","bytes_received":2097152,"bitmap_hex":"80","chunk_size":2097152})");
  part("bare.part", "0123456");
  part("sizeless.part", "0123");
  // A recorded size of zero counts as unknown and gives way to the file's length, 4, yet the type
  // from the same record is kept.
  meta("sizeless", R"({"total_size":0,"mime_type":"image/png","bytes_received":3})");
  part("damaged.part", "01");
  // The trailing x makes the whole record unreadable, so even its intact fields are dropped: the
  // size becomes the file's 2 bytes and the type is empty.
  meta("damaged", R"({"total_size":5,"mime_type":"image/png"}x)");
  part("head.part", "012345");
  meta("head", R"({"total_size":9,"mime_type":"video/mp4","start_ranges":[[0,4]],"head_only":true})");
  running.insert("bare");

  std::map<std::string, PartialDownload> by_cid;
  for (auto& partial : list()) by_cid[partial.cid] = partial;
  ASSERT_EQ(by_cid.size(), 4u) << "the head-only download must not be listed";
  EXPECT_EQ(by_cid["recorded"].total_size, 5'000'000u);
  EXPECT_EQ(by_cid["recorded"].bytes_received, 2'097'152u);
  EXPECT_EQ(by_cid["recorded"].mime_type, "video/mp4");
  EXPECT_FALSE(by_cid["recorded"].is_active);
  EXPECT_EQ(by_cid["bare"].total_size, 7u);
  EXPECT_EQ(by_cid["bare"].bytes_received, 0u);
  EXPECT_EQ(by_cid["bare"].mime_type, "");
  EXPECT_TRUE(by_cid["bare"].is_active);
  EXPECT_EQ(by_cid["sizeless"].total_size, 4u);
  EXPECT_EQ(by_cid["sizeless"].mime_type, "image/png");
  EXPECT_EQ(by_cid["damaged"].total_size, 2u);
  EXPECT_EQ(by_cid["damaged"].mime_type, "");
}

TEST_F(PartialListing, ASparseFileCountsOnlyItsWrittenBlocks) {
  part("sparse.part");
  const auto path = media() / "sparse.part";
  // Growing the file this way leaves a hole, so the length is 100 MiB before a single data block
  // is written.
  fs::resize_file(path, 100 * kMiB);
  {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(40 * kMiB);
    // Pseudo-random bytes hardly compress, so a file system that compresses cannot push the blocks
    // below the 6 MiB expected later.
    const auto data = testing::pseudo_random_bytes(6 * kMiB, 7);
    file.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  }
  meta("sparse", R"({"total_size":104857600,"mime_type":"video/mp4","bytes_received":6291456})");
  const auto [length, blocks] = testing::stat_length_and_blocks(path);
  ASSERT_EQ(length, 100 * kMiB);
  // stat counts blocks of 512 bytes, so 6 MiB of data is at least 12,288 of them. The bound of 8
  // MiB leaves room for the file system's own rounding.
  ASSERT_LT(blocks * 512, 8 * kMiB) << "this file system does not keep holes; the test cannot run here";

  const auto listed = list();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].disk_bytes, blocks * 512);
  EXPECT_GE(listed[0].disk_bytes, 6 * kMiB);
  EXPECT_EQ(listed[0].total_size, 100 * kMiB);
  EXPECT_EQ(disk_bytes_of(media() / "missing.part"), 0u);
}

TEST_F(PartialListing, AgeCountsWholeDaysSinceTheLastWrite) {
  struct Case {
    std::string cid;
    std::chrono::hours ago;
    std::uint64_t days;
  };
  // Partial days are cut off: 47 hours is one day and 217 hours is nine. A write time in the
  // future gives 0, not a negative age wrapped into a huge unsigned number.
  const std::vector<Case> cases = {{"fresh", std::chrono::hours(0), 0},
                                   {"yesterday", std::chrono::hours(47), 1},
                                   {"older", std::chrono::hours(24 * 9 + 1), 9},
                                   {"future", std::chrono::hours(-30), 0}};
  for (const auto& c : cases) {
    part(c.cid + ".part", "x");
    fs::last_write_time(media() / (c.cid + ".part"), fs::file_time_type::clock::now() - c.ago);
  }
  for (const auto& partial : list()) {
    const auto c = std::find_if(cases.begin(), cases.end(), [&](const Case& c) { return c.cid == partial.cid; });
    ASSERT_NE(c, cases.end());
    EXPECT_EQ(partial.age_days, c->days) << c->cid;
  }
}

TEST_F(PartialListing, LargestOnDiskFirstAndEqualOnesInFolderOrder) {
  part("small.part", std::string(10'000, 's'));
  part("big.part", std::string(300'000, 'b'));
  // Four empty files tie on disk size, so only the order of the folder can separate them.
  for (const auto* name : {"e1.part", "e2.part", "e3.part", "e4.part"}) part(name);
  std::vector<std::string> folder_order;
  // The expected order is read from the folder itself, because directory iteration promises no
  // order by name. A sort that reshuffled equal sizes would fail here.
  for (const auto& entry : fs::directory_iterator(media())) {
    const auto stem = entry.path().stem().string();
    if (stem.front() == 'e') folder_order.push_back(stem);
  }

  std::vector<std::string> listed;
  for (const auto& partial : list()) listed.push_back(partial.cid);
  std::vector<std::string> expected = {"big", "small"};
  expected.insert(expected.end(), folder_order.begin(), folder_order.end());
  EXPECT_EQ(listed, expected);
}

TEST(PartialDownloadJson, MembersInTheirOrder) {
  std::string out;
  JsonWriter writer(out);
  // The initializer is positional, so it also fixes the order of the fields. Received, total and
  // disk sizes all differ, which would expose two numbers written under each other's names.
  write_value(writer, PartialDownload{"bafk", 2'097'152, 5'000'000, "video/mp4", 3, 2'101'248, true});
  EXPECT_EQ(out,
            R"({"cid":"bafk","bytes_received":2097152,"total_size":5000000,"mime_type":"video/mp4","age_days":3,)"
            R"("disk_bytes":2101248,"is_active":true})");
}

}  // namespace
}  // namespace corvetail::app::downloads
