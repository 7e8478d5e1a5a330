#pragma once
// The failure of every protocol-buffer decoder: a description plus the path of
// (record, field) pairs that were being read, innermost first.
#include <string>
#include <tl/expected.hpp>
#include <vector>

namespace corvetail::p2p::protobuf {

struct PathEntry {
  std::string record;
  std::string field;
  bool operator==(const PathEntry&) const = default;
};

struct DecodeError {
  std::string description;
  std::vector<PathEntry> path;

  /// "failed to decode Protobuf message: Outer.field: Inner.field: description"
  std::string text() const;
  bool operator==(const DecodeError&) const = default;
};

using Status = tl::expected<void, DecodeError>;

template <class T>
using Decoded = tl::expected<T, DecodeError>;

}  // namespace corvetail::p2p::protobuf
