#pragma once
// Random (version 4) UUIDs, as message, like and report ids.
#include <string>

namespace corvetail::core {

/// 36 characters, lower-case hex with hyphens: xxxxxxxx-xxxx-4xxx-[89ab]xxx-xxxxxxxxxxxx.
std::string uuid_v4();

}  // namespace corvetail::core
