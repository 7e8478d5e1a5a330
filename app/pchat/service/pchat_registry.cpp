/*
 * Holds the ids of the direct chats in memory together with the secret their pseudonyms come from,
 * and one process-wide pointer to that registry. The set is loaded from the store, then installed;
 * later lookups ask it first and turn to the store on a miss.
 */
#include "app/pchat/service/pchat_registry.hpp"

#include <spdlog/spdlog.h>

#include <mutex>

#include "core/store/pchat_direct_chats.hpp"

namespace corvetail::app::pchat {
namespace {

// This mutex guards the pointer only; the registry's set has a lock of its own.
struct InstalledRegistry {
  std::mutex mutex;
  std::shared_ptr<PchatRegistry> registry;
};

InstalledRegistry& installed_registry() {
  // A function-local static is built on first use, and the language makes that happen once even
  // with several threads arriving together.
  static InstalledRegistry installed;
  return installed;
}

}  // namespace

void PchatRegistry::register_direct_chat_id(std::string chat_id) {
  std::unique_lock lock(mutex_);
  chat_ids_.insert(std::move(chat_id));
}

bool PchatRegistry::lists(std::string_view chat_id) const {
  std::shared_lock lock(mutex_);
  return chat_ids_.contains(std::string(chat_id));
}

std::optional<core::ChatPseudonym> PchatRegistry::derive_chat_pseudonym(std::string_view chat_id) const {
  // Needs no lock: the secret is set in the constructor and no method changes it, while the mutex
  // guards the id set.
  return core::derive_chat_pseudonym_key(identity_secret_, chat_id);
}

std::shared_ptr<PchatRegistry> load_direct_chat_ids(core::SqliteStore& store, const core::PchatSecret& identity_secret) {
  auto ids = core::list_direct_chat_ids(store);
  if (!ids) spdlog::warn("[PCHAT] no se pudo leer la lista de chats directos: {}", ids.error().message);
  return std::make_shared<PchatRegistry>(ids ? std::move(*ids) : std::unordered_set<std::string>{}, identity_secret);
}

void install_pchat_global(std::shared_ptr<PchatRegistry> registry) {
  auto& installed = installed_registry();
  std::lock_guard lock(installed.mutex);
  if (installed.registry) {
    spdlog::debug("[PCHAT] el estado global ya estaba instalado: se conserva el primero");
    return;
  }
  installed.registry = std::move(registry);
}

std::shared_ptr<PchatRegistry> pchat_global() {
  auto& installed = installed_registry();
  std::lock_guard lock(installed.mutex);
  return installed.registry;
}

Result<bool> is_private_chat(core::SqliteStore& store, std::string_view id) {
  // A listed id is answered without a store query. A miss proves nothing, as the set may have
  // started empty, so the store decides and its error reaches the caller.
  if (const auto registry = pchat_global(); registry && registry->lists(id)) return true;
  return core::is_direct_chat(store, id);
}

}  // namespace corvetail::app::pchat
