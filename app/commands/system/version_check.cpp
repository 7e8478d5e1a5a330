/*
 * Asks Nerve nodes for the latest build id and compares it with the running one.
 * `check_latest_version_with` picks one node from the shared set of answering URLs or, when that
 * set is empty, walks the list file until `ask_version` succeeds, and adds that node to the set.
 * The set is shared between calls, so it is touched only under its mutex, and a node found by one
 * call is a candidate for the next.
 */
#include "app/commands/system/version_check.hpp"

#include <spdlog/spdlog.h>

#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <vector>

#include "app/node_lists/bootstrap_list.hpp"
#include "app/records/version_check.hpp"
#include "app/runtime/http_get.hpp"

namespace corvetail::app {
namespace {

// Applies to each request, so a walk through a list of silent nodes can take this long for every
// line.
constexpr auto kRequestTimeout = std::chrono::seconds(5);

// The returned view points at a string literal, so it stays valid after the call.
std::string_view reason_phrase(long status) {
  static const std::map<long, std::string_view> kPhrases = {
      {100, "Continue"}, {101, "Switching Protocols"}, {102, "Processing"}, {103, "Early Hints"},
      {200, "OK"}, {201, "Created"}, {202, "Accepted"}, {203, "Non Authoritative Information"},
      {204, "No Content"}, {205, "Reset Content"}, {206, "Partial Content"}, {207, "Multi-Status"},
      {208, "Already Reported"}, {226, "IM Used"}, {300, "Multiple Choices"}, {301, "Moved Permanently"},
      {302, "Found"}, {303, "See Other"}, {304, "Not Modified"}, {305, "Use Proxy"},
      {307, "Temporary Redirect"}, {308, "Permanent Redirect"}, {400, "Bad Request"}, {401, "Unauthorized"},
      {402, "Payment Required"}, {403, "Forbidden"}, {404, "Not Found"}, {405, "Method Not Allowed"},
      {406, "Not Acceptable"}, {407, "Proxy Authentication Required"}, {408, "Request Timeout"},
      {409, "Conflict"}, {410, "Gone"}, {411, "Length Required"}, {412, "Precondition Failed"},
      {413, "Payload Too Large"}, {414, "URI Too Long"}, {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"}, {417, "Expectation Failed"}, {418, "I'm a teapot"},
      {421, "Misdirected Request"}, {422, "Unprocessable Entity"}, {423, "Locked"}, {424, "Failed Dependency"},
      {426, "Upgrade Required"}, {428, "Precondition Required"}, {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"}, {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"},
      {503, "Service Unavailable"}, {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"}, {507, "Insufficient Storage"}, {508, "Loop Detected"},
      {510, "Not Extended"}, {511, "Network Authentication Required"},
  };
  const auto found = kPhrases.find(status);
  return found == kPhrases.end() ? std::string_view("<unknown status code>") : found->second;
}

std::string without_trailing_slashes(std::string text) {
  while (text.ends_with('/')) text.pop_back();
  return text;
}

/// A JSON string member as text; missing or of another type, empty.
std::string text_member(const nlohmann::json& object, const char* key) {
  // Valid JSON need not be an object: an array or a bare number as the body gives empty text here,
  // which `ask_version` then reports as a missing 'latest'.
  if (!object.is_object()) return {};
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// `telegram` may be empty; `latest` may not, as `ask_version` refuses an answer without it.
struct NodeVersion {
  std::string latest;
  std::string telegram;
};

/// One node's "/version", or why it gave no usable answer.
p2p::Task<tl::expected<NodeVersion, std::string>> ask_version(std::string base, HttpGetOptions options) {
  // Expects `base` without a trailing slash, as the path is simply appended.
  auto request = http_get(base + "/version", options);
  auto answer = co_await std::move(request);
  if (!answer) co_return tl::unexpected("request failed: " + answer.error().message);
  if (answer->status < 200 || answer->status > 299) co_return tl::unexpected(nerve_status_failure(answer->status));
  nlohmann::json body;
  // The parser throws on malformed text; catching it here turns a bad body into an ordinary
  // failure, so the list walk can go on to the next node.
  try {
    body = nlohmann::json::parse(answer->body);
  } catch (const nlohmann::json::exception& error) {
    co_return tl::unexpected(std::string("parse failed: ") + error.what());
  }
  NodeVersion version{text_member(body, "latest"), text_member(body, "telegram")};
  if (version.latest.empty()) co_return tl::unexpected(std::string("nerve /version missing 'latest'"));
  co_return version;
}

VersionCheck answered(const std::string& current, NodeVersion version) {
  // Compared before `version.latest` is moved into the answer; afterwards the string would no
  // longer hold the id.
  const bool differ = revisions_differ(current, version.latest);
  return VersionCheck{current, std::move(version.latest), std::move(version.telegram), differ, true};
}

/// Which known node a call asks: the clock's nanoseconds spread the calls over them.
std::size_t chosen_index(std::size_t count) {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  // Keeps only the part below one second: 1,234,567,890,123,456,789 ns gives 123,456,789, and with
  // 4 nodes that picks index 1. A clock set before 1970 counts as 0, which avoids a negative
  // index. `count` must not be zero; the caller checks for an empty list first.
  const auto nanos = since_epoch.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count() % 1'000'000'000;
  return static_cast<std::size_t>(nanos) % count;
}

}  // namespace

// Tells difference, not order: an older `latest` counts as different too.
bool revisions_differ(std::string_view current, std::string_view latest) {
  if (latest.empty()) return false;
  // `id` is a view taken by value, so shortening it leaves the caller's text alone.
  // "a1b2-dirty-dirty" loses six characters twice and equals "a1b2".
  const auto bare = [](std::string_view id) {
    while (id.ends_with("-dirty")) id.remove_suffix(6);
    return id;
  };
  return bare(current) != bare(latest);
}

std::string nerve_status_failure(long status) {
  return "nerve returned " + std::to_string(status) + " " + std::string(reason_phrase(status));
}

// The parameters are taken by value because the coroutine outlives the call that starts it;
// references could dangle after the first suspension.
p2p::Task<CommandAnswer> check_latest_version_with(std::string current, std::shared_ptr<AliveNerveUrls> answering,
                                                   std::filesystem::path nerve_list, HttpGetOptions options) {
  // Replaces whatever timeout the caller put in `options`.
  options.timeout = kRequestTimeout;
  std::vector<std::string> known;
  {
    // Copied out so that the mutex is free before any `co_await`; held across a suspension, it
    // would block other calls for the whole request and might be unlocked on another thread.
    std::lock_guard lock(answering->mutex);
    known.assign(answering->urls.begin(), answering->urls.end());
  }
  if (!known.empty()) {
    const auto& entry = known[chosen_index(known.size())];
    auto asking = ask_version(without_trailing_slashes(entry), options);
    auto version = co_await std::move(asking);
    // Ends the command here: the list file is not tried as a fallback, and the node stays in the
    // set.
    if (!version) co_return command_failure(version.error());
    auto check = answered(current, std::move(*version));
    spdlog::info("[UPDATE-CHECK] current={} latest={} update_available={} via={}", check.current, check.latest,
                 check.update_available, entry);
    co_return json_answer(check);
  }
  for (const auto& line : read_list_file(nerve_list)) {
    const auto base = line.starts_with("http") ? without_trailing_slashes(line) : "http://" + line;
    auto asking = ask_version(base, options);
    auto version = co_await std::move(asking);
    if (!version) continue;
    {
      std::lock_guard lock(answering->mutex);
      answering->urls.insert(base);
    }
    co_return json_answer(answered(current, std::move(*version)));
  }
  // No node answering is still a successful command: both texts are empty and both flags false,
  // where `answered` sets the last one to true.
  co_return json_answer(VersionCheck{current, "", "", false, false});
}

}  // namespace corvetail::app
