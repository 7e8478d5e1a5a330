#pragma once
// Before the user asks someone for a chat, the own inbox is read once, so that a request that
// person already sent is found and accepted instead of crossing a second one. The read is
// bounded: past its limit it is dropped and the asking goes on.
#include <memory>

#include "app/pchat/service/pchat_service.hpp"
#include "p2p/core/task.hpp"

namespace corvetail::app::pchat {

inline constexpr auto kPreReadLimit = std::chrono::seconds(8);

/// Never fails; what the read found is filed by the read itself.
p2p::Task<void> pre_read_inbox(std::shared_ptr<PchatService> service);

}  // namespace corvetail::app::pchat
