#pragma once
// The apply of a sync pass: the records that the pass merged from the nodes wait in
// `acct_apply_pending` (saved there with the replica, so a pass cut short loses nothing); this
// step turns each into a change of the application's own tables by the shape of its key (groups
// with their keys, private chats, chat links, the vault, read markers, invitations, blocks,
// withdrawn messages, the profile name, the request switch and the inbox epoch) and clears the
// marks of the keys done. A key that cannot be applied now keeps its mark and is tried again by
// the next pass. Every 64 keys the marks done so far are cleared and the task yields once. At the
// end the interface is told which areas changed ("account-changed").
//
//   auto applied = co_await apply_account_records(service);
//   report.not_applied = applied.not_applied;
#include <cstdint>
#include <memory>

#include "app/pchat/account/apply_notes.hpp"
#include "app/pchat/service/pchat_service.hpp"
#include "p2p/core/task.hpp"

namespace corvetail::app::pchat {

struct AccountApplyResult {
  /// Keys whose apply failed and stay pending; 1 when the pending list could not be read.
  std::uint64_t not_applied = 0;
};

/// The end of every apply: the read markers of what it joined, then the interface told what
/// changed.
void finish_account_apply(PchatService& service, ApplyNotes& notes);

/// Runs on the sync pass's task, after the pass saved its read state. Never fails as a whole.
p2p::Task<AccountApplyResult> apply_account_records(std::shared_ptr<PchatService> service);

}  // namespace corvetail::app::pchat
