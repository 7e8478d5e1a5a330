// The head's time limit on the hand-driven clock: a head that has not reached its blank line
// 3 s after the server began to wait for it is dropped without an answer; one that ends just
// before is answered.
#include <sys/socket.h>
#include <unistd.h>

#include "tests/app/media_server/media_server_fixture.hpp"
#include "tests/app/media_server/watched_clock.hpp"

namespace corvetail::app::testing {
namespace {

using std::chrono::milliseconds;

class HeadLimitTest : public MediaServerTest {
 protected:
  void SetUp() override {
    clock_ = watched_;
    MediaServerTest::SetUp();
  }

  std::shared_ptr<WatchedClock> watched_ = std::make_shared<WatchedClock>();
};

TEST_F(HeadLimitTest, HeadIsAnsweredUpToItsLimitAndDroppedAtIt) {
  struct Case {
    const char* name;
    milliseconds rest_after;  // when the head's blank line comes; none when it never does
    bool answered;
  };
  const Case cases[] = {
      {"blank line 1 ms before the limit", kMediaHeadTimeLimit - milliseconds(1), true},
      {"blank line never sent", milliseconds(0), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int fd = connect_client();
    const auto start = watched_->now();
    // A path that is answered at once, so that only the head's own wait takes time.
    const std::string first = "GET /" + key_ + "/nothing HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    ASSERT_EQ(::send(fd, first.data(), first.size(), MSG_NOSIGNAL), static_cast<ssize_t>(first.size()));
    std::optional<p2p::Instant> limit;
    ASSERT_TRUE(within_ten_seconds([&] { return (limit = watched_->next_deadline()).has_value(); }));
    EXPECT_EQ(*limit - start, std::chrono::seconds(3));
    if (c.answered) {
      watched_->advance_to(start + c.rest_after);
      ASSERT_EQ(::send(fd, "\r\n", 2, MSG_NOSIGNAL), 2);
    } else {
      watched_->advance_to(*limit);
    }
    const auto answer = read_until_closed(fd);
    ::close(fd);
    ASSERT_TRUE(answer) << "the server kept the connection open";
    if (c.answered) {
      EXPECT_TRUE(answer->starts_with("HTTP/1.1 404 Not Found\r\n")) << *answer;
    } else {
      EXPECT_EQ(*answer, "") << "a head cut off by its time limit got an answer";
    }
  }
}

}  // namespace
}  // namespace corvetail::app::testing
