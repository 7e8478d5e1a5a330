/*
 * Formats the not-found failure text, inserting the name exactly as given.
 */
#include "app/dispatch/invocation.hpp"

#include <fmt/format.h>

namespace corvetail::app {

std::string command_not_found(std::string_view name) { return fmt::format("Command {} not found", name); }

}  // namespace corvetail::app
