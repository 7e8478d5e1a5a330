/*
 * Exposes the CORVETAIL_BUILD_ID macro through a function, so callers need not see it.
 */
#include "app/build_id.hpp"

namespace corvetail::app {

std::string_view build_id() { return CORVETAIL_BUILD_ID; }

}  // namespace corvetail::app
