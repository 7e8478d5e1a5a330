#pragma once
// Every protocol-buffer record decoder of the node fails with a RecordDecodeError.
#include <tl/expected.hpp>

#include "p2p/protobuf/decode_error.hpp"

namespace corvetail::core {

using RecordDecodeError = p2p::protobuf::DecodeError;

template <class T>
using RecordResult = tl::expected<T, RecordDecodeError>;

}  // namespace corvetail::core
