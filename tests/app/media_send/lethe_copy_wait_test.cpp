// How long a send waits for the Lethe copies of its pieces, on the hand-driven clock: each case
// starts some copies, ends some of them at given moments and reads when the wait is over.
#include "app/media_send/lethe_copy_wait.hpp"

#include <gtest/gtest.h>

#include "tests/app/task_driver.hpp"

namespace corvetail::app {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using testing::TaskDriver;

enum class End { Success, Refusal, Dropped, Never };

struct Copy {
  End end;
  milliseconds at{0};
};

// The first moment, in steps of 100 ms, at which the wait is over.
milliseconds wait_length(const std::vector<Copy>& copies) {
  auto timers = std::make_shared<p2p::ManualTimerSource>();
  std::vector<std::optional<p2p::OneshotSender<bool>>> senders;
  std::vector<p2p::OneshotReceiver<bool>> receivers;
  for (std::size_t i = 0; i < copies.size(); ++i) {
    auto [sender, receiver] = p2p::oneshot<bool>();
    senders.emplace_back(std::move(sender));
    receivers.push_back(std::move(receiver));
  }
  TaskDriver wait(timers, wait_for_lethe_copies(std::move(receivers), timers));
  for (milliseconds now{0}; now <= 3s; now += 100ms) {
    for (std::size_t i = 0; i < copies.size(); ++i) {
      if (copies[i].end == End::Never || copies[i].at != now || !senders[i]) continue;
      if (copies[i].end != End::Dropped) senders[i]->send(copies[i].end == End::Success);
      senders[i].reset();
    }
    if (wait.poll()) return now;
    timers->advance(100ms);
  }
  return milliseconds::max();
}

TEST(LetheCopyWait, EndsWhenAllCopiesEndedOrItsDeadlinePasses) {
  const struct {
    const char* what;
    std::vector<Copy> copies;
    milliseconds ends;
  } cases[] = {
      {"no Lethe node known", {}, 0ms},
      {"a fast success beside a copy that hangs", {{End::Success, 100ms}, {End::Never}}, 500ms},
      {"a slower success beside a copy that hangs", {{End::Success, 400ms}, {End::Never}}, 1200ms},
      {"a success after 1 s cannot move the deadline past 2 s", {{End::Success, 1000ms}, {End::Never}}, 2000ms},
      {"every copy hangs", {{End::Never}, {End::Never}}, 2000ms},
      {"every copy ended early", {{End::Success, 100ms}, {End::Refusal, 300ms}}, 300ms},
      {"a refusal shortens nothing", {{End::Refusal, 100ms}, {End::Never}}, 2000ms},
      {"a copy that ends without an answer shortens nothing", {{End::Dropped, 100ms}, {End::Never}}, 2000ms},
  };
  for (const auto& c : cases) EXPECT_EQ(wait_length(c.copies), c.ends) << c.what;
}

}  // namespace
}  // namespace corvetail::app
