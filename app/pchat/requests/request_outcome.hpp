#pragma once
// What asking someone for a chat came to, as the request commands answer it: sent, an existing
// chat (also one just opened by accepting that person's own pending request), or unavailable
// with the reason.
#include <cstdint>
#include <string>

namespace corvetail::app::pchat {

enum class RequestStatus : std::uint8_t { Sent, Existing, Unavailable };
enum class RequestReason : std::uint8_t { None, NoContact, NotAccepting, NoInboxNodes, Blocked, Self };

struct RequestOutcome {
  std::string chat_id;
  RequestStatus status = RequestStatus::Sent;
  RequestReason reason = RequestReason::None;
  bool operator==(const RequestOutcome&) const = default;
};

}  // namespace corvetail::app::pchat
