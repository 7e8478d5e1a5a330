/*
 * Weighs the reports held on one message and compares the sum with a threshold picked from that
 * message's text.
 */
#include "core/store/report_hiding.hpp"

#include <algorithm>
#include <string>

#include "core/store/messages_read.hpp"
#include "core/store/moderation_votes.hpp"

namespace corvetail::core {
namespace {

constexpr double kLinkOrPhoneThreshold = 1.0;
constexpr double kThreshold = 3.0;
constexpr std::ptrdiff_t kPhoneDigits = 6;

}  // namespace

bool looks_like_link_or_phone(std::string_view text) {
  if (text.find("http://") != std::string_view::npos || text.find("https://") != std::string_view::npos) return true;
  // Digits are counted over the whole text, not in one run, so "10:30 to 11:45" passes with eight
  // while "123456" stays below with six.
  return std::count_if(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }) > kPhoneDigits;
}

double hiding_threshold(std::string_view message_text) {
  return looks_like_link_or_phone(message_text) ? kLinkOrPhoneThreshold : kThreshold;
}

LocalReportWeight weigh_local_reports(SqliteStore& store, std::string_view group_id, std::string_view message_id) {
  const double sum = get_report_score_sum(store, group_id, message_id).value_or(0.0);
  const std::string text = get_message_text(store, message_id).value_or("");
  // Reaching the threshold is enough: a sum of exactly 1.0 hides a text with a link.
  return {sum, sum >= hiding_threshold(text)};
}

}  // namespace corvetail::core
