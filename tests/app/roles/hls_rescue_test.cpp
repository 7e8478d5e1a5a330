// The rescue's only trace is a failure's warning, with the id cut to 16 bytes; and the real
// fetch fails until the account is open.
#include "app/roles/hls_rescue.hpp"

#include <gtest/gtest.h>

#include "app/commands/media/on_demand/on_demand_fetch.hpp"
#include "app/downloads/download_parts.hpp"
#include "p2p/core/counting_waker.hpp"
#include "p2p/core/manual_timer.hpp"
#include "tests/p2p/core/log_capture.hpp"

namespace corvetail::app::roles {
namespace {

// A single poll has to finish the task, so this helper only suits a fetch that does not wait. The
// task ends before the helper returns, which lets callers pass a lambda that captures their locals
// by reference.
void run_hls_rescue(RescueFetch fetch, std::string cid) {
  p2p::CountingWaker waker;
  auto cx = waker.context();
  auto task = hls_rescue_task(std::move(fetch), std::move(cid));
  EXPECT_TRUE(task.poll(cx).is_ready());
}

TEST(HlsRescue, OnlyAFailureIsLoggedWithTheIdCutTo16Bytes) {
  struct Case {
    std::string cid;
    std::optional<std::string> failure;
    std::vector<std::string> warnings;
  };
  // Four times the length the log keeps, while corto has 5 bytes and is logged whole.
  const std::string long_cid(64, 'c');
  const std::vector<Case> cases{
      {long_cid, std::nullopt, {}},
      {long_cid, "sin red", {"warning [HLS-FETCH] rescate de cccccccccccccccc error: sin red"}},
      {"corto", "sin red", {"warning [HLS-FETCH] rescate de corto error: sin red"}},
  };
  for (const auto& c : cases) {
    // A new capture for each case keeps the warnings of one out of the next.
    p2p::testing::LogCapture log;
    std::vector<std::string> asked;
    run_hls_rescue(
        [&](const std::string& cid) -> Result<void> {
          asked.push_back(cid);
          if (c.failure) return fail(*c.failure);
          return {};
        },
        c.cid);
    // The fetch is asked once and gets the full id; the cut applies to the log line alone.
    EXPECT_EQ(asked, std::vector<std::string>{c.cid});
    EXPECT_EQ(log.lines_with("[HLS-FETCH]"), c.warnings) << c.cid;
  }
}

TEST(HlsRescue, BeforeTheAccountIsOpenTheFetchFailsAndSaysSo) {
  auto [tx, rx] = p2p::channel<SwarmCommand>(8);
  // No account is opened on this state, so the fetch has to fail before it spawns anything; a call
  // to spawn fails the test.
  MediaFetchContext context{
      .state = AppState(tx, std::make_shared<p2p::ManualTimerSource>(), downloads::make_download_parts),
      .spawn = [](p2p::BoxFuture<void>) { ADD_FAILURE() << "no fetch task without an account"; }};
  p2p::testing::LogCapture log;
  run_hls_rescue(media_server_rescue_fetch(context), std::string(64, 'd'));
  EXPECT_EQ(log.lines_with("[HLS-FETCH]"),
            std::vector<std::string>{"warning [HLS-FETCH] rescate de dddddddddddddddd error: la cuenta aún no está abierta"});
}

}  // namespace
}  // namespace corvetail::app::roles
