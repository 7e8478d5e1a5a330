/*
 * Keeps the state that must outlive a sync pass as short texts in the settings store. Page notes
 * pair a version with a content digest, so a later pass can tell what a page held without fetching
 * it. The vault mark is widened before a root is published and removed only when a root from
 * outside that range is read. The dirty token is removed only if it still equals the one the
 * caller read. Outcomes go through one function, which also maintains the last success time and
 * the error text.
 */
#include "app/pchat/account/sync/account_sync_settings.hpp"

#include <spdlog/spdlog.h>

#include <limits>

#include "core/account_state/acct_setting_numbers.hpp"
#include "core/store/account_dirty.hpp"
#include "core/store/account_replica_slot.hpp"
#include "core/store/settings.hpp"
#include "p2p/util/hex.hpp"

namespace corvetail::app::pchat {
namespace {

constexpr std::string_view kFreshAtSetting = "acct:fresh_at";
constexpr std::string_view kVaultPartialKey = "acct:vault_partial";

// The layout is part of the key, so notes for the same index under different layouts do not
// overwrite each other: layout 4, index 2 gives "acct:page_seen:4:2".
std::string page_note_key(std::uint32_t layout, std::uint32_t index) {
  return "acct:page_seen:" + std::to_string(layout) + ":" + std::to_string(index);
}

// An unsigned decimal with an optional "+", nothing else; none otherwise.
std::optional<std::uint64_t> strict_u64(std::string_view text) {
  // A single sign is dropped: "+7" gives 7, while "+" and "++7" give none.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, since unsigned overflow would wrap silently. After
    // 1844674407370955161 a digit 5 still fits exactly; a 6 gives none.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// The form is the version, a colon and 64 hex digits. Anything else gives none, so a damaged note
// counts as no note.
std::optional<PageNote> parse_page_note(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto version = strict_u64(text.substr(0, colon));
  const auto hex = text.substr(colon + 1);
  if (!version || hex.size() != 64) return std::nullopt;
  auto digest = hex_decode(hex);
  // The copy below has no bound of its own, so the length must be checked first.
  if (!digest || digest->size() != 32) return std::nullopt;
  PageNote note;
  note.version = *version;
  std::copy(digest->begin(), digest->end(), note.digest.begin());
  return note;
}

// Guards the upper end only; the caller passes a gap of at least 1.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  if (b > 0 && a > std::numeric_limits<std::int64_t>::max() - b) return std::numeric_limits<std::int64_t>::max();
  return a + b;
}

}  // namespace

std::uint64_t acct_config_u64(PchatService& service, std::string_view key) {
  return core::parse_acct_u64(service.config_get(key).value_or(""));
}

std::optional<std::int64_t> read_fresh_at(PchatService& service) {
  return core::parse_acct_i64(service.config_get(kFreshAtSetting).value_or(""));
}

// Moves the stored time forward only, and only by at least `gap`. With 100 stored and a gap of 30,
// 129 changes nothing and 130 is stored. A gap of 0 or less counts as 1.
void raise_fresh_at(PchatService& service, std::int64_t now, std::int64_t gap) {
  if (const auto fresh = read_fresh_at(service); fresh && now < saturating_add(*fresh, std::max<std::int64_t>(gap, 1))) {
    return;
  }
  (void)service.config_set(kFreshAtSetting, std::to_string(now));
}

std::optional<PageNote> read_page_note(PchatService& service, std::uint32_t layout, std::uint32_t index) {
  const auto text = service.config_get(page_note_key(layout, index));
  return text ? parse_page_note(*text) : std::nullopt;
}

// The note alone may describe a copy fetched from a node. It counts as this device's own only when
// its version equals the last one publishing got accepted: a note at 9 with "acct:page_ver:" at 7
// gives none.
std::optional<PageNote> read_own_pending_page(PchatService& service, std::uint32_t layout, std::uint32_t index) {
  auto note = read_page_note(service, layout, index);
  if (!note || note->version != acct_config_u64(service, "acct:page_ver:" + std::to_string(index))) return std::nullopt;
  return note;
}

void write_page_note(PchatService& service, std::uint32_t layout, std::uint32_t index, const PageNote& note) {
  // Skips the store write when nothing changed; a missing note never compares equal.
  if (read_page_note(service, layout, index) == note) return;
  (void)service.config_set(page_note_key(layout, index), std::to_string(note.version) + ":" + hex_encode(note.digest));
}

// Reads "mark" or "mark:lo:hi": "12:5:9" is mark 12 with range 5 to 9, "12:9:5" keeps mark 12
// without a range, and an unreadable mark becomes 0.
VaultPartial parse_vault_partial(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  std::vector<std::string_view> parts;
  // Each part is stored before the end is tested, so parts[0] exists even for empty text.
  for (std::size_t start = 0;;) {
    const auto colon = text.find(':', start);
    parts.push_back(text.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  VaultPartial partial{strict_u64(parts[0]).value_or(0), std::nullopt};
  if (parts.size() >= 3) {
    const auto lo = strict_u64(parts[1]);
    const auto hi = strict_u64(parts[2]);
    if (lo && hi && *hi >= *lo) partial.range = std::pair{*lo, *hi};
  }
  return partial;
}

std::string format_vault_partial(const VaultPartial& partial) {
  if (!partial.range) return std::to_string(partial.mark);
  return std::to_string(partial.mark) + ":" + std::to_string(partial.range->first) + ":" +
         std::to_string(partial.range->second);
}

// Goes to the store directly to tell a failed read from a missing mark: an error, an empty
// optional and a parsed mark are three different answers.
Result<std::optional<VaultPartial>> read_vault_partial(PchatService& service) {
  auto text = core::get_config(*service.env().host_store(), kVaultPartialKey);
  if (!text) {
    spdlog::warn("[ACCT] no se pudo leer la marca del Baúl a medias: {}", text.error().message);
    return fail(std::string(core::kAcctBackupError));
  }
  if (!*text) return std::optional<VaultPartial>{};
  return std::optional<VaultPartial>{parse_vault_partial(**text)};
}

// Without a mark there is nothing to widen, and that is a success. Range 5 to 9 with root 12
// becomes 5 to 12, root 7 leaves it as it is, and no range becomes 12 to 12.
Result<void> widen_vault_partial(PchatService& service, std::uint64_t root_version) {
  auto partial = read_vault_partial(service);
  if (!partial) return tl::unexpected(partial.error());
  if (!*partial) return {};
  VaultPartial widened = **partial;
  widened.range = widened.range ? std::pair{std::min(widened.range->first, root_version),
                                            std::max(widened.range->second, root_version)}
                                : std::pair{root_version, root_version};
  if (!service.config_set(kVaultPartialKey, format_vault_partial(widened))) {
    return fail(std::string(core::kAcctBackupError));
  }
  return {};
}

// One root at or above the mark and outside the range is enough. With mark 100 and range 120 to
// 130, versions 110 and 131 count, 99 and 125 do not. If the mark cannot be read, it stays.
void clear_vault_partial_if_read(PchatService& service, const std::vector<std::uint64_t>& root_versions) {
  if (root_versions.empty()) return;
  auto partial = read_vault_partial(service);
  if (!partial || !*partial) return;
  // Named members rather than a structured binding, which clang 14 cannot capture in a lambda.
  const VaultPartial& kept = **partial;
  const bool counts = std::any_of(root_versions.begin(), root_versions.end(), [&](std::uint64_t version) {
    return version >= kept.mark && (!kept.range || version < kept.range->first || version > kept.range->second);
  });
  if (!counts) return;
  if (service.config_delete(kVaultPartialKey)) {
    spdlog::info("[ACCT] el Baúl ya no está a medias: leída entera la raíz que hacía falta");
  }
}

void mark_account_dirty(PchatService& service) {
  (void)service.config_set(core::kAcctDirtySetting, core::make_acct_dirty_token(service.env().host_now()));
}

void clear_dirty_if_unchanged(PchatService& service, const std::optional<std::string>& token) {
  // Without a token from before the pass, a mark found now was set later and must stay.
  if (!token) return;
  if (service.config_get(core::kAcctDirtySetting) == token) (void)service.config_delete(core::kAcctDirtySetting);
}

// A partly published pass counts as a success, so it too renews the sync time and clears the
// error.
bool AccountSyncOutcome::succeeded() const { return is<UpToDate>() || is<Published>() || is<PartlyPublished>(); }

// A failure leaves "acct:synced_at" and "acct:error" untouched, so the last success stays on
// record; the slot is replaced either way.
void record_sync_outcome(PchatService& service, AccountSyncOutcome& slot, AccountSyncOutcome outcome) {
  if (outcome.succeeded()) {
    (void)service.config_set("acct:synced_at", std::to_string(service.env().host_now()));
    (void)service.config_delete("acct:error");
  }
  slot = std::move(outcome);
}

}  // namespace corvetail::app::pchat
