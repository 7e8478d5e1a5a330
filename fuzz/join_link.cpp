// Join links as a user might paste them: nothing may crash, and a link that reads must give a
// one-group invitation whose compact form (when it has one) reads back to the same entry.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/invitation/join_link.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvetail::core;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto invitation = parse_join_link(text);
  if (!invitation) return 0;
  if (invitation->groups.size() != 1 || invitation->groups[0].key_version == 0) std::abort();
  auto long_link = format_join_link_long(*invitation);
  if (!long_link) std::abort();
  auto compact = format_join_link(*invitation);
  if (!compact) return 0;
  auto again = parse_join_link(*compact);
  if (!again) std::abort();
  const InvitationGroupFile& a = invitation->groups[0];
  const InvitationGroupFile& b = again->groups[0];
  if (a.group_id != b.group_id || a.key_hex != b.key_hex || a.signature != b.signature ||
      a.key_version != b.key_version || a.timestamp != b.timestamp || a.signed_by != b.signed_by) {
    std::abort();
  }
  return 0;
}
