#pragma once
// The safety number of a private chat as both people see it: computed over the two identity
// peer ids (never the chat's pseudonyms, which each side knows only of the other), so that
// comparing it outside the program shows that nobody stands between them.
#include <string>
#include <string_view>

#include "app/pchat/service/pchat_service.hpp"
#include "app/records/pchat_records.hpp"

namespace corvetail::app::pchat {

/// The five groups and the chat's `verified` mark, or the sentence of `load_chat`.
tl::expected<SafetyNumberInfo, std::string> safety_number_info(PchatService& service, std::string_view chat_id);

}  // namespace corvetail::app::pchat
