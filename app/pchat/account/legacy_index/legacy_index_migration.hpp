#pragma once
// The one-time move of the legacy recovery index into the account state. Earlier versions kept
// one sealed `IndexV1` of the private chats, groups, blocked people and chat links on the inbox
// nodes; an account that has nothing in its account state yet reads it once, from every inbox
// node, and applies each distinct readable copy, older versions first. "acct:legacy_index"
// keeps how far it came, so later runs stop, wait or try again.
//
// Run by the account-state loop's pass "estado de cuenta (lista vieja)", one run at a time:
//   auto outcome = co_await migrate_legacy_index(parts);
#include <variant>

#include "app/pchat/account/legacy_index/legacy_index_apply.hpp"
#include "app/pchat/account/sync/account_loop_steps.hpp"

namespace corvetail::app::pchat {

struct LegacyIndexOutcome {
  /// At least one copy applied: "1", or "reintentar" when entries are left to retry.
  struct Migrated {
    LegacyIndexSummary summary;
  };
  /// The setting says done.
  struct AlreadyDone {};
  /// The account state already holds chats or groups: "1" without asking a node.
  struct AccountHasLists {};
  /// Enough checks over days found no index: "1".
  struct NoListAfterDays {};
  /// The nodes that answered hold no index: the no-list record updated.
  struct NoListYet {};
  /// No inbox node, or none gave a usable copy or a not-found answer: nothing written.
  struct NoAnswer {};
  /// The account-state replica could not be read: nothing written.
  struct StoreError {};
  std::variant<Migrated, AlreadyDone, AccountHasLists, NoListAfterDays, NoListYet, NoAnswer, StoreError> value;

  template <class Kind>
  bool is() const {
    return std::holds_alternative<Kind>(value);
  }
};

/// Never fails as a whole; flushes the queued changes first, so the account-lists check sees
/// what this device already holds.
p2p::Task<LegacyIndexOutcome> migrate_legacy_index(AccountLoopParts parts);

/// Whether the account state already lists a chat (even deleted) or a group not left.
Result<bool> account_has_lists(PchatService& service);

}  // namespace corvetail::app::pchat
