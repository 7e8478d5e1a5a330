#pragma once
// The safety number two members of a private chat compare, read aloud or side by side: five
// groups of five digits, the same whichever side computes it, changed by any change of
// either identity.
#include <array>
#include <string>

#include "p2p/util/bytes.hpp"

namespace corvetail::core {

using SafetyNumber = std::array<std::string, 5>;

/// Over the byte forms of the two members' peer ids, in any order.
SafetyNumber safety_number(ByteView first, ByteView second);

}  // namespace corvetail::core
