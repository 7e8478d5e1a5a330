#pragma once
// The key of one launch: whoever calls the interface's commands over loopback HTTP must show
// it. 32 random bytes as 64 lower-case hex digits, new each launch, handed over only in the
// address the program prints (and to the page that took the start before, under the handover
// secret that start made for it, page_handover.hpp). The page itself never sends it: it shows a
// token of the start instead.
#include <string>
#include <string_view>

namespace corvetail::app {

std::string new_launch_key();

/// Compares in constant time, so the key cannot be guessed byte by byte from answer times.
bool launch_key_matches(std::string_view expected, std::string_view offered);

}  // namespace corvetail::app
