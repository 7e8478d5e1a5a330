#pragma once
// The profile's display name and the account's "profile/name", brought together. Two settings
// remember the last reconciliation: "acct:name_base" (the local name then) and "acct:name_seen"
// (the account's name then). A name changed on this device since the base is published, and so
// wins over a change made elsewhere meanwhile; a name that changed in the account while this
// device kept its base is adopted. A placeholder (blank, or beginning "anon_") is never
// published.
//
// Run by `set_display_name` right after a rename, by the account-state loop, and by the apply
// of a sync pass that brings a "profile/name" record.
#include "app/pchat/service/pchat_service.hpp"

namespace corvetail::app::pchat {

/// Never fails: a failed publication or rename is logged and leaves both settings as they were,
/// so the next run tries again. True only when the profile took the account's name.
bool sync_profile_name(PchatService& service);

}  // namespace corvetail::app::pchat
