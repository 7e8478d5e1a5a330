// The inbox epoch and its keys: the epoch is read from the store at every call, the keys are
// derived once per epoch and handed out shared.
#include <spdlog/spdlog.h>

#include <mutex>

#include "app/pchat/service/pchat_service.hpp"
#include "app/pchat/service/setting_numbers.hpp"
#include "core/store/settings.hpp"

namespace corvetail::app::pchat {
namespace {

/// How far back an item's inbox is still looked for.
constexpr std::uint32_t kEarlierInboxEpochs = 64;

// Bundles the address identity and the KEM keys of one epoch with its number, as immutable data
// that several holders can share.
std::shared_ptr<const InboxKeys> derive_inbox_keys(const core::PchatSecret& secret, std::uint32_t epoch) {
  return std::make_shared<const InboxKeys>(
      InboxKeys{core::derive_inbox_identity(secret, epoch), core::derive_inbox_kem_keys(secret, epoch), epoch});
}

}  // namespace

// A failed read, a missing value and text that does not parse all give epoch 0; only the missing
// value does so without a warning.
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
  // Derived with no lock held, so readers are not kept waiting. Two callers may derive the same
  // epoch at once; each returns its own result and the later store stays cached.
  auto keys = derive_inbox_keys(identity_secret_, epoch);
  std::unique_lock lock(inbox_keys_mutex_);
  inbox_keys_ = keys;
  return keys;
}

std::shared_ptr<const InboxKeys> PchatService::inbox_keys_of_epoch(std::uint32_t epoch) const {
  // Derived afresh at each call and kept out of the cache, which holds one epoch only.
  return derive_inbox_keys(identity_secret_, epoch);
}

std::shared_ptr<const InboxKeys> PchatService::inbox_keys_for_address(std::string_view address) {
  auto current = current_inbox_keys();
  if (current->inbox.address == address) return current;
  // Goes back from the epoch before the current one: from 3 it tries 2, 1 and 0, from 100 it tries
  // 99 down to 36. The second bound keeps the unsigned subtraction from going below 0.
  for (std::uint32_t back = 1; back <= kEarlierInboxEpochs && back <= current->epoch; ++back) {
    const auto epoch = current->epoch - back;
    auto inbox = core::derive_inbox_identity(identity_secret_, epoch);
    if (inbox.address == address) {
      // The KEM keys are derived only once the address matches; the epochs that miss cost an
      // identity derivation each.
      return std::make_shared<const InboxKeys>(
          InboxKeys{std::move(inbox), core::derive_inbox_kem_keys(identity_secret_, epoch), epoch});
    }
  }
  // Null means that no epoch within reach has this address, so callers must check before use.
  return nullptr;
}

}  // namespace corvetail::app::pchat
