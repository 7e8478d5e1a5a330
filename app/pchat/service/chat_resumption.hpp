#pragma once
// The private chats brought back to life after a start: 6 s after setup, every stored chat
// that is not blocked, in the store's order (oldest first), is resumed one after the other,
// 150 ms apart, as its accept would resume it: its topic subscribed and its history brought
// along. The supervised loops start on their own, later.
#include <memory>

#include "app/pchat/service/pchat_service.hpp"
#include "p2p/core/task.hpp"

namespace corvetail::app::pchat {

/// Logs "[PCHAT] {} chat(s) suscritos y puestos al día al arrancar" with the chats it went
/// through, also those that vanished or could not be read again.
p2p::Task<void> resume_chats_at_start(std::shared_ptr<PchatService> service);

}  // namespace corvetail::app::pchat
