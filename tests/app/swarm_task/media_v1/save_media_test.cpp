// Keeping answered objects, on real files: bytes that are not the asked object are refused; saves
// arriving at once run side by side, yet one object is written once and two objects named alike
// in one group folder both stay.
#include "app/swarm_task/media_v1/save_media.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <latch>
#include <set>
#include <thread>

#include "core/media/object_names.hpp"
#include "core/store/media_index.hpp"
#include "core/store/statement_helpers.hpp"
#include "tests/app/downloads/part_files_fixture.hpp"
#include "tests/core/platform/temp_folder.hpp"

namespace corvetail::app::swarm_task {
namespace {

namespace fs = std::filesystem;

class V1ArrivalSaveTest : public ::testing::Test {
 protected:
  void SetUp() override { disk.store = core::open_store(folder / "db").value(); }
  // Ties an object to a group and a file name, which the save uses to place it. The row id
  // contains the cid, so two objects with one file name still get separate rows.
  void message(const std::string& cid, const std::string& file_name) {
    auto writer = disk.store->lock_writer();
    ASSERT_TRUE(core::execute_sql(*writer, "INSERT INTO messages (id, group_id, media_cid, media_filename) VALUES ('m-" +
                                               cid + "', 'ab12', '" + cid + "', '" + file_name + "')"));
  }
  /// Saves every answer on a thread of its own, all let go at once.
  std::vector<V1SaveOutcome> save_at_once(const std::vector<Bytes>& answers) {
    // Sized up front so that each thread writes only its own element; no lock is needed and the
    // vector never reallocates under them.
    std::vector<V1SaveOutcome> outcomes(answers.size());
    std::latch start(static_cast<std::ptrdiff_t>(answers.size()));
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < answers.size(); ++i) {
      // The index is captured by value because the loop goes on changing it. The rest is by
      // reference, which holds because the threads are joined before this function returns.
      threads.emplace_back([&, i] {
        // Holds each thread until the last has started, so the saves really overlap instead of
        // running one after another.
        start.arrive_and_wait();
        outcomes[i] = save_media_v1_bytes(disk, core::sha256_hex(answers[i]), {"image/jpeg", answers[i]}).outcome;
      });
    }
    for (auto& thread : threads) thread.join();
    return outcomes;
  }
  static std::string digest_of(const fs::path& path) {
    // A file that cannot be opened reads as empty text, whose digest is none of the ids compared
    // here, so a missing file fails the check.
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    return core::sha256_hex(as_bytes(text));
  }

  // Must stay above disk: members are initialized in declaration order and disk reads the folder's
  // path. Destruction runs in reverse, so disk goes before the folder does.
  corvetail::testing::TempFolder folder;
  MediaV1Disk disk = [this] {
    MediaV1Disk made;
    made.data_folder = folder.path();
    return made;
  }();
};

// No message names this object, so it lands directly under media with its cid as the file name.
// Hashing the file afterwards also shows that the racing saves left it whole.
TEST_F(V1ArrivalSaveTest, OneObjectAnsweredByEightPeersAtOnceIsWrittenOnce) {
  const auto object = downloads::testing::pseudo_random_bytes(512 * 1024, 3);
  const auto outcomes = save_at_once(std::vector<Bytes>(8, object));
  EXPECT_EQ(std::ranges::count(outcomes, V1SaveOutcome::Stored), 1);
  EXPECT_EQ(std::ranges::count(outcomes, V1SaveOutcome::AlreadyStored), 7);
  const auto cid = core::sha256_hex(object);
  EXPECT_EQ(digest_of(folder / "media" / cid), cid);
}

TEST_F(V1ArrivalSaveTest, TwoObjectsNamedAlikeInOneGroupFolderBothStay) {
  const std::vector<Bytes> objects{downloads::testing::pseudo_random_bytes(256 * 1024, 4),
                                   downloads::testing::pseudo_random_bytes(256 * 1024, 5)};
  // The rows must exist before the saves start, since they are what makes both objects want
  // foto.jpg in the same folder.
  for (const auto& object : objects) message(core::sha256_hex(object), "foto.jpg");
  const auto outcomes = save_at_once(objects);
  EXPECT_EQ(std::ranges::count(outcomes, V1SaveOutcome::Stored), 2);
  std::set<std::string> paths;
  for (const auto& object : objects) {
    const auto cid = core::sha256_hex(object);
    const auto recorded = core::get_media_path(*disk.store, cid).value();
    ASSERT_TRUE(recorded) << cid;
    paths.insert(*recorded);
    // Distinct paths alone would not prove enough: each file must also hold the bytes of its own
    // object, not those of the other.
    EXPECT_EQ(digest_of(folder / "media" / *recorded), cid) << *recorded;
  }
  EXPECT_EQ(paths.size(), 2U);
}

TEST_F(V1ArrivalSaveTest, BytesThatDoNotHashToTheAskedIdAreRefusedAndNotWritten) {
  const auto cid = core::sha256_hex(downloads::testing::pseudo_random_bytes(64 * 1024, 6));
  // Both objects are 64 KiB long and differ only in seed, so length cannot give the mismatch away;
  // only the hash can.
  const auto answered = downloads::testing::pseudo_random_bytes(64 * 1024, 7);
  const auto saved = save_media_v1_bytes(disk, cid, {"image/jpeg", answered});
  EXPECT_EQ(saved.outcome, V1SaveOutcome::CidMismatch);
  EXPECT_EQ(saved.computed, core::sha256_hex(answered));
  EXPECT_FALSE(fs::exists(folder / "media" / cid));
  EXPECT_FALSE(fs::exists(folder / "media" / saved.computed)) << "nor under the id the bytes do have";
}

}  // namespace
}  // namespace corvetail::app::swarm_task
