#pragma once
// A test's group neighbours: every call the group tasks make is kept as one line
// ("service arg ..."), so a test reads what a task asked of the thumbnail batch and of the
// private chat's registration.
#include <fmt/format.h>

#include <string>
#include <vector>

#include "app/state/group_neighbour_services.hpp"
#include "tests/app/recorded_calls.hpp"

namespace corvetail::app::testing {

class RecordingGroupNeighbours final : public GroupNeighbourServices, public RecordedCalls {
 public:
  p2p::BoxFuture<void> request_page_thumbs(std::vector<p2p::PeerId> siblings, std::vector<p2p::PeerId> nerves,
                                           std::string group_id, std::vector<std::string> thumb_cids) override {
    keep(fmt::format("request_page_thumbs {} siblings={} nerves={} cids={}", group_id, siblings.size(),
                     nerves.size(), thumb_cids.size()));
    return p2p::make_future<void>([](p2p::Context&) -> p2p::Poll<void> { return p2p::ready; });
  }
  void prepare_chat_record(std::string chat_id) override { keep("prepare_chat_record " + chat_id); }
};

}  // namespace corvetail::app::testing
