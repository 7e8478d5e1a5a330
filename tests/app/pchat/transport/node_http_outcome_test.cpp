// What a delivery node's answer means: one table of statuses, error words, bodies and headers.
#include "app/pchat/transport/node_http_outcome.hpp"

#include <gtest/gtest.h>

namespace corvetail::app::pchat {
namespace {

// Headers default to none because the rows for 429 are the ones whose meaning depends on them.
NodeResponse response(std::uint16_t status, std::string body, NodeHeaders headers = {}) {
  return NodeResponse{status, std::move(headers), to_bytes(body)};
}

// Flattens an outcome into one comparable string: the name of the alternative, then its number
// where it carries one. A 409 with ts 1700000123 becomes "StaleTimestamp 1700000123", so a wrong
// number fails a row just as a wrong alternative does.
std::string described(const NodeHttpOutcome& outcome) {
  return std::visit(
      [](const auto& kind) -> std::string {
        using Kind = std::decay_t<decltype(kind)>;
        // The lambda is instantiated once per alternative and if constexpr drops the branches that
        // don't match, which is what lets later ones name kind.ts or kind.version although the
        // other alternatives have no such field.
        if constexpr (std::is_same_v<Kind, NodeHttpOutcome::Ok>) return "Ok";
        if constexpr (std::is_same_v<Kind, NodeHttpOutcome::NotFound>) return "NotFound";
        if constexpr (std::is_same_v<Kind, NodeHttpOutcome::Forbidden>) return "Forbidden";
        if constexpr (std::is_same_v<Kind, NodeHttpOutcome::StaleTimestamp>) return "StaleTimestamp " + std::to_string(kind.ts);
        if constexpr (std::is_same_v<Kind, NodeHttpOutcome::VersionConflict>) return "VersionConflict " + std::to_string(kind.version);
        if constexpr (std::is_same_v<Kind, NodeHttpOutcome::RateLimited>) return "RateLimited " + std::to_string(kind.retry_after_secs);
        if constexpr (std::is_same_v<Kind, NodeHttpOutcome::InsufficientStorage>) return "InsufficientStorage";
        if constexpr (std::is_same_v<Kind, NodeHttpOutcome::Rejected>) return "Rejected " + std::to_string(kind.status);
        if constexpr (std::is_same_v<Kind, NodeHttpOutcome::Unsupported>) return "Unsupported";
        if constexpr (std::is_same_v<Kind, NodeHttpOutcome::Unexpected>) return "Unexpected " + std::to_string(kind.status);
      },
      outcome.value);
}

TEST(NodeHttpOutcomeTest, EveryAnswerHasOneMeaning) {
  struct Case {
    NodeResponse answer;
    std::string expected;
  };
  // The status decides first: not_found in a 500 or a 405 changes nothing, while in a 404 it
  // separates NotFound from Unsupported. For 409 the word stale_ts wins, and a ts that is missing,
  // fractional or too big for a signed 64-bit number counts as 0. Otherwise a non-negative integer
  // version makes a conflict, and anything else is Rejected. For 429 the header name matches in
  // any case, "+30" reads as 30 and 0 is kept, while "soon", -1 and 2^64 fall back to 2 seconds.
  const std::vector<Case> cases = {
      {response(200, ""), "Ok"},
      {response(299, "{}"), "Ok"},
      {response(300, ""), "Unexpected 300"},
      {response(302, ""), "Unexpected 302"},
      {response(500, R"({"error":"not_found"})"), "Unexpected 500"},
      {response(400, ""), "Rejected 400"},
      {response(401, R"({"error":"stale_timestamp"})"), "Rejected 401"},
      {response(408, ""), "Rejected 408"},
      {response(413, ""), "Rejected 413"},
      {response(403, ""), "Forbidden"},
      {response(404, R"({"error":"not_found"})"), "NotFound"},
      {response(404, R"({"error":"gone"})"), "Unsupported"},
      {response(404, ""), "Unsupported"},
      {response(404, "not_found"), "Unsupported"},
      {response(405, R"({"error":"not_found"})"), "Unsupported"},
      {response(409, R"({"error":"stale_ts","ts":1700000123})"), "StaleTimestamp 1700000123"},
      {response(409, R"({"error":"stale_ts","ts":-5})"), "StaleTimestamp -5"},
      {response(409, R"({"error":"stale_ts","ts":1.5})"), "StaleTimestamp 0"},
      {response(409, R"({"error":"stale_ts"})"), "StaleTimestamp 0"},
      {response(409, R"({"error":"stale_ts","ts":18446744073709551615})"), "StaleTimestamp 0"},
      {response(409, R"({"version":7})"), "VersionConflict 7"},
      {response(409, R"({"error":"other","version":0})"), "VersionConflict 0"},
      {response(409, R"({"version":-1})"), "Rejected 409"},
      {response(409, R"({"version":"7"})"), "Rejected 409"},
      {response(409, "not json"), "Rejected 409"},
      {response(429, "", {{"Retry-After", "30"}}), "RateLimited 30"},
      {response(429, "", {{"retry-after", "+30"}}), "RateLimited 30"},
      {response(429, "", {{"RETRY-AFTER", "0"}}), "RateLimited 0"},
      {response(429, "", {{"retry-after", "soon"}}), "RateLimited 2"},
      {response(429, "", {{"retry-after", "18446744073709551616"}}), "RateLimited 2"},
      {response(429, "", {{"retry-after", "-1"}}), "RateLimited 2"},
      {response(429, ""), "RateLimited 2"},
      {response(507, ""), "InsufficientStorage"},
  };
  // The rows share one expectation, so the status and body are printed to show which of them
  // failed.
  for (const auto& [answer, expected] : cases) {
    EXPECT_EQ(described(classify_inbox_http_status(answer)), expected)
        << answer.status << " " << as_text(answer.body);
  }
}

// A word is returned when the body is a JSON object whose error is a string; a number, an array or
// an empty body gives nullopt, not an empty string.
TEST(NodeHttpOutcomeTest, TheErrorWordIsATextCutToSixtyFourCharacters) {
  EXPECT_EQ(node_error_code(response(401, R"({"error":"stale_timestamp"})")), "stale_timestamp");
  EXPECT_EQ(node_error_code(response(401, R"({"error":7})")), std::nullopt);
  EXPECT_EQ(node_error_code(response(401, R"(["error"])")), std::nullopt);
  EXPECT_EQ(node_error_code(response(401, "")), std::nullopt);
  // 63 letters, then ñ as the 64th character and b as the 65th. In UTF-8 ñ takes two bytes, bytes
  // 64 and 65, so a cut by bytes would split it, while the cut by characters keeps it whole and
  // drops the b.
  const std::string long_word = std::string(63, 'a') + "ñb";
  EXPECT_EQ(node_error_code(response(400, R"({"error":")" + long_word + R"("})")), std::string(63, 'a') + "ñ");
}

}  // namespace
}  // namespace corvetail::app::pchat
