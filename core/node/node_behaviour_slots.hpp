#pragma once
// Walking the member slots of NodeBehaviour in member order. For the node behaviour's own
// .cpp files only: every member type is instantiated here.
#include <cstddef>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

#include "core/node/node_behaviour.hpp"

namespace corvetail::core::node_slots {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class Slot>
bool present(const Slot& slot) {
  if constexpr (IsOptional<Slot>::value) {
    return slot.has_value();
  } else if constexpr (requires { slot.is_on(); }) {
    return slot.is_on();
  } else {
    return true;
  }
}

template <std::size_t I>
using Index = std::integral_constant<std::size_t, I>;

template <std::size_t I, class Members, class F>
bool visit_one(Members& members, F& f) {
  auto& slot = std::get<I>(members);
  if (!present(slot)) return true;
  return f(Index<I>{}, slot);
}

template <class Members, class F, std::size_t... I>
bool visit_present(Members& members, F& f, std::index_sequence<I...>) {
  return (visit_one<I>(members, f) && ...);
}

/// Calls f(Index<I>, slot) for each present member in member order while f returns true;
/// false when f stopped the walk. `Members` is NodeMembers, const or not.
template <class Members, class F>
bool for_each_present(Members& members, F&& f) {
  return visit_present(members, f, std::make_index_sequence<kNodeMemberCount>{});
}

}  // namespace corvetail::core::node_slots
