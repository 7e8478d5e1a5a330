// A delivery node's answer as the private chat reads it: its status, its "retry-after" header
// and its body. The first two bytes are the status, the bytes up to the first line feed the
// header's value, the rest the body. Nothing may crash; the class must agree with the status,
// and an error word is at most 64 characters.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/pchat/nodes/json_blob_field.hpp"
#include "app/pchat/transport/node_http_outcome.hpp"
#include "p2p/util/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvetail::app::pchat;
  if (size < 2) return 0;
  NodeResponse response;
  response.status = static_cast<std::uint16_t>(data[0] << 8 | data[1]);
  std::size_t at = 2;
  std::string retry_after;
  while (at < size && data[at] != '\n') retry_after += static_cast<char>(data[at++]);
  if (at < size) ++at;
  response.headers.emplace_back("retry-after", retry_after);
  response.body.assign(data + at, data + size);

  const auto outcome = classify_inbox_http_status(response);
  const bool success = response.status >= 200 && response.status <= 299;
  if (outcome.is<NodeHttpOutcome::Ok>() != success) std::abort();
  if (outcome.is<NodeHttpOutcome::RateLimited>() && response.status != 429) std::abort();
  if (const auto code = node_error_code(response); code && corvetail::utf8_first_chars(*code, 64).size() != code->size()) {
    std::abort();
  }
  (void)parse_retry_after(retry_after);
  (void)json_blob_field(response.body);
  return 0;
}
