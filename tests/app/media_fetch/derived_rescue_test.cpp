// A whole video the media server wants travels its queue as a rescue request: the dispatcher
// starts one rescue of its own per request and goes on without waiting for it.
#include <gtest/gtest.h>

#include "app/media_fetch/derived_wishes.hpp"
#include "app/roles/hls_rescue.hpp"
#include "p2p/core/counting_waker.hpp"

namespace corvetail::app {
namespace {

TEST(DerivedRescue, EachWholeVideoWantedStartsOneRescueOnATaskOfItsOwn) {
  std::vector<p2p::BoxFuture<void>> spawned;
  std::vector<std::string> rescued, fetched_for_the_user;
  roles::RescueFetch rescue = [&](const std::string& cid) -> Result<void> {
    rescued.push_back(cid);
    return {};
  };
  // The rescue touches no layer-1 fetch and no store.
  DerivedWishes wishes(nullptr, nullptr, [&](std::string cid) { fetched_for_the_user.push_back(std::move(cid)); },
                       [&](std::string cid) {
                         roles::on_derived_piece_wanted(
                             [&](p2p::BoxFuture<void> task) { spawned.push_back(std::move(task)); }, rescue,
                             std::move(cid));
                       });
  auto dispatcher = wishes.dispatcher();
  p2p::CountingWaker waker;
  auto cx = waker.context();
  EXPECT_TRUE(dispatcher->poll(cx).is_pending());

  wishes.fetch_whole_video("video-a");
  wishes.fetch_whole_video("video-a");
  EXPECT_TRUE(dispatcher->poll(cx).is_pending());
  ASSERT_EQ(spawned.size(), 2u) << "one rescue a request; the on-demand fetch decides about the second";
  EXPECT_TRUE(rescued.empty()) << "the dispatcher only starts the rescue";
  for (auto& task : spawned) EXPECT_TRUE(task->poll(cx).is_ready());
  EXPECT_EQ(rescued, (std::vector<std::string>{"video-a", "video-a"}));
  EXPECT_TRUE(fetched_for_the_user.empty());
}

}  // namespace
}  // namespace corvetail::app
