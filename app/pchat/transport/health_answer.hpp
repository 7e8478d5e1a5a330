#pragma once
// What a node's answer to GET "/health" says about its inbox. Over HTTP the body is whatever
// the node chose to send; over the store protocol it is rebuilt from the liveness reply, so
// both roads read the same way here. Anything unclear reads as no inbox.
//
//   if (health_answer_offers_inbox(response)) service->mark_node_inbox(node, true);
#include "app/pchat/transport/node_request.hpp"

namespace corvetail::app::pchat {

/// True for a 2xx answer whose body is a JSON object with "inbox" true or the integer 1.
bool health_answer_offers_inbox(const NodeResponse& response);

}  // namespace corvetail::app::pchat
