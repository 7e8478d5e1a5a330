// The inbox epoch and its keys: the epoch is read from the store at every call, the keys are
// derived once per epoch and handed out shared.
#include <spdlog/spdlog.h>

#include <mutex>

#include "app/pchat/service/pchat_service.hpp"
#include "app/pchat/service/setting_numbers.hpp"
#include "core/store/settings.hpp"

namespace corvetail::app::pchat {
namespace {

std::shared_ptr<const InboxKeys> derive_inbox_keys(const core::PchatSecret& secret, std::uint32_t epoch) {
  return std::make_shared<const InboxKeys>(
      InboxKeys{core::derive_inbox_identity(secret, epoch), core::derive_inbox_kem_keys(secret, epoch), epoch});
}

}  // namespace

std::uint32_t PchatService::load_inbox_epoch() {
  auto text = core::get_config(*env_->host_store(), "pchat:epoch");
  if (!text) {
    spdlog::warn("[PCHAT] no se pudo leer la época: {}", text.error().message);
    return 0;
  }
  if (!*text) return 0;
  const auto epoch = parse_setting_u32(**text);
  if (!epoch) {
    spdlog::warn("[PCHAT] la época guardada no se entiende; se usa la 0");
    return 0;
  }
  return *epoch;
}

std::shared_ptr<const InboxKeys> PchatService::current_inbox_keys() {
  const auto epoch = load_inbox_epoch();
  {
    std::shared_lock lock(inbox_keys_mutex_);
    if (inbox_keys_ && inbox_keys_->epoch == epoch) return inbox_keys_;
  }
  auto keys = derive_inbox_keys(identity_secret_, epoch);
  std::unique_lock lock(inbox_keys_mutex_);
  inbox_keys_ = keys;
  return keys;
}

}  // namespace corvetail::app::pchat
