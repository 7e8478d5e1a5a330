#pragma once
// Revoking an own chat link: its row is marked revoked (for good, whatever fails later), the
// requests that came through it and still wait for an answer are thrown away, and its kept
// text is forgotten. The discarded requests' items are handed back for deleting on the
// delivery nodes (`delete_items_on_nodes`, 5 s), which the caller awaits. Serves the command that names one link and the inbox renewal, which
// revokes every link still valid.
#include <string>
#include <string_view>
#include <vector>

#include "app/pchat/service/pchat_service.hpp"
#include "core/records/node_item.hpp"

namespace corvetail::app::pchat {

struct LinkRevocation {
  /// Waiting requests of the link were removed: the request list changed.
  bool requests_discarded = false;
  /// The inbox items of the discarded requests, still on their nodes.
  std::vector<core::NodeItem> node_items;
};

/// `text`: an own link (blanks around it ignored) or its token in hex. "No encuentro ese
/// enlace." for anything else or a token without a row; "No se pudo revocar el enlace.
/// Inténtalo de nuevo." when the mark cannot be written (logged). Revoking twice succeeds.
tl::expected<LinkRevocation, std::string> revoke_link(PchatService& service, std::string_view text);

}  // namespace corvetail::app::pchat
