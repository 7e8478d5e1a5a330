/*
 * One store look-up turned into a yes-or-no, its error tested before the value is read.
 */
#include "app/swarm_task/messages/private_chat_guard.hpp"

#include "core/store/pchat_direct_chats.hpp"

namespace corvetail::app::swarm_task {

bool private_chat_or_unknown(core::SqliteStore& store, std::string_view group_id) {
  auto direct = core::is_direct_chat(store, group_id);
  return !direct || *direct;
}

}  // namespace corvetail::app::swarm_task
