#pragma once
// One visitor built from several lambdas, for std::visit over the stack's event variants.
// The deduction guide is spelled out: clang 14 does not deduce aggregate templates by itself.

namespace corvetail {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace corvetail
