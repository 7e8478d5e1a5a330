/*
 * Makes a random key, tries to store it as version 1, and lets the insert decide whose key counts:
 * the caller gets its own key only when the insert reports a new row, else the stored one.
 */
#include "core/groups/group_key_mint.hpp"

#include <sodium.h>

#include "core/store/group_keys.hpp"
#include "core/store/pchat_direct_chats.hpp"
#include "p2p/util/sodium.hpp"

namespace corvetail::core {

tl::expected<GroupKeyBytes, std::string> mint_group_key_if_absent(SqliteStore& store, std::string_view group_id) {
  auto direct = is_direct_chat(store, group_id);
  if (direct && *direct) return tl::unexpected<std::string>("Un chat privado no acuña claves de grupo");
  ensure_sodium();
  GroupKeyBytes key{};
  randombytes_buf(key.data(), key.size());
  auto inserted = insert_group_key_if_absent(store, group_id, group_key_text(key), 1);
  if (!inserted) return tl::unexpected(inserted.error().message);
  if (*inserted) return key;
  // Another key was there first, so the random one is dropped and the stored text parsed; no row
  // or unreadable text fails.
  auto stored = get_group_key(store, group_id);
  if (!stored) return tl::unexpected(stored.error().message);
  std::optional<GroupKeyBytes> parsed = *stored ? parse_group_key((*stored)->key_hex) : std::nullopt;
  if (!parsed) return tl::unexpected<std::string>("La clave guardada del grupo no se puede leer");
  return *parsed;
}

}  // namespace corvetail::core
