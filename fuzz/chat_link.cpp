// Link texts as a user might paste them: nothing may crash, and a link that parses must be
// valid, carry a good signature and parse again from its own rendering.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/crypto/pchat_link.hpp"
#include "core/crypto/pchat_signing.hpp"
#include "core/records/pchat_rules.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvetail::core;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto link = parse_link_v1(text);
  if (!link) return 0;
  if (!check_link_v1(*link) || !verify_link_v1(*link)) std::abort();
  const std::string rendered = format_chat_link(*link);
  auto again = parse_link_v1(rendered);
  if (!again || !(*again == *link)) std::abort();
  return 0;
}
