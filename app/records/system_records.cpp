/*
 * Writes the device, restore and host-state records as JSON objects, each a plain copy of its
 * record with a fixed set of keys.
 */
#include "app/records/system_records.hpp"

namespace corvetail::app {

void write_value(JsonWriter& writer, const ConnectedDevices& devices) {
  writer.begin_object();
  writer.member("devices", devices.devices);
  writer.member("rev", devices.rev);
  writer.end_object();
}

void write_value(JsonWriter& writer, const RestoreStatus& status) {
  writer.begin_object();
  writer.member("restoring", status.restoring);
  // Goes through member, not member_if_present, so an absent time appears as null and the object
  // keeps the same keys throughout a restore.
  writer.member("started_at", status.started_at);
  writer.member("phase", status.phase);
  writer.member("account_read", status.account_read);
  writer.member("groups_total", status.groups_total);
  writer.member("groups_ready", status.groups_ready);
  writer.member("groups_registered", status.groups_registered);
  writer.member("groups_synced", status.groups_synced);
  // Null and 0 differ for this pair: null means no figure is held, 0 is a real count. A reader
  // working out a share must handle both, as a total of 0 cannot be divided by.
  writer.member("hist_ok", status.hist_ok);
  writer.member("hist_total", status.hist_total);
  writer.member("chats_total", status.chats_total);
  writer.member("chats_ready", status.chats_ready);
  writer.member("vault_total", status.vault_total);
  writer.member("vault_ready", status.vault_ready);
  writer.member("vault_thumbs", status.vault_thumbs);
  writer.member("source", status.source);
  writer.member("nodes_alive", status.nodes_alive);
  writer.member("nerves_connected", status.nerves_connected);
  writer.member("last_sync_at", status.last_sync_at);
  writer.member("error", status.error);
  writer.member("slow", status.slow);
  writer.member("rev", status.rev);
  writer.end_object();
}

void write_value(JsonWriter& writer, const MobileAppState& state) {
  writer.begin_object();
  writer.member("foreground", state.foreground);
  writer.member("unmetered", state.unmetered);
  writer.end_object();
}

}  // namespace corvetail::app
