/*
 * Turns the outcome of asking for a chat into the words of its record, one switch for each enum.
 */
#include "app/commands/pchat/request_status.hpp"

namespace corvetail::app {
namespace {

std::string_view request_status_word(pchat::RequestStatus status) {
  switch (status) {
    case pchat::RequestStatus::Sent: return "sent";
    case pchat::RequestStatus::Existing: return "existing";
    case pchat::RequestStatus::Unavailable: return "unavailable";
  }
  // Reached only by a value outside the enumerators; it then reads as no chat obtained.
  return "unavailable";
}

std::string_view request_reason_word(pchat::RequestReason reason) {
  switch (reason) {
    case pchat::RequestReason::None: return "";
    case pchat::RequestReason::NoContact: return "no_contact";
    case pchat::RequestReason::NotAccepting: return "not_accepting";
    case pchat::RequestReason::NoInboxNodes: return "no_inbox_nodes";
    case pchat::RequestReason::Blocked: return "blocked";
    case pchat::RequestReason::Self: return "self";
  }
  return "";
}

}  // namespace

PchatRequestStatus request_status_record(const pchat::RequestOutcome& outcome) {
  // The reason is copied whatever the status is. An outcome of Existing, chat "c1" and None gives
  // "existing", "c1" and an empty reason.
  return PchatRequestStatus{std::string(request_status_word(outcome.status)), outcome.chat_id,
                            std::string(request_reason_word(outcome.reason))};
}

}  // namespace corvetail::app
