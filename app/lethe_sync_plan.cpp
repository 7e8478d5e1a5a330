/*
 * Gives a sync plan three readings: a small number, the kind of run it counts as, and a text form
 * with its fields. The texts nest, a mode's holding its plan's and an exact plan's holding its
 * base's. Nothing here keeps state.
 */
#include "app/lethe_sync_plan.hpp"

#include <fmt/format.h>

#include "p2p/util/overloaded.hpp"

namespace corvetail::app {
namespace {

// Doubled braces print as single ones: a cut of 7 reads "Cut { cut: 7 }".
std::string debug_text(const LetheSyncBase& base) {
  return std::visit(Overloaded{
                        [](const sync_base::Delta&) { return std::string("Delta"); },
                        [](const sync_base::Cut& cut) { return fmt::format("Cut {{ cut: {} }}", cut.cut); },
                        [](const sync_base::Fill& fill) { return fmt::format("Fill {{ floor: {} }}", fill.floor); },
                        [](const sync_base::Preview&) { return std::string("Preview"); },
                    },
                    base);
}

}  // namespace

std::uint8_t plan_variant_number(const LetheSyncPlan& plan) {
  // An exact plan is numbered by its base alone, 0 to 3 for the four bases. The other plans are
  // shifted by 3, so index 1 gives 4, just past the last base. Reordering either variant changes
  // the numbers.
  if (const auto* exact = std::get_if<sync_plan::Exact>(&plan)) return static_cast<std::uint8_t>(exact->base.index());
  return static_cast<std::uint8_t>(plan.index() + 3);
}

// An exact plan opens whatever its base, even a preview base. Fresh, Resume and Retake reach the
// last return, as would any plan added later without a test of its own.
core::RunKind plan_run_kind(const LetheSyncPlan& plan) {
  if (std::holds_alternative<sync_plan::Exact>(plan) || std::holds_alternative<sync_plan::Delta>(plan)) {
    return core::RunKind::Open;
  }
  if (std::holds_alternative<sync_plan::Preview>(plan)) return core::RunKind::Preview;
  return core::RunKind::Fill;
}

// The visitor names each alternative, so a new one fails to compile until it has a text.
std::string debug_text(const LetheSyncPlan& plan) {
  return std::visit(
      Overloaded{
          [](const sync_plan::Exact& exact) {
            return fmt::format("Exact {{ after: {}, base: {} }}", exact.after, debug_text(exact.base));
          },
          [](const sync_plan::Fresh&) { return std::string("Fresh"); },
          [](const sync_plan::Resume& resume) { return fmt::format("Resume {{ floor: {} }}", resume.floor); },
          [](const sync_plan::Preview& preview) { return fmt::format("Preview {{ anchor: {} }}", preview.anchor); },
          [](const sync_plan::Delta& delta) { return fmt::format("Delta {{ after: {} }}", delta.after); },
          [](const sync_plan::Retake& retake) { return fmt::format("Retake {{ cut: {} }}", retake.cut); },
      },
      plan);
}

// A fill wraps its plan's text in round brackets, as in "Fill(Resume { floor: 3 })".
std::string debug_text(const LetheSyncMode& mode) {
  return std::visit(Overloaded{
                        [](const sync_mode::Fill& fill) { return fmt::format("Fill({})", debug_text(fill.plan)); },
                        [](const sync_mode::FillRunning&) { return std::string("FillRunning"); },
                        [](const sync_mode::Delta& delta) {
                          return fmt::format("Delta {{ after_ts: {} }}", delta.after_ts);
                        },
                    },
                    mode);
}

}  // namespace corvetail::app
