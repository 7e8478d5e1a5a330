/*
 * Writes the network records as JSON objects through the JsonWriter the caller passes in. Each
 * write_value overload opens an object, writes its members in a fixed sequence and closes it;
 * begin_object and end_object must stay paired, or whatever the caller writes next lands at the
 * wrong depth. Records that hold lists of other records pass the whole vector to the writer, and
 * the element types have overloads of their own here. Values are copied out as they stand, without
 * checks or sums, so whoever fills a record must make its figures agree.
 */
#include "app/records/network_records.hpp"

namespace corvetail::app {

void write_value(JsonWriter& writer, const ReachabilityStrategy& strategy) {
  writer.begin_object();
  writer.member("name", strategy.name);
  writer.member("status", strategy.status);
  writer.member("detail", strategy.detail);
  writer.end_object();
}

void write_value(JsonWriter& writer, const NodeEntryStatus& entry) {
  writer.begin_object();
  writer.member("url", entry.url);
  writer.member("status", entry.status);
  // Uses member_if_present where the lines above use member: an entry without a peer id gets an
  // object with just "url" and "status", not a null or an empty text. Switching to member would
  // change the shape that readers see.
  writer.member_if_present("peer_id", entry.peer_id);
  writer.end_object();
}

// The key texts are what a reader of the JSON depends on, and they are not tied to the field
// names: renaming a field leaves the output alone, while editing a string here changes it.
void write_value(JsonWriter& writer, const NetworkStatus& status) {
  writer.begin_object();
  writer.member("nat_status", status.nat_status);
  writer.member("direct_connections", status.direct_connections);
  writer.member("relay_connections", status.relay_connections);
  // Three independent flags, not one state. A record left at its defaults writes false for all
  // three, which differs from attempted being true with neither outcome set yet.
  writer.member("hole_punch_attempted", status.hole_punch_attempted);
  writer.member("hole_punch_success", status.hole_punch_success);
  writer.member("hole_punch_failed", status.hole_punch_failed);
  writer.member("hole_punch_detail", status.hole_punch_detail);
  writer.member("relay_active", status.relay_active);
  writer.member("relay_reservation_only", status.relay_reservation_only);
  writer.member("relay_peer_circuits", status.relay_peer_circuits);
  writer.member("ip_stack", status.ip_stack);
  writer.member("upnp_status", status.upnp_status);
  writer.member("upnp_detail", status.upnp_detail);
  writer.member("strategies", status.strategies);
  writer.member("nostr_status", status.nostr_status);
  writer.member("nostr_peers_discovered", status.nostr_peers_discovered);
  // These three lists share one element type with the relays of NostrStatus, so a change to the
  // NodeEntryStatus overload shows up in all four places.
  writer.member("bootstrap_entries", status.bootstrap_entries);
  writer.member("nerve_entries", status.nerve_entries);
  writer.member("mdns_entries", status.mdns_entries);
  writer.end_object();
}

void write_value(JsonWriter& writer, const PeerSummary& peer) {
  writer.begin_object();
  writer.member("peer_id", peer.peer_id);
  writer.member("short_id", peer.short_id);
  writer.end_object();
}

void write_value(JsonWriter& writer, const NodeInfo& node) {
  writer.begin_object();
  writer.member("peer_id", node.peer_id);
  writer.member("peer_id_short", node.peer_id_short);
  writer.member("display_name", node.display_name);
  // A number, although the name could suggest a list; the listeners after it are the actual texts.
  writer.member("connected_peers", node.connected_peers);
  writer.member("listeners", node.listeners);
  writer.member("groups_count", node.groups_count);
  writer.member("build_timestamp", node.build_timestamp);
  writer.end_object();
}

void write_value(JsonWriter& writer, const NetworkTotals& totals) {
  writer.begin_object();
  writer.member("total_groups", totals.total_groups);
  writer.member("total_messages", totals.total_messages);
  writer.member("timestamp", totals.timestamp);
  writer.end_object();
}

void write_value(JsonWriter& writer, const NostrStatus& status) {
  writer.begin_object();
  writer.member("connected_relays", status.connected_relays);
  writer.member("peers_discovered", status.peers_discovered);
  writer.member("last_announce", status.last_announce);
  writer.member("relays", status.relays);
  writer.end_object();
}

void write_value(JsonWriter& writer, const NerveNodeInfo& node) {
  writer.begin_object();
  writer.member("peer_id", node.peer_id);
  writer.member("peer_id_short", node.peer_id_short);
  writer.member("api_url", node.api_url);
  writer.member("storage_used_mb", node.storage_used_mb);
  writer.member("messages_count", node.messages_count);
  writer.member("groups_count", node.groups_count);
  writer.member("media_count", node.media_count);
  writer.member("connected", node.connected);
  writer.end_object();
}

void write_value(JsonWriter& writer, const NerveNetwork& network) {
  writer.begin_object();
  writer.member("nerves", network.nerves);
  // Taken from its own field, not from the size of the list above. With two nodes in nerves and
  // total_nerves left at 0, the object says 0, so code that changes the list must set the totals
  // as well.
  writer.member("total_nerves", network.total_nerves);
  writer.member("discovered_nerves", network.discovered_nerves);
  writer.member("total_storage_mb", network.total_storage_mb);
  writer.member("total_messages", network.total_messages);
  writer.member("total_groups", network.total_groups);
  writer.member("total_media", network.total_media);
  writer.member("total_clients", network.total_clients);
  writer.end_object();
}

void write_value(JsonWriter& writer, const NerveStats& stats) {
  writer.begin_object();
  writer.member("enabled", stats.enabled);
  writer.member("scope", stats.scope);
  writer.member("groups_pinned", stats.groups_pinned);
  writer.member("messages_stored", stats.messages_stored);
  writer.member("media_count", stats.media_count);
  // This figure is keyed in bytes, while the node and network records use keys in mb; the two need
  // converting before they are compared.
  writer.member("storage_bytes", stats.storage_bytes);
  writer.end_object();
}

void write_value(JsonWriter& writer, const NerveSyncResult& result) {
  writer.begin_object();
  // Both members are written whatever the outcome, so a partly successful run can report, say,
  // synced 3 together with one error text.
  writer.member("synced", result.synced);
  writer.member("errors", result.errors);
  writer.end_object();
}

}  // namespace corvetail::app
