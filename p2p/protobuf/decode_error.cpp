/*
 * Builds one line from an error: each path entry as record.field and a colon, the description
 * last.
 */
#include "p2p/protobuf/decode_error.hpp"

namespace corvetail::p2p::protobuf {

std::string DecodeError::text() const {
  std::string out = "failed to decode Protobuf message: ";
  for (const auto& entry : path) {
    out += entry.record;
    out += '.';
    out += entry.field;
    out += ": ";
  }
  out += description;
  return out;
}

}  // namespace corvetail::p2p::protobuf
