#pragma once
// The text form of a store-protocol reply, for the log line a push writes when a node answers
// with something other than a push result or a refusal: the variant's name, then its fields in
// order ("Hello { inbox: true, archive: false }", "Answer(Answer { status: 200, … })"). Texts
// are quoted with escapes; a blob and the items show their length and at most 64 bytes of hex,
// so a large or hostile answer cannot flood the log.
#include <string>

#include "core/node/store_wire.hpp"

namespace corvetail::app::downloads {

std::string store_reply_text(const core::store_wire::StoreReply& reply);

}  // namespace corvetail::app::downloads
