/*
 * Sorts a node's HTTP answer into an outcome class, by status first and by the body or a header
 * only where the status leaves it open (404, 409, 429). The body's readers share one lenient JSON
 * parse, so an empty or malformed body leads to a default class or value and not to an exception.
 * `node_outcome` passes a failed call through unclassified.
 */
#include "app/pchat/transport/node_http_outcome.hpp"

#include <nlohmann/json.hpp>

#include <charconv>
#include <limits>

#include "p2p/util/utf8.hpp"

namespace corvetail::app::pchat {
namespace {

constexpr std::size_t kErrorCodeChars = 64;

// The last argument turns exceptions off: unreadable text gives a discarded value, which fails
// `is_object()` just as the null of an empty body does. Callers must make that check before any
// lookup.
nlohmann::json body_json(const NodeResponse& response) {
  if (response.body.empty()) return nlohmann::json();
  return nlohmann::json::parse(response.body.begin(), response.body.end(), nullptr, false);
}

/// The node's time in a stale-time refusal; 0 when it is no integer of 64 signed bits.
std::int64_t stale_time(const nlohmann::json& body) {
  if (!body.is_object()) return 0;
  const auto ts = body.find("ts");
  if (ts == body.end()) return 0;
  // Asked first because the parser keeps non-negative integers as unsigned, and
  // `is_number_integer()` is true for them too. Without the range check 9223372036854775808 would
  // turn negative; here it gives 0.
  if (ts->is_number_unsigned()) {
    const auto value = ts->get<std::uint64_t>();
    return value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? static_cast<std::int64_t>(value)
                                                                                         : 0;
  }
  return ts->is_number_integer() ? ts->get<std::int64_t>() : 0;
}

// {"version":7} gives 7; a negative, fractional or text version counts as none, and the 409 then
// ends as `Rejected`.
std::optional<std::uint64_t> held_version(const nlohmann::json& body) {
  if (!body.is_object()) return std::nullopt;
  const auto version = body.find("version");
  if (version == body.end() || !version->is_number_unsigned()) return std::nullopt;
  return version->get<std::uint64_t>();
}

NodeHttpOutcome conflict(const NodeResponse& response, const std::optional<std::string>& error) {
  const auto body = body_json(response);
  // Comes before the version, so a body with both is a stale time. It stays one without a usable
  // "ts", with time 0.
  if (error == "stale_ts") return {NodeHttpOutcome::StaleTimestamp{stale_time(body)}};
  if (auto version = held_version(body)) return {NodeHttpOutcome::VersionConflict{*version}};
  return {NodeHttpOutcome::Rejected{409}};
}

std::uint64_t retry_after_seconds(const NodeResponse& response) {
  const auto header = header_value(response.headers, "retry-after");
  const auto seconds = header ? parse_retry_after(*header) : std::nullopt;
  return seconds.value_or(2);
}

}  // namespace

std::optional<std::string> node_error_code(const NodeResponse& response) {
  const auto body = body_json(response);
  if (!body.is_object()) return std::nullopt;
  const auto error = body.find("error");
  if (error == body.end() || !error->is_string()) return std::nullopt;
  return std::string(utf8_first_chars(error->get_ref<const std::string&>(), kErrorCodeChars));
}

std::optional<std::uint64_t> parse_retry_after(std::string_view text) {
  // `from_chars` accepts no plus sign, so one is removed here; "++5" still fails, and "+" alone is
  // caught as empty.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end check refuses trailing text such as "2.5" or "12s"; overflow arrives as an error code.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

NodeHttpOutcome classify_inbox_http_status(const NodeResponse& response) {
  const auto status = response.status;
  if (status >= 200 && status <= 299) return {NodeHttpOutcome::Ok{}};
  switch (status) {
    case 400:
    case 401:
    case 408:
    case 413: return {NodeHttpOutcome::Rejected{status}};
    case 403: return {NodeHttpOutcome::Forbidden{}};
    case 404:
      if (node_error_code(response) == "not_found") return {NodeHttpOutcome::NotFound{}};
      return {NodeHttpOutcome::Unsupported{}};
    case 405: return {NodeHttpOutcome::Unsupported{}};
    case 409: return conflict(response, node_error_code(response));
    case 429: return {NodeHttpOutcome::RateLimited{retry_after_seconds(response)}};
    case 507: return {NodeHttpOutcome::InsufficientStorage{}};
    default: return {NodeHttpOutcome::Unexpected{status}};
  }
}

NodeOutcome node_outcome(NodeCallResult result) {
  if (!result) return tl::unexpected(std::move(result.error()));
  // Must run before the move in the next statement, which may empty the body and headers it reads.
  auto outcome = classify_inbox_http_status(*result);
  return NodeAnswer{std::move(*result), outcome};
}

bool accepted(const NodeOutcome& outcome) { return outcome && outcome->outcome.is<NodeHttpOutcome::Ok>(); }

}  // namespace corvetail::app::pchat
