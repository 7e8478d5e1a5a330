#pragma once
// The sync pass's own bookkeeping in the "acct:" settings, read and written one key at a time:
// the freshness time, the page notes (what this device last saw or wrote of a page), the
// vault-partial mark (the root that must be read whole before the vault counts as complete),
// the dirty token and the outcome of a pass. Unreadable texts read as none or 0, so a damaged
// setting makes the pass fetch again rather than trust it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/pchat/service/pchat_service.hpp"
#include "core/account_state/acct_pages.hpp"

namespace corvetail::app::pchat {

inline constexpr std::string_view kAccountTooBigText =
    "Tu cuenta tiene más cosas de las que caben en la copia de seguridad de los nodos. Borra algo del Baúl para "
    "que vuelva a caber.";

/// The setting as an unsigned number; 0 when missing or malformed.
std::uint64_t acct_config_u64(PchatService& service, std::string_view key);

/// "acct:fresh_at" as a signed number, none when missing or malformed.
std::optional<std::int64_t> read_fresh_at(PchatService& service);
/// Moves "acct:fresh_at" to `now` unless it was raised less than max(gap, 1) seconds before.
void raise_fresh_at(PchatService& service, std::int64_t now, std::int64_t gap);

struct PageNote {
  core::PageDigest digest{};
  std::uint64_t version = 0;
  bool operator==(const PageNote&) const = default;
};
/// "acct:page_seen:" layout ":" index; none unless "<version>:<64 hex digits>".
std::optional<PageNote> read_page_note(PchatService& service, std::uint32_t layout, std::uint32_t index);
/// The note only when its version is the one this device last wrote for the page.
std::optional<PageNote> read_own_pending_page(PchatService& service, std::uint32_t layout, std::uint32_t index);
/// Writes nothing when the same note is already there.
void write_page_note(PchatService& service, std::uint32_t layout, std::uint32_t index, const PageNote& note);

struct VaultPartial {
  std::uint64_t mark = 0;
  /// Roots this device published itself while the mark was set.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> range;
  bool operator==(const VaultPartial&) const = default;
};
/// None when absent; the user's sentence when the store fails (logged).
Result<std::optional<VaultPartial>> read_vault_partial(PchatService& service);
VaultPartial parse_vault_partial(std::string_view text);
std::string format_vault_partial(const VaultPartial& partial);
/// Takes `root_version` into the mark's range, when a mark is set.
Result<void> widen_vault_partial(PchatService& service, std::uint64_t root_version);
/// Deletes the mark once a root it waits for was read whole (not one this device published).
void clear_vault_partial_if_read(PchatService& service, const std::vector<std::uint64_t>& root_versions);

/// A new "acct:dirty" token.
void mark_account_dirty(PchatService& service);
/// Deletes "acct:dirty" only while it still holds `token`.
void clear_dirty_if_unchanged(PchatService& service, const std::optional<std::string>& token);

struct AccountSyncOutcome {
  struct NoNodes {};
  struct UpToDate {};
  struct Published {
    std::uint64_t root_version = 0;
    std::uint64_t pages_written = 0;
    std::uint64_t min_accepted = 0;
    std::uint64_t nodes = 0;
    bool operator==(const Published&) const = default;
  };
  struct PartlyPublished {
    std::uint64_t written = 0;
    std::uint64_t left = 0;
    bool operator==(const PartlyPublished&) const = default;
  };
  struct NotAccepted {};
  struct IncompleteRead {};
  struct TooBig {
    std::string text;
    bool operator==(const TooBig&) const = default;
  };
  struct Failed {
    std::string text;
    bool operator==(const Failed&) const = default;
  };
  std::variant<NoNodes, UpToDate, Published, PartlyPublished, NotAccepted, IncompleteRead, TooBig, Failed> value;

  template <class Kind>
  bool is() const {
    return std::holds_alternative<Kind>(value);
  }
  /// `UpToDate`, `Published` or `PartlyPublished`.
  bool succeeded() const;
};

/// A successful outcome sets "acct:synced_at" to now and then deletes "acct:error"; any other
/// leaves both.
void record_sync_outcome(PchatService& service, AccountSyncOutcome& slot, AccountSyncOutcome outcome);

}  // namespace corvetail::app::pchat
