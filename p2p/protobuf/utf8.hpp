#pragma once
// Strict UTF-8 check: no overlong forms, no surrogates, nothing above U+10FFFF.
#include "p2p/util/bytes.hpp"

namespace corvetail::p2p::protobuf {

bool is_utf8(ByteView bytes);

}  // namespace corvetail::p2p::protobuf
