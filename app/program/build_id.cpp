/*
 * Hands out two macros that must be defined when compiling.
 */
#include "app/program/build_id.hpp"

namespace corvetail::app {

std::string_view build_id() { return CORVETAIL_BUILD_ID; }

std::string_view build_timestamp() { return CORVETAIL_BUILD_TIMESTAMP; }

}  // namespace corvetail::app
