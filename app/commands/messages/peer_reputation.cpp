/*
 * Gathers a person's stored reputation figures and computes their standing in a group from them.
 * Private chats and unreadable peer ids are refused first; after that a failed read falls back to
 * a default instead of failing the answer. The figures shown are the same ones handed to the score
 * formula, so the two agree.
 */
#include "app/commands/messages/peer_reputation.hpp"

#include <charconv>
#include <optional>

#include "app/commands/groups/group_command_support.hpp"
#include "core/store/reputation.hpp"
#include "core/store/reputation_rows.hpp"
#include "core/store/settings.hpp"
#include "p2p/identity/peer_id.hpp"
#include "p2p/util/hex.hpp"

namespace corvetail::app {
namespace {

constexpr double kDaySeconds = 86'400.0;
constexpr double kNewUserDays = 30.0;

/// A signed decimal number (an optional sign, then digits only).
std::optional<std::int64_t> decimal(std::string_view text) {
  // std::from_chars accepts a minus sign but no plus, so "+42" must lose its sign here to give 42.
  if (text.starts_with('+')) text.remove_prefix(1);
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be used up: "12a" stops at the letter and gives nothing, as do an empty
  // text and a number too large for 64 bits.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

/// When the person was first seen in the group; `now` without a readable setting.
std::int64_t first_seen(core::SqliteStore& store, std::string_view group_id, std::string_view peer_text,
                        std::int64_t now) {
  auto value = core::get_config(store, "rep:first_seen:" + std::string(group_id) + ":" + std::string(peer_text));
  if (!value || !*value) return now;
  return decimal(**value).value_or(now);
}

}  // namespace

double global_score_or_default(core::SqliteStore& store, std::string_view peer_text) {
  auto global = core::get_global_reputation(store, peer_text);
  // The first test is for a failed read, the second for a missing row.
  return global && *global ? (*global)->global_score : 0.5;
}

tl::expected<PeerReputation, std::string> peer_reputation(core::SqliteStore& store, std::string_view peer_text,
                                                          std::string_view group_id, std::int64_t now) {
  if (auto refused = ensure_not_private_chat(store, group_id); !refused) return tl::unexpected(refused.error());
  auto peer = p2p::PeerId::from_str(peer_text);
  if (!peer) return tl::unexpected("Invalid PeerId: " + peer.error().to_string());
  const auto hex = hex_encode(peer->to_bytes());

  PeerReputation reputation;
  reputation.likes_received = core::get_like_score_for_sender(store, group_id, hex, peer_text).value_or(0.0);
  reputation.reports_received = core::get_report_score_against_sender(store, group_id, hex).value_or(0.0);
  const auto counters = core::get_reputation(store, group_id, peer_text);
  reputation.media_sent = counters && *counters ? (*counters)->media_sent : 0;
  // Days are fractional: 129,600 seconds since the first sight give 1.5. Without a readable
  // setting the difference is 0, so the person counts as new.
  reputation.days_active = static_cast<double>(now - first_seen(store, group_id, peer_text, now)) / kDaySeconds;

  core::ReputationCounts counts;
  counts.days = reputation.days_active;
  counts.media_sent = reputation.media_sent;
  counts.like_score = reputation.likes_received;
  counts.report_score = reputation.reports_received;
  reputation.group_score = core::reputation_score_from_counts(counts);
  auto global = core::get_global_reputation(store, peer_text);
  // Without a stored global score the group score stands in, not the 0.5 of
  // global_score_or_default.
  reputation.global_score = global && *global ? (*global)->global_score : reputation.group_score;
  // Exactly 30 days is no longer new.
  reputation.is_new_user = reputation.days_active < kNewUserDays;
  return reputation;
}

}  // namespace corvetail::app
