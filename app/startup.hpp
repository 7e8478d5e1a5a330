#pragma once
// The program's start-up: data root, then the identity of the account folder.
#include <iosfwd>
#include <span>
#include <string>

#include "core/platform/data_protection.hpp"

namespace corvetail::app {

/// Runs start-up with the program's arguments (without the program name): prints the
/// account's peer id on `out` and answers 0, or prints the fatal text on `err` and answers 1.
int run(std::span<const std::string> args, std::ostream& out, std::ostream& err,
        const core::DataProtection& protection = core::DataProtection::for_current_user());

}  // namespace corvetail::app
