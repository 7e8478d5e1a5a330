// A received message's main file that is not on disk: a fresh message starts a source search
// whose providers become holders in the media-holder cache; an old one starts none.
#include <gtest/gtest.h>

#include "app/downloads/sources/media_sources.hpp"
#include "app/swarm_task/messages/media_follow_up.hpp"
#include "tests/app/downloads/hub_fixture.hpp"
#include "tests/app/swarm_task/swarm_task_fixture.hpp"

namespace corvetail::app::downloads {
namespace {

using namespace std::chrono_literals;

class MediaWishSearch : public testing::HubFixture {
 protected:
  MediaWishSearch() {
    context.store = swarm_task::testing::open_test_store(folder, Bytes{1, 2, 3});
    context.data_folder = folder.path();
    context.now_seconds = [] { return std::int64_t{1'700'000'000}; };
    context.search_media_sources = [this](const std::string& cid) {
      search_media_sources(*hub, holders, cid, [this](p2p::BoxFuture<void> task) { tasks.push_back(std::move(task)); });
    };
  }
  core::ChatMessage message(std::int64_t timestamp) {
    core::ChatMessage made;
    made.group_id = "g";
    made.id = "m" + std::to_string(timestamp);
    made.timestamp = timestamp;
    made.media_cid = cid(7);
    made.media_type = "image/jpeg";
    return made;
  }

  corvetail::testing::TempFolder folder;
  swarm_task::SwarmTaskContext context;
};

TEST_F(MediaWishSearch, AFreshMessageSearchesItsMainFileAndRecordsTheHolders) {
  swarm_task::follow_up_media(context, message(1'700'000'000 - 119), std::nullopt);
  run();
  ASSERT_TRUE(lookups.contains(cid(7)));
  const auto holder = p2p::PeerId::random();
  report(cid(7), holder);
  EXPECT_EQ(holders->recent(cid(7)), std::vector{holder});
  end_lookup(cid(7));
  EXPECT_TRUE(tasks.empty()) << "the recording ends with the search";
}

TEST_F(MediaWishSearch, AnOldMessageOrAnIdThatIsNoContentIdStartsNothing) {
  swarm_task::follow_up_media(context, message(1'700'000'000 - 120), std::nullopt);
  auto odd = message(1'700'000'000);
  odd.media_cid = "../../etc";
  swarm_task::follow_up_media(context, odd, std::nullopt);
  run();
  EXPECT_TRUE(lookups.empty());
  EXPECT_EQ(hub->entry_count(), 0u);
}

}  // namespace
}  // namespace corvetail::app::downloads
