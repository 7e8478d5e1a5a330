#pragma once
// Which Nostr relays the node uses: the built-in list of public relays (deployment data, in
// relay_list_data.cpp), of which some also carry the node announcements, or the relays of the
// setting "nostr:relays" (one URL a line; all of them carry announcements), which replaces the
// built-in list whole. The list's length is the total every status text shows.
#include <string>
#include <vector>

#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::app::nostr {

inline constexpr const char* kRelaysSettingKey = "nostr:relays";

struct RelayList {
  /// In order; the order of the relay entries of the Nostr status.
  std::vector<std::string> relays;
  /// The ones asked for node announcements, each also in `relays`.
  std::vector<std::string> node_relays;
};

/// The 30 built-in relays, 8 of them node relays.
const RelayList& built_in_relays();

/// The setting's relays, or the built-in ones when it is missing, unreadable or empty.
RelayList configured_relays(core::SqliteStore& store);

}  // namespace corvetail::app::nostr
