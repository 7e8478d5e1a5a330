#pragma once
// The key of one launch: 32 random bytes as 64 lower-case hex digits, new each launch (a restart
// keeps it). It reaches the person's browser only through the forwarding file (page_file.hpp), and
// opens one thing there, the claim of the start (page_trust.hpp).
#include <string>

namespace corvetail::app {

std::string new_launch_key();

}  // namespace corvetail::app
