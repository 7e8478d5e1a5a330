#pragma once
// The answer to a peer's media digest request: per group asked, how many media messages newer
// than the asked time this node holds that the requester did not send itself. Only groups held
// here are counted, never a private chat (whose existence must not be told to strangers), and
// groups with nothing new are left out.
#include <vector>

#include "core/node/media_digest_codec.hpp"
#include "core/store/sqlite/sqlite_store.hpp"
#include "p2p/util/bytes.hpp"

namespace corvetail::core {

/// In the order asked. A failed count leaves its group out; when the private chats cannot be
/// read the answer is empty.
std::vector<DigestCount> media_digest_summary(SqliteStore& store, const std::vector<DigestEntry>& asked,
                                              ByteView requester);

}  // namespace corvetail::core
