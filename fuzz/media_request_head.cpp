// Request heads as any local program might send them to the media server: nothing may crash,
// a parsed range must be one its text really holds, and a routed path must carry the key.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/media_server/media_request.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvetail::app;
  constexpr std::string_view kKey = "0123456789abcdef0123456789abcdef";
  const std::string_view head(reinterpret_cast<const char*>(data), size);
  (void)media_head_complete(head);
  const auto line = parse_request_line(head);
  if (line.path.find('?') != std::string::npos) std::abort();
  if (auto routed = check_access_key(line.path, kKey)) {
    if (line.path.substr(1, kKey.size()) != kKey || !routed->starts_with("/")) std::abort();
    const auto route = route_media_path(*routed);
    if ((route.kind == MediaRouteKind::Media || route.kind == MediaRouteKind::Thumb ||
         route.kind == MediaRouteKind::ThumbHq) &&
        (route.argument.empty() || !is_hex_text(route.argument))) {
      std::abort();
    }
  }
  if (auto range = parse_range_header(head)) {
    if (range->end && range_log_text(range).find(std::to_string(*range->end)) == std::string::npos) std::abort();
    if (head.find("bytes=") == std::string_view::npos) std::abort();
  }
  return 0;
}
