#pragma once
// Bringing the profile's display name and the account's name together. Two settings remember
// the last reconciliation: "acct:name_base" (the local name then) and "acct:name_seen" (the
// account's name then). A name changed on this device is published to the account and wins
// over a change made elsewhere meanwhile; a name changed on another device is adopted here.
// Only a name of the user's own (not blank, not the "anon_" placeholder) is ever published.
#include "app/state/state.hpp"

namespace corvetail::app {

/// Never fails: every failure is logged and leaves both settings for the next run.
/// True when the profile took the account's name.
bool reconcile_profile_name(const AppState& state, core::SqliteStore& store);

}  // namespace corvetail::app
