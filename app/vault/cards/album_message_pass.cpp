/*
 * Takes the round's album messages from the watch, narrows them to the account's own, and matches
 * those without a source record against one snapshot of the vault. Each match ends in a stored
 * source, in a wait that later rounds resume from the settings, or in an error. Messages left open
 * gather in `undecided`, while `clean` tells whether the pass itself ran without trouble, so a
 * message that is merely waiting leaves a clean pass with an undecided key.
 */
#include "app/vault/cards/album_message_pass.hpp"

#include <spdlog/spdlog.h>

#include <charconv>
#include <limits>

#include "app/vault/cards/album_messages.hpp"
#include "app/vault/cards/own_album_messages.hpp"
#include "core/store/settings.hpp"
#include "core/store/vault_snapshot.hpp"
#include "p2p/util/short_id.hpp"

namespace corvetail::app {
namespace {

// Seconds, as `now` is: 30 * 86,400 = 2,592,000.
constexpr std::int64_t kGiveUpAfter = 30 * 86'400;

using FileList = std::vector<std::pair<std::string, std::string>>;

// Points into the list of own messages, which must neither grow nor move while these items are in
// use.
struct ToMatch {
  const core::ChatMessage* message;
  FileList files;
};

AlbumMessageKey key_of(const core::ChatMessage& message) { return {message.group_id, message.id}; }

// Holds the Unix time at which the search first came up empty; it is deleted once a source is
// stored.
std::string wait_key(const AlbumMessageKey& key) { return "album-wait:" + key.first + ":" + key.second; }

// A signed decimal with an optional sign and nothing else; nothing on any other text or overflow.
std::optional<std::int64_t> parse_wait_start(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // A second sign is refused here, so "+-5" and a lone "-" give nothing.
  if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
  std::uint64_t magnitude = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // The negative range reaches one further: 9223372036854775808 is accepted with a minus sign and
  // refused without one.
  if (magnitude > kMax + (negative ? 1 : 0)) return std::nullopt;
  if (!negative) return static_cast<std::int64_t>(magnitude);
  // The smallest value is returned directly, because its magnitude does not fit in int64 and could
  // not be negated from there.
  return magnitude == kMax + 1 ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(magnitude);
}

// A difference outside int64 stops at the nearer end, since signed overflow would be undefined: 5
// minus the smallest int64 gives the largest, which counts as a wait long past its limit.
std::int64_t saturating_minus(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (!__builtin_sub_overflow(a, b, &out)) return out;
  return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

// State of one matching run: the keys left open, the number of store errors, and whether the vault
// was unsettled.
struct Matching {
  core::SqliteStore& store;
  std::int64_t now;
  AlbumMessageKeys undecided;
  std::size_t errors = 0;
  bool not_settled = false;

  // The counter makes the pass unclean; keys put into `undecided` directly, as for a running wait,
  // do not.
  void count_error(const AlbumMessageKey& key) {
    undecided.insert(key);
    ++errors;
  }

  // The album of one message that no record settles yet: found, given up, or still awaited.
  void match(const ToMatch& item, const std::vector<core::VaultAlbumSnapshot>& albums) {
    const auto key = key_of(*item.message);
    const auto id8 = message_chars(key.second);
    // Stays empty when several albums fit or the wait has run out; stored like that, it marks the
    // message as given up, and later passes skip it.
    std::string value;
    const auto found = find_album_with_same_files(albums, item.message->media_filename, item.files);
    if (const auto* album = std::get_if<std::string>(&found)) {
      value = *album;
    } else if (std::holds_alternative<std::monostate>(found)) {
      auto waiting = core::get_config(store, wait_key(key));
      if (!waiting) {
        spdlog::warn("[VAULT-SEAL] mensaje-álbum {} sin mirar su espera: {}", id8, waiting.error().message);
        return count_error(key);
      }
      // A missing or unreadable start begins a new wait at `now`. Should writing it fail, the
      // message stays undecided and the next round tries again.
      const auto since = *waiting ? parse_wait_start(**waiting) : std::nullopt;
      if (!since) {
        if (auto written = core::set_config(store, wait_key(key), std::to_string(now)); !written) {
          spdlog::warn("[VAULT-SEAL] mensaje-álbum {} sin apuntar su espera: {}", id8, written.error().message);
        }
        undecided.insert(key);
        return;
      }
      // A wait begun at 1,000,000 is still running at 3,591,999 and over at 3,592,000. A start
      // later than `now` gives a negative difference and keeps waiting.
      if (saturating_minus(now, *since) < kGiveUpAfter) {
        undecided.insert(key);
        return;
      }
      spdlog::info("[VAULT-SEAL] mensaje-álbum {}: su álbum no aparece en 30 días, deja de buscarse", id8);
    }
    // Never over a record the album commands wrote meanwhile.
    if (auto written = core::set_config_if_absent(store, album_source_key(key.first, key.second), value); !written) {
      spdlog::warn("[VAULT-SEAL] mensaje-álbum {} sin apuntar su álbum: {}", id8, written.error().message);
      return count_error(key);
    }
    (void)core::delete_config(store, wait_key(key));
  }

  // The messages to match against one snapshot of the vault; the store's text when it fails.
  tl::expected<void, std::string> match_all(const std::vector<ToMatch>& items) {
    if (items.empty()) return {};
    std::set<std::string> names;
    for (const auto& item : items) names.insert(item.message->media_filename);
    auto snapshot = core::collect_vault_snapshot(store, names);
    if (!snapshot) return tl::unexpected(snapshot.error().message);
    // Without a settled vault an absent album proves nothing, so no wait is started or given up.
    if (!*snapshot) {
      for (const auto& item : items) undecided.insert(key_of(*item.message));
      not_settled = true;
      return {};
    }
    for (const auto& item : items) match(item, **snapshot);
    return {};
  }
};

}  // namespace

// Logs only the first that applies: the fatal error, then the error count, then the unsettled
// vault.
bool report_album_pass_outcome(const AlbumMatchOutcome& outcome) {
  if (outcome.error) {
    spdlog::warn("[VAULT-SEAL] álbum de los mensajes-álbum sin apuntar: {}", *outcome.error);
  } else if (outcome.error_count > 0) {
    spdlog::warn("[VAULT-SEAL] {}: mensaje(s)-álbum sin decidir su álbum: error de la base", outcome.error_count);
  } else if (outcome.not_settled) {
    spdlog::info("[VAULT-SEAL] álbum de los mensajes-álbum sin apuntar: el Baúl no está asentado");
  } else {
    return true;
  }
  return false;
}

AlbumPassResult run_album_message_pass(AlbumMessageWatch& watch, core::SqliteStore& store, ByteView own_peer_id,
                                       std::int64_t now) {
  AlbumPassResult result;
  auto round = collect_round_album_messages(watch, store, own_peer_id);
  if (!round) {
    spdlog::warn("[VAULT-SEAL] mensajes-álbum de la vuelta sin leer: {}", round.error());
    return result;
  }
  if (round->full) {
    spdlog::info("[VAULT-SEAL] vuelta entera del arranque: {} mensaje(s)-álbum propios", round->messages.size());
  }
  // Copied before the partition below takes the messages by move; error_ending needs the full list
  // to mark each one undecided.
  result.round_messages = round->messages;
  auto error_ending = [&](std::string error) {
    for (const auto& message : result.round_messages) result.undecided.insert(key_of(message));
    result.clean = report_album_pass_outcome(AlbumMatchOutcome{std::move(error)});
    return std::move(result);
  };
  auto legacy = load_legacy_own_album_tags(store);
  if (!legacy) return error_ending(legacy.error());
  auto partition = partition_own_album_messages(store, own_peer_id, *legacy, std::move(round->messages),
                                                [](const core::ChatMessage&) { return true; });
  if (!partition) return error_ending(partition.error());
  result.own_messages = std::move(partition->own);

  Matching matching{store, now, {}, 0, false};
  for (auto& key : partition->undecided) matching.count_error(key);
  std::vector<ToMatch> to_match;
  for (const auto& message : result.own_messages) {
    auto source = get_album_source(store, message.group_id, message.id);
    if (!source) {
      spdlog::warn("[VAULT-SEAL] mensaje-álbum {} sin mirar su apunte: {}", message_chars(message.id), source.error());
      matching.count_error(key_of(message));
      continue;
    }
    // Any record settles the message, an empty one included.
    if (*source) continue;
    if (auto files = parse_album_files(message.text)) to_match.push_back(ToMatch{&message, std::move(*files)});
  }
  if (auto matched = matching.match_all(to_match); !matched) return error_ending(matched.error());
  result.undecided = std::move(matching.undecided);
  result.clean = report_album_pass_outcome(AlbumMatchOutcome{std::nullopt, matching.errors, matching.not_settled});
  return result;
}

}  // namespace corvetail::app
