#pragma once
// The authors' withdrawals of messages that a history page carries. Each must name the page's
// group and be signed by the signer it names; it is then kept, whether or not this node holds its
// row yet (see message_deletions.hpp), so that a row that comes later meets it. After that, every
// withdrawal kept for a row this node now holds, open, is checked against the row, as a live
// withdrawal is: the row's author's, naming its media or none, removes the row and marks it
// deleted here, so that no member who missed the withdrawal brings it back; anyone else's is
// dropped. A private chat's rows are withdrawn by their own rules, never through a page.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/node/sync_codec.hpp"
#include "core/records/moderation.hpp"
#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::core {

/// A row removed here: the withdrawal, and the objects the row named (listed before it went),
/// which the caller removes with their files once nothing else names them.
struct AppliedDeletion {
  DeleteMediaSignal signal;
  std::vector<std::string> pieces;
  bool operator==(const AppliedDeletion&) const = default;
};

struct PageDeletions {
  std::vector<AppliedDeletion> applied;
  std::uint64_t rejected = 0;  // another group's, badly signed, or not the held row's author's
  bool operator==(const PageDeletions&) const = default;
};

/// Store failures count nothing and stop nothing; `now` is when a removed row is marked deleted.
PageDeletions apply_page_deletions(SqliteStore& store, std::string_view group_id, const HistorySyncResponse& response,
                                   std::int64_t now);

}  // namespace corvetail::core
