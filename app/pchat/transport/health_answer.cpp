/*
 * Reads the inbox flag from a node's answer; parsing runs without exceptions, so malformed JSON
 * becomes a discarded value that fails the object test.
 */
#include "app/pchat/transport/health_answer.hpp"

#include <nlohmann/json.hpp>

namespace corvetail::app::pchat {

bool health_answer_offers_inbox(const NodeResponse& response) {
  if (response.status < 200 || response.status > 299 || response.body.empty()) return false;
  const auto json = nlohmann::json::parse(response.body.begin(), response.body.end(), nullptr, false);
  if (!json.is_object()) return false;
  const auto inbox = json.find("inbox");
  if (inbox == json.end()) return false;
  // The integer test comes first because 1.0 would also compare equal to 1.
  return inbox->is_boolean() ? inbox->get<bool>() : (inbox->is_number_integer() && *inbox == 1);
}

}  // namespace corvetail::app::pchat
