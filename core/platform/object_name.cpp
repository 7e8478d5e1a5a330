/*
 * Accepts a name by an ASCII whitelist and a length limit, then refuses reserved device names
 * after folding to upper case.
 */
#include "core/platform/object_name.hpp"

#include <string>

namespace corvetail::core {

bool is_safe_object_name(std::string_view name) {
  if (name.empty() || name.size() > 128) return false;
  for (char c : name) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!allowed) return false;
  }
  std::string upper(name);
  for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") return false;
  // Only four-character names match: "com1" is refused, while "COM10" and "COMA" pass.
  const bool numbered_device = upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) &&
                               upper[3] >= '0' && upper[3] <= '9';
  return !numbered_device;
}

}  // namespace corvetail::core
