#pragma once
// What the apply of one sync pass changed, gathered by its steps and told to the interface at
// the end ("account-changed" with the sorted areas, "pchat-changed" per flag).
#include <set>
#include <string>

namespace corvetail::app::pchat {

struct ApplyNotes {
  /// "blocked", "groups", "invitations", "messages", "moderation", "profile", "read", "vault".
  std::set<std::string> changed_areas;
  /// Groups and chats joined or created from the account, in id order.
  std::set<std::string> joined;
  bool chats_changed = false;
  bool settings_changed = false;
  bool requests_changed = false;
  bool groups_changed = false;
};

}  // namespace corvetail::app::pchat
