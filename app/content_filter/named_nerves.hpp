#pragma once
// The Nerve nodes the user named in Ajustes. "nerve_nodes.txt" cannot tell them apart: the
// node's own discovery writes there too the Nerve nodes that Nostr announcements (anyone's)
// and identify name. The blocklist takes only the user's, so each one the user adds is also
// kept as the setting "content_filter:named_nerve:" + the address as written, until the user
// removes it again. Blocking store work.
#include <set>
#include <string>
#include <string_view>

#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::app {

/// The addresses the user named; none when the store cannot be read.
std::set<std::string> named_nerves(core::SqliteStore& store);

Result<void> name_nerve(core::SqliteStore& store, std::string_view address);
Result<void> unname_nerve(core::SqliteStore& store, std::string_view address);

}  // namespace corvetail::app
