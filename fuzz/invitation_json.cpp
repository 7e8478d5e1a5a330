// Invitation texts as anyone might hand them over: nothing may crash, and an invitation that
// reads must write out to a text that reads back to the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/invitation/invitation_json.hpp"
#include "core/invitation/invitation_signature.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvetail::core;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto invitation = read_invitation_json(text);
  if (!invitation) return 0;
  for (const InvitationGroupFile& entry : invitation->groups) (void)verify_invitation_signature(entry);
  auto again = read_invitation_json(write_invitation_json(*invitation));
  if (!again) std::abort();
  // The writer leaves out empty descriptive fields, so compare what it keeps.
  if (again->format != invitation->format || again->groups.size() != invitation->groups.size()) std::abort();
  for (std::size_t i = 0; i < again->groups.size(); ++i) {
    if (invitation_signed_text(again->groups[i]) != invitation_signed_text(invitation->groups[i])) {
      // Texts that were not UTF-8 cannot come back unchanged; the reader refuses such input, so
      // any difference here is a fault.
      std::abort();
    }
  }
  return 0;
}
