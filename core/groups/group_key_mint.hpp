#pragma once
// A group's first key, made when the group is created or first exported and it has none yet.
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "core/crypto/group_key_text.hpp"
#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::core {

/// The group's key: a new random one stored with version 1 when the group has none, else the
/// stored one (two racing callers end with the same key). Fails with "Un chat privado no acuña
/// claves de grupo", "La clave guardada del grupo no se puede leer" or the store's text.
tl::expected<GroupKeyBytes, std::string> mint_group_key_if_absent(SqliteStore& store, std::string_view group_id);

}  // namespace corvetail::core
