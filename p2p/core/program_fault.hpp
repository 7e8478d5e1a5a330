#pragma once
// program_fault: stops the program on a broken invariant of its own code (never on network
// input), such as polling a finished state machine. Writes the text to stderr, then aborts.
#include <string_view>

namespace corvetail::p2p {

[[noreturn]] void program_fault(std::string_view text);

}  // namespace corvetail::p2p
