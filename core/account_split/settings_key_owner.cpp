/*
 * Turns a settings key into a bit mask of the accounts that own its row, where bit n stands for
 * the account at index n of `split.accounts`. The key's text is classified first: account,
 * conversation and vault rules are tried in that order, then the device patterns, and a key that
 * none of them takes is Unclaimed. The mask step then looks up the id cut from the key in the
 * classification's maps. Nothing is stored between calls, so a result depends on the arguments
 * alone.
 */
#include "core/account_split/settings_key_owner.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include "p2p/util/hex.hpp"

namespace corvetail::core {
namespace {

using Kind = SettingsKeyClass::Kind;

// Settings keys that belong to the device rather than to an account. A pattern ending in ":"
// matches every key that begins with it; any other pattern only the key equal to it.
constexpr std::array<std::string_view, 9> kDeviceSettingsPatterns = {
    "network_version",       "media:concurrency_cap",        "media:prefetch_enabled",
    "content_filter:",       "hls:legacy_fragments_cleared", "group_stats:initialized",
    "firewall:",             "net-uploads:rate_bps",         "album-own-legacy:"};

// A key such as "firewall:x" matches by prefix, while "network_version2" does not match, because a
// pattern without a final colon needs the whole key to be equal.
bool is_device_key(std::string_view key) {
  return std::any_of(kDeviceSettingsPatterns.begin(), kDeviceSettingsPatterns.end(), [key](std::string_view pattern) {
    return pattern.back() == ':' ? key.starts_with(pattern) : key == pattern;
  });
}

SettingsKeyClass of(Kind kind, std::string_view id = {}, std::string_view second = {}) {
  return {kind, std::string(id), std::string(second)};
}

/// The text before the first ":" (all of it when there is none).
std::string_view first_field(std::string_view text) { return text.substr(0, text.find(':')); }

/// The text after the first ":", or nothing when there is no ":".
std::optional<std::string_view> after_first_colon(std::string_view text) {
  const auto colon = text.find(':');
  // No colon and nothing after the colon are different results: "a" gives nullopt, "a:" gives an
  // empty view. Callers that need a non-empty id must test for both.
  if (colon == std::string_view::npos) return std::nullopt;
  return text.substr(colon + 1);
}

std::string ascii_lower(std::string_view text) {
  std::string lowered(text);
  // Bytes outside A-Z stay as they are whatever the locale, so the text keeps its length.
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return lowered;
}

// One prefix rule: the id is everything after `prefix`, further colons included.
struct Prefixed {
  std::string_view prefix;
  Kind kind;
};

// Keys whose whole rest names what they follow, after the exact keys of the first rules.
constexpr Prefixed kRestRules[] = {
    {"pchat:preview:", Kind::Conversation}, {"pchat:req:", Kind::Conversation}, {"pchat:slot:", Kind::Conversation},
    {"read_ts:", Kind::Conversation},       {"read_auto:", Kind::Conversation}, {"pchat:reply:", Kind::ChatRequest},
};

// The order of the "pchat:" tests matters. The two exact keys, the rest rules and the link rule
// must come before the bare "pchat:" test near the end, which would otherwise give all of them to
// the first account.
std::optional<SettingsKeyClass> account_rules(std::string_view key) {
  if (key.starts_with("acct:") || key == "net-uploads:pending" || key == "vault:own_media_scan_ts") {
    return of(Kind::FirstAccount);
  }
  if (key.starts_with("restore:")) return of(Kind::RestoreAccount);
  if (key.starts_with("identity:")) return of(Kind::InUseAccount);
  // For StateSetting the id is not cut from the key: it is the account-state key under which
  // `state_setting_mask` looks for a foreign owner.
  if (key == "pchat:epoch") return of(Kind::StateSetting, "set/inbox_epoch");
  if (key == "pchat:allow_from_groups") return of(Kind::StateSetting, "set/allow_from_groups");
  if (key == "moderation:filter_enabled") return of(Kind::StateSetting, "mod/filter");
  for (const auto& rule : kRestRules) {
    // "read_ts:abc" becomes Conversation with id "abc". An empty rest is still claimed, with an
    // empty id.
    if (key.starts_with(rule.prefix)) return of(rule.kind, key.substr(rule.prefix.size()));
  }
  // 15 is the length of the prefix. Lowercasing makes keys that differ only in the case of their
  // letters give the same id.
  if (key.starts_with("pchat:link_url:")) return of(Kind::ChatLink, ascii_lower(key.substr(15)));
  if (key.starts_with("pchat:")) return of(Kind::FirstAccount);
  return std::nullopt;
}

std::optional<SettingsKeyClass> conversation_rules(std::string_view key) {
  if (key.starts_with("hist:")) {
    // The id is the second field after the prefix: "hist:a:b:c" leaves "a:b:c", then "b:c", and
    // yields "b". Both "hist:a" and "hist:a:" have no such field and end as Unclaimed.
    const auto after = after_first_colon(key.substr(5));
    if (after && !first_field(*after).empty()) return of(Kind::Conversation, first_field(*after));
    return of(Kind::Unclaimed);
  }
  if (key.starts_with("rep:first_seen:")) {
    const auto field = first_field(key.substr(15));
    // With an empty field the key falls through; no later rule accepts this prefix, so it ends as
    // Unclaimed.
    if (!field.empty()) return of(Kind::Conversation, field);
  }
  for (std::string_view prefix : {std::string_view("album-source:"), std::string_view("album-wait:")}) {
    if (!key.starts_with(prefix)) continue;
    const auto field = first_field(key.substr(prefix.size()));
    return field.empty() ? of(Kind::Unclaimed) : of(Kind::Conversation, field);
  }
  return std::nullopt;
}

std::optional<SettingsKeyClass> vault_rules(std::string_view key) {
  if (key.starts_with("album-proposal:discarded:")) return of(Kind::DiscardedProposal, key.substr(25));
  if (key.starts_with("vault-resealed:")) {
    // The part up to the first colon is skipped and the rest kept whole: "vault-resealed:a:b:c"
    // gives the file id "b:c".
    const auto after = after_first_colon(key.substr(15));
    return after && !after->empty() ? of(Kind::VaultFile, *after) : of(Kind::Unclaimed);
  }
  if (key.starts_with("vault-republish-pending:")) return of(Kind::VaultFile, key.substr(24));
  if (key.starts_with("thumbmig:fail:")) return of(Kind::VaultFile, key.substr(14));
  if (key.starts_with("live-reseal-pending:")) return of(Kind::VaultAlbum, key.substr(20));
  if (key.starts_with("live-manifest-key:")) {
    const auto rest = key.substr(18);
    // Both halves are needed to find the album, so "live-manifest-key:a:b" gives id "a" and second
    // "b". Without the second colon the key is left to the later rules.
    if (const auto after = after_first_colon(rest)) return of(Kind::LiveAlbumKey, first_field(rest), *after);
  }
  return std::nullopt;
}

AccountMask chat_link_mask(const SplitClassification& split, const std::string& token_text) {
  // The map is keyed by the decoded token, not by its hex text, so text that does not decode can
  // have no owner.
  auto token = hex_decode(token_text);
  if (!token) return kUnknownOwner;
  return effective_mask_in(split, split.chat_links, *token);
}

AccountMask live_album_mask(const SplitClassification& split, const SettingsKeyClass& found) {
  // Two lookups: the pair of key parts leads to an album id, and that album's mask is the answer.
  // A pair with no album gives `kUnknownOwner`.
  const auto album = split.live_album_keys.find({found.id, found.second});
  if (album == split.live_album_keys.end()) return kUnknownOwner;
  return effective_mask_in(split, split.vault_albums, album->second);
}

AccountMask state_setting_mask(const SplitClassification& split, const std::string& state_key) {
  const auto foreign = split.foreign_keys.find(state_key);
  if (foreign != split.foreign_keys.end() && !foreign->second.empty()) {
    const auto at = std::find(split.accounts.begin(), split.accounts.end(), foreign->second);
    // Account 0 keeps its bit beside the foreign owner's: an owner at index 2 gives 4 | 1 = 5. An
    // empty or unlisted owner leaves account 0 alone, unlike in `state_key_mask`, where it makes
    // the key unknown.
    if (at != split.accounts.end()) return account_bit(static_cast<std::size_t>(at - split.accounts.begin())) | 1;
  }
  return 1;
}

}  // namespace

SettingsKeyClass settings_key_class(std::string_view key) {
  if (auto found = account_rules(key)) return *found;
  if (auto found = conversation_rules(key)) return *found;
  if (auto found = vault_rules(key)) return *found;
  if (is_device_key(key)) return of(Kind::Device);
  return of(Kind::Unclaimed);
}

AccountMask config_key_mask(const SplitClassification& split, std::string_view key) {
  const SettingsKeyClass found = settings_key_class(key);
  switch (found.kind) {
    case Kind::FirstAccount: return 1;
    case Kind::RestoreAccount: return account_bit(split.restore_account);
    // With no account in use, the row goes to account 0.
    case Kind::InUseAccount: return split.in_use_account ? account_bit(*split.in_use_account) : 1;
    case Kind::StateSetting: return state_setting_mask(split, found.id);
    case Kind::Conversation: return effective_mask_in(split, split.conversations, found.id);
    case Kind::VaultFile: return effective_mask_in(split, split.vault_files, found.id);
    case Kind::VaultAlbum: return effective_mask_in(split, split.vault_albums, found.id);
    case Kind::LiveAlbumKey: return live_album_mask(split, found);
    case Kind::ChatLink: return chat_link_mask(split, found.id);
    case Kind::ChatRequest: return effective_mask_in(split, split.chat_requests, found.id);
    // The proposal's owner is recorded under an account-state key, so id "x" is looked up as
    // "mod/disc/x".
    case Kind::DiscardedProposal: return state_key_mask(split, "mod/disc/" + found.id);
    // One bit for each account: with three accounts, 8 - 1 = 7, so all of them get the row.
    case Kind::Device: return account_bit(split.accounts.size()) - 1;
    case Kind::Unclaimed: return kUnknownOwner;
  }
  return kUnknownOwner;
}

AccountMask state_key_mask(const SplitClassification& split, std::string_view key) {
  const std::string owned(key);
  AccountMask mask = 1;
  if (const auto foreign = split.foreign_keys.find(owned); foreign != split.foreign_keys.end()) {
    const auto at = std::find(split.accounts.begin(), split.accounts.end(), foreign->second);
    mask = foreign->second.empty() || at == split.accounts.end()
               ? kUnknownOwner
               : account_bit(static_cast<std::size_t>(at - split.accounts.begin()));
  }
  // Being live adds account 0 without removing the other owner: a live key of the account at index
  // 2 gives 4 | 1 = 5, and an unknown owner's bit stays set too.
  if (split.live_state_keys.contains(owned)) mask |= 1;
  return mask;
}

}  // namespace corvetail::core
