#pragma once
// The private chat's settings screen: whether members of shared groups may ask for a chat
// ("pchat:allow_from_groups", where only "0" refuses), the inbox epoch and how many nodes hold
// the inbox now. Reading them also reports, once per new text, an account state that cannot
// be saved: the screen is where the user would look for it.
#include <string>

#include "app/pchat/service/pchat_service.hpp"
#include "app/records/pchat_records.hpp"

namespace corvetail::app::pchat {

inline constexpr std::string_view kAllowFromGroupsKey = "pchat:allow_from_groups";

/// Whether members of shared groups may ask: false only for the exact value "0" (an
/// unreadable setting allows).
bool contact_through_groups_on(PchatService& service);

/// Never fails: an unreadable setting reads as allowed, an unreadable epoch as 0.
PchatSettings read_pchat_settings(PchatService& service);

/// Writes the choice and wakes the contact slots' loop, which adds or withdraws the slots at
/// once; "No se pudo guardar el ajuste. Inténtalo de nuevo." when the write fails (logged,
/// nothing woken).
tl::expected<void, std::string> set_allow_from_groups(PchatService& service, bool allow);

}  // namespace corvetail::app::pchat
