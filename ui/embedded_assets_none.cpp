// Stands in until the interface is built into the program: no page, and a policy that allows
// nothing.
#include "ui/embedded_assets.hpp"

namespace corvetail::ui {

std::span<const EmbeddedAsset> embedded_assets() { return {}; }

std::string_view content_security_policy() { return "default-src 'none'"; }

}  // namespace corvetail::ui
