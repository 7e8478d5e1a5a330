#pragma once
// What liking and reporting a message share: they are refused in a private chat, they are
// weighed by the judge's reputation in the group, and they travel to the group in an envelope.
#include <cstdint>
#include <string>
#include <string_view>

#include "app/state/open_account.hpp"

namespace corvetail::app {

/// The judge as the moderation tables name people, and the weight of their judgment.
struct Judge {
  std::string peer_text;
  double score = 0.0;
};

/// Starts the judge's reputation row when needed and weighs the judge now.
Judge weigh_judge(const OpenAccount& open, std::string_view group_id);

/// Publishes the encoded record to the group in an envelope of `kind`, through the live outbox
/// under `send_id`: a judgment nobody heard yet waits for a member, as a message does.
void publish_judgment(const AppState& state, const OpenAccount& open, const std::string& group_id,
                      const std::string& send_id, std::int32_t kind, Bytes record, std::int64_t timestamp);

}  // namespace corvetail::app
