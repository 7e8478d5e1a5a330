// The media server's connections against a local program without the key, on the hand-driven
// clock, so that no head deadline comes to help: 1,100 idle connections do not keep a keyed
// request out (the one that has waited longest for its head gives way), and a client that
// stops reading its answer has its connection reset after the send limit.
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "tests/app/media_server/media_server_fixture.hpp"
#include "tests/app/media_server/watched_clock.hpp"

namespace corvetail::app::testing {
namespace {

class MediaConnectionsTest : public MediaServerTest {
 protected:
  void SetUp() override {
    clock_ = watched_;
    MediaServerTest::SetUp();
  }

  /// Sends a whole GET of `path` after the key.
  void send_get(int fd, const std::string& path) const {
    const std::string head = "GET /" + key_ + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    ASSERT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
  }

  std::shared_ptr<WatchedClock> watched_ = std::make_shared<WatchedClock>();
};

// The clients, the server's side of each and the test's own files.
bool enough_open_files(rlim_t needed) {
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) != 0) return false;
  if (files.rlim_cur < needed && files.rlim_max >= needed) {
    files.rlim_cur = needed;
    ::setrlimit(RLIMIT_NOFILE, &files);
    ::getrlimit(RLIMIT_NOFILE, &files);
  }
  return files.rlim_cur >= needed;
}

TEST_F(MediaConnectionsTest, AKeyedRequestIsAnsweredBesideElevenHundredIdleConnections) {
  constexpr std::size_t kIdle = 1'100;
  ASSERT_TRUE(enough_open_files(3 * kIdle)) << "the test needs " << 3 * kIdle << " open files (ulimit -n)";
  const std::string object = patterned_bytes(1000, 5);
  const auto cid = put_plain(object, "image/png");
  std::vector<int> idle;
  for (std::size_t i = 0; i < kIdle; ++i) idle.push_back(connect_client());
  const int keyed = connect_client();
  send_get(keyed, "/media/" + cid);
  const auto answer = read_until_closed(keyed);
  ::close(keyed);
  ASSERT_TRUE(answer) << "the keyed request waited behind the idle connections";
  EXPECT_TRUE(answer->starts_with("HTTP/1.1 200 OK\r\n")) << answer->substr(0, 200);
  EXPECT_TRUE(answer->ends_with(object));
  EXPECT_EQ(read_until_closed(idle.front()), "") << "the connection that waited longest gave way";
  for (const int fd : idle) ::close(fd);
}

TEST_F(MediaConnectionsTest, AClientThatStopsReadingHasItsConnectionResetAfterTheSendLimit) {
  // Far more than the sockets' buffers hold on either side.
  const std::string object = patterned_bytes(32 << 20, 6);
  const auto cid = put_plain(object, "video/mp4");
  const int fd = connect_client();
  send_get(fd, "/media/" + cid);
  // The head's own deadline may come first, while the request is still on its way.
  ASSERT_TRUE(within_ten_seconds([&] {
    const auto limit = watched_->next_deadline();
    return limit && *limit - watched_->now() == kSendStallLimit;
  })) << "the server never waited for room to send, " << kSendStallLimit.count() << " s at most";
  // While time stands still every wait for room ends at that deadline; should the client's
  // last acknowledgements let the server write once more, its next wait is met the same way.
  const bool reset = within_ten_seconds([&] {
    if (const auto next = watched_->next_deadline()) watched_->advance_to(*next);
    pollfd state{fd, 0, 0};
    return ::poll(&state, 1, 0) == 1 && (state.revents & (POLLERR | POLLHUP)) != 0;
  });
  EXPECT_TRUE(reset) << "the server kept the connection of a client that reads nothing";
  int error = 0;
  socklen_t length = sizeof error;
  ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
  EXPECT_EQ(error, ECONNRESET);
  ::close(fd);
}

}  // namespace
}  // namespace corvetail::app::testing
