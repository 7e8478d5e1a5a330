// The head's time limit on the hand-driven clock: a head that has not reached its blank line
// 10 s after the server began to wait for it is dropped without an answer; one that ends just
// before is answered.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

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

// What the server wrote until it closed; none when it did not close within the read limit. A
// reset counts as a close: a head cut off before the server read all of it leaves bytes unread.
std::optional<std::string> read_to_close(int fd) {
  std::string answer;
  char chunk[4096];
  ssize_t n;
  while ((n = ::recv(fd, chunk, sizeof chunk, 0)) > 0) answer.append(chunk, static_cast<std::size_t>(n));
  if (n < 0 && errno != ECONNRESET) return std::nullopt;
  return answer;
}

TEST_F(HeadLimitTest, HeadIsAnsweredUpToItsLimitAndDroppedAtIt) {
  struct Case {
    const char* name;
    milliseconds rest_after;  // when the head's blank line comes; none when it never does
    bool answered;
  };
  const Case cases[] = {
      {"blank line 1 ms before the limit", milliseconds(9'999), true},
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
    EXPECT_EQ(*limit - start, std::chrono::seconds(10));
    if (c.answered) {
      watched_->advance_to(start + c.rest_after);
      ASSERT_EQ(::send(fd, "\r\n", 2, MSG_NOSIGNAL), 2);
    } else {
      watched_->advance_to(*limit);
    }
    const auto answer = read_to_close(fd);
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
