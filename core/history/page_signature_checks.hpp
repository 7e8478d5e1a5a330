#pragma once
// The Ed25519 checks of a received page's group rows, worked out on several threads before the
// page is admitted row by row (signature_verdicts.hpp says why that order stays one thread's).
//
//   auto verdicts = check_page_signatures(rows, group, origin, key, spread);
//   SignatureVerdictsInUse use(verdicts);   // then admit the rows in order, as ever
// The rows are cut into at most `spread.chunks` pieces of at least `kRowsPerCheckChunk` rows;
// the calling thread takes pieces too, so a page is never left waiting for a pool whose
// threads are all busy: it waits only for pieces that another thread has already begun. A
// job that reaches the pool late finds nothing left and ends. The jobs share one record they
// co-own with copies of the rows, never the caller's.
#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "core/crypto/body_encryption.hpp"
#include "core/crypto/signature_verdicts.hpp"
#include "core/records/chat_message.hpp"
#include "core/store/messages_insert.hpp"

namespace corvetail::core {

inline constexpr std::size_t kRowsPerCheckChunk = 16;

/// Where a page's checks may go: `spawn` runs a job on another thread; without it every check
/// is made in place, at admission.
struct PageCheckSpread {
  std::function<void(std::function<void()>)> spawn;
  std::size_t chunks = 4;
};

/// The verdicts of the checks the admission will make of `rows` that belong to `group_id`,
/// coming from a peer of relation `origin`, with the group's stored `key`. Empty when the page
/// is too short to be worth cutting or there is nowhere to spread it.
SignatureVerdicts check_page_signatures(const std::vector<ChatMessage>& rows, std::string_view group_id,
                                        InsertOrigin origin, const std::optional<GroupKeyBytes>& key,
                                        const PageCheckSpread& spread);

}  // namespace corvetail::core
