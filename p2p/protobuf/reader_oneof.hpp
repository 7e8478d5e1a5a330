#pragma once
// Reading a oneof into a std::variant: a field of one alternative merges into that
// alternative when it is already there, and replaces any other one, as the last field of a
// oneof on the wire wins.
//
//   case 10: return f.message("reconcile", "Reconcile", oneof<Reconcile>(request.op), reconcile_field);
#include <variant>

namespace corvetail::p2p::protobuf {

/// The alternative `T` of a oneof: the one already there, or a fresh one replacing another.
template <class T, class Variant>
T& oneof(Variant& value) {
  if (!std::holds_alternative<T>(value)) value.template emplace<T>();
  return std::get<T>(value);
}

}  // namespace corvetail::p2p::protobuf
