/*
 * Writes the two reputation records as JSON objects, passing figures through as stored and
 * cleaning the display name on the way out.
 */
#include "app/records/reputation_records.hpp"

#include "core/identity/display_name.hpp"

namespace corvetail::app {

void write_value(JsonWriter& writer, const PeerReputation& reputation) {
  writer.begin_object();
  writer.member("group_score", reputation.group_score);
  writer.member("global_score", reputation.global_score);
  // A double, so three likes come out as 3.0, while the integer media_sent would give 3.
  writer.member("likes_received", reputation.likes_received);
  writer.member("reports_received", reputation.reports_received);
  writer.member("media_sent", reputation.media_sent);
  writer.member("days_active", reputation.days_active);
  writer.member("is_new_user", reputation.is_new_user);
  writer.end_object();
}

void write_value(JsonWriter& writer, const PeerCard& card) {
  writer.begin_object();
  writer.member("peer_id", card.peer_id);
  // Cleaned here, not in the card: code that reads card.display_name directly gets the name as it
  // was stored.
  writer.member("display_name", core::clean_display_name(card.display_name));
  writer.member("global_score", card.global_score);
  writer.member("is_connected", card.is_connected);
  writer.end_object();
}

}  // namespace corvetail::app
