/*
 * Holds the JSON of the network, storage and system records to fixed texts. Records are filled by
 * field or by position and compared whole, so defaults that were not set show up as well. What an
 * absent value turns into depends on the record: an entry in a peer list drops the key, while the
 * restore status writes null. Totals and short forms are fields of their own, filled by the
 * caller.
 */
#include "app/records/network_records.hpp"

#include <gtest/gtest.h>

#include "app/records/storage_records.hpp"
#include "app/records/system_records.hpp"
#include "tests/app/records/record_json.hpp"

namespace corvetail::app {
namespace {

using testing::expect_json;

TEST(NetworkRecordsJson, StatusWithItsLists) {
  // Fields not set below are still written with their defaults, such as relay_active as false and
  // nerve_entries as [].
  NetworkStatus status;
  status.nat_status = "pública";
  status.direct_connections = 4;
  status.relay_connections = 1;
  // Attempted is set while success and failed both stay false: the three flags are separate
  // fields, and none is derived from another.
  status.hole_punch_attempted = true;
  status.hole_punch_detail = "sin respuesta";
  status.relay_peer_circuits = 2;
  status.ip_stack = "IPv4+IPv6";
  status.upnp_status = "ok";
  status.upnp_detail = "puerto 4001";
  status.strategies = {{"upnp", "ok", ""}};
  status.nostr_status = "2/3";
  status.nostr_peers_discovered = 9;
  // The second entry has no peer id at all, so its key is dropped.
  status.bootstrap_entries = {{"/dns4/a/tcp/1", "conectado", "12D3KooA"}, {"/dns4/b/tcp/1", "caído", std::nullopt}};
  // An empty peer id is present, so it is written as "", unlike the absent one above.
  status.mdns_entries = {{"/ip4/192.168.1.2/tcp/1", "visto", ""}};
  expect_json(status,
              R"({"nat_status":"pública","direct_connections":4,"relay_connections":1,"hole_punch_attempted":true,)"
              R"("hole_punch_success":false,"hole_punch_failed":false,"hole_punch_detail":"sin respuesta",)"
              R"("relay_active":false,"relay_reservation_only":false,"relay_peer_circuits":2,"ip_stack":"IPv4+IPv6",)"
              R"("upnp_status":"ok","upnp_detail":"puerto 4001","strategies":[{"name":"upnp","status":"ok","detail":""}],)"
              R"("nostr_status":"2/3","nostr_peers_discovered":9,"bootstrap_entries":[)"
              R"({"url":"/dns4/a/tcp/1","status":"conectado","peer_id":"12D3KooA"},)"
              R"({"url":"/dns4/b/tcp/1","status":"caído"}],"nerve_entries":[],)"
              R"("mdns_entries":[{"url":"/ip4/192.168.1.2/tcp/1","status":"visto","peer_id":""}]})");
}

TEST(NetworkRecordsJson, TotalsNostrAndNerves) {
  expect_json(NetworkTotals{7, 900, 1700000000}, R"({"total_groups":7,"total_messages":900,"timestamp":1700000000})");
  // last_announce is signed and goes out as -1. The relay's absent third value leaves no key
  // behind.
  expect_json(NostrStatus{2, 5, -1, {{"wss://r", "ok", std::nullopt}}},
              R"({"connected_relays":2,"peers_discovered":5,"last_announce":-1,)"
              R"("relays":[{"url":"wss://r","status":"ok"}]})");
  NerveNetwork network;
  // The short id is passed in ready-made; the writer does not shorten peer_id.
  network.nerves = {{"12D3KooN", "12D3…KooN", "https://n", 10, 20, 3, 4, true}};
  // Totals are not summed from the list: total_storage_mb stays 0 although the one nerve reports
  // 10.
  network.total_nerves = 1;
  // The largest unsigned 64-bit value: it would turn into -1 as a signed number and lose digits as
  // a double.
  network.total_clients = 18446744073709551615ull;
  expect_json(network,
              R"({"nerves":[{"peer_id":"12D3KooN","peer_id_short":"12D3…KooN","api_url":"https://n",)"
              R"("storage_used_mb":10,"messages_count":20,"groups_count":3,"media_count":4,"connected":true}],)"
              R"("total_nerves":1,"discovered_nerves":0,"total_storage_mb":0,"total_messages":0,"total_groups":0,)"
              R"("total_media":0,"total_clients":18446744073709551615})");
  expect_json(NerveSyncResult{3, {"tiempo agotado"}}, R"({"synced":3,"errors":["tiempo agotado"]})");
}

TEST(StorageRecordsJson, SummariesAndPaths) {
  expect_json(MigrateSummary{5, 1, 0}, R"({"moved":5,"skipped":1,"errors":0})");
  // One path record is used inside both wrappers below, and both write its fields flat, beside
  // their own.
  const StoragePathInfo path{"/mnt/x", "/home/u/media", "vol1", true, ""};
  expect_json(MediaPathInfo{path},
              R"({"custom_path":"/mnt/x","default_path":"/home/u/media","volume_id":"vol1","available":true,)"
              R"("relocated_to":""})");
  // resolved_root is the wrapper's own field but is written in the middle of the path's keys,
  // after default_path, so the path can't be written as one block here.
  expect_json(LethePathInfo{path, "/mnt/x/lethe"},
              R"({"custom_path":"/mnt/x","default_path":"/home/u/media","resolved_root":"/mnt/x/lethe",)"
              R"("volume_id":"vol1","available":true,"relocated_to":""})");
  // The keys here are "id" and "name", not the "group_id" and "group_name" of other group records.
  expect_json(StorageGroupUsage{"g1", "Uno", 1024, 2}, R"({"id":"g1","name":"Uno","bytes":1024,"file_count":2})");
}

TEST(SystemRecordsJson, DevicesAndHostState) {
  expect_json(ConnectedDevices{{"lan", "relay"}, 4}, R"({"devices":["lan","relay"],"rev":4})");
  // Opposite values, so that swapping the two flags would show.
  expect_json(MobileAppState{true, false}, R"({"foreground":true,"unmetered":false})");
}

TEST(SystemRecordsJson, RestoreStatusWritesEveryOptionalKeyAsNull) {
  // Started with no optional value set: started_at, hist_ok, hist_total, last_sync_at and error
  // must then appear as null, not vanish like the peer_id of a list entry.
  RestoreStatus status;
  status.phase = "inactivo";
  expect_json(status,
              R"({"restoring":false,"started_at":null,"phase":"inactivo","account_read":false,"groups_total":0,)"
              R"("groups_ready":0,"groups_registered":0,"groups_synced":0,"hist_ok":null,"hist_total":null,)"
              R"("chats_total":0,"chats_ready":0,"vault_total":0,"vault_ready":0,"vault_thumbs":0,"source":"",)"
              R"("nodes_alive":0,"nerves_connected":0,"last_sync_at":null,"error":null,"slow":false,"rev":0})");
  // The same object is changed, not built anew, so the phase set above is expected again.
  status.restoring = true;
  status.started_at = 1700000000;
  status.hist_ok = 2;
  status.hist_total = 3;
  status.last_sync_at = 1700000100;
  // An error that is present but empty is written as "", which a reader has to tell apart from the
  // null of no error.
  status.error = "";
  status.rev = 9;
  expect_json(status,
              R"({"restoring":true,"started_at":1700000000,"phase":"inactivo","account_read":false,"groups_total":0,)"
              R"("groups_ready":0,"groups_registered":0,"groups_synced":0,"hist_ok":2,"hist_total":3,)"
              R"("chats_total":0,"chats_ready":0,"vault_total":0,"vault_ready":0,"vault_thumbs":0,"source":"",)"
              R"("nodes_alive":0,"nerves_connected":0,"last_sync_at":1700000100,"error":"","slow":false,"rev":9})");
}

}  // namespace
}  // namespace corvetail::app
