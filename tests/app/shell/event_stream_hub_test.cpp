#include "app/shell/browser/event_stream_hub.hpp"

#include <gtest/gtest.h>

namespace corvetail::app {
namespace {

// A stream whose queue holds `room` frames and is never read, like a browser that stopped reading.
class QueueOnlyStream final : public EventStreamClient {
 public:
  explicit QueueOnlyStream(std::size_t room) : room_(room) {}
  bool offer(std::string frame) override {
    if (frames.size() == room_) return false;
    frames.push_back(std::move(frame));
    return true;
  }
  void drop() override { ++drops; }

  std::vector<std::string> frames;
  int drops = 0;

 private:
  std::size_t room_;
};

TEST(EventStreamHub, AFullStreamIsDroppedAndTheOthersKeepReceiving) {
  EventStreamHub hub;
  auto stuck = std::make_shared<QueueOnlyStream>(1);
  auto reading = std::make_shared<QueueOnlyStream>(100);
  hub.attach(stuck);
  hub.attach(reading);
  hub.emit("peers-changed", "1");
  hub.emit("peers-changed", "2");  // no room in the stuck stream: it goes
  hub.ping();
  EXPECT_EQ(stuck->drops, 1);
  EXPECT_EQ(stuck->frames.size(), 1u);
  EXPECT_EQ(hub.client_count(), 1u);
  EXPECT_EQ(reading->frames, (std::vector<std::string>{"event: peers-changed\ndata: 1\n\n",
                                                       "event: peers-changed\ndata: 2\n\n", ": ping\n\n"}));
}

TEST(EventStreamHub, FramesCannotBeBrokenByLineBreaks) {
  EXPECT_EQ(event_frame("a\nb", "[1,\n2]"), "event: a b\ndata: [1,\ndata: 2]\n\n");
  EXPECT_EQ(event_frame("groups-changed", "null"), "event: groups-changed\ndata: null\n\n");
}

}  // namespace
}  // namespace corvetail::app
