#pragma once
// The process's private-chat service, installed once by start-up, for the commands that reach
// the private chat. None before start-up built it.
#include <memory>

#include "app/pchat/service/pchat_service.hpp"

namespace corvetail::app::pchat {

/// A second service is dropped and the first kept.
void install_pchat_service(std::shared_ptr<PchatService> service);
std::shared_ptr<PchatService> installed_pchat_service();

}  // namespace corvetail::app::pchat
