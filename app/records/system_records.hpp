#pragma once
// Records of the user's own devices, of an account restore and of the host shell's state.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/records/json_writer.hpp"

namespace corvetail::app {

/// The user's other devices connected now: how each is reached ("relay", "direct", "lan").
struct ConnectedDevices {
  std::vector<std::string> devices;
  std::uint32_t rev = 0;
};

/// The progress of an account restore; the optional values are written as null when absent.
struct RestoreStatus {
  bool restoring = false;
  std::optional<std::int64_t> started_at;
  std::string phase;
  bool account_read = false;
  std::uint32_t groups_total = 0;
  std::uint32_t groups_ready = 0;
  std::uint32_t groups_registered = 0;
  std::uint32_t groups_synced = 0;
  std::optional<std::uint32_t> hist_ok;
  std::optional<std::uint32_t> hist_total;
  std::uint32_t chats_total = 0;
  std::uint32_t chats_ready = 0;
  std::uint32_t vault_total = 0;
  std::uint32_t vault_ready = 0;
  std::uint32_t vault_thumbs = 0;
  std::string source;
  std::uint32_t nodes_alive = 0;
  std::uint32_t nerves_connected = 0;
  std::optional<std::int64_t> last_sync_at;
  std::optional<std::string> error;
  bool slow = false;
  std::uint32_t rev = 0;
  bool operator==(const RestoreStatus&) const = default;
};

struct MobileAppState {
  bool foreground = false;
  bool unmetered = false;
};

void write_value(JsonWriter& writer, const ConnectedDevices& devices);
void write_value(JsonWriter& writer, const RestoreStatus& status);
void write_value(JsonWriter& writer, const MobileAppState& state);

}  // namespace corvetail::app
