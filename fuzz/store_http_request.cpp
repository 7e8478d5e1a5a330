// An HTTP request to an inbox node as the node reads it, from anyone: the first line is the
// method, the second the target, then "name: value" header lines up to an empty line (each
// part trimmed of blanks, as an HTTP server does), and the rest the body. Nothing may crash; a
// request that stands for an operation stands for one the store protocol carries too, and the
// node's head check, told the body's true length, must not refuse it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/node/store_http.hpp"

namespace {

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

std::string_view take_line(std::string_view& rest) {
  const auto end = rest.find('\n');
  const auto line = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvetail;
  using namespace corvetail::core::store_wire;
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  const auto method = take_line(rest);
  const auto target = take_line(rest);
  Headers headers;
  for (auto line = take_line(rest); !line.empty(); line = take_line(rest)) {
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    headers.emplace_back(std::string(trimmed(line.substr(0, colon))), std::string(trimmed(line.substr(colon + 1))));
  }
  const ByteView body(reinterpret_cast<const std::uint8_t*>(rest.data()), rest.size());

  const auto op = store_http_operation(method, target, headers, body);
  const auto* read = std::get_if<StoreOp>(&op);
  if (!read) return 0;
  if (std::holds_alternative<HttpShapedAnswer>(store_http_head(method, target, body.size()))) std::abort();
  if (auto wire = encode_store_request(*read)) {
    if (decode_store_request(*wire) != *read) std::abort();
  }
  return 0;
}
