#include "app/network_queues/lethe_sync_plan.hpp"

#include <fmt/format.h>

#include "p2p/util/overloaded.hpp"

namespace corvetail::app {
namespace {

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
  if (const auto* exact = std::get_if<sync_plan::Exact>(&plan)) return static_cast<std::uint8_t>(exact->base.index());
  return static_cast<std::uint8_t>(plan.index() + 3);
}

core::BackfillReason backfill_reason_of(const LetheSyncPlan& plan) {
  namespace reason = core::backfill_reason;
  return std::visit(
      Overloaded{
          [](const sync_plan::Exact& exact) -> core::BackfillReason {
            const auto at = std::visit(Overloaded{[](const sync_base::Cut& cut) { return cut.cut; },
                                                  [](const sync_base::Fill& fill) { return fill.floor; },
                                                  [](const auto&) { return std::int64_t{0}; }},
                                       exact.base);
            return reason::EnterGroup{static_cast<std::uint8_t>(exact.base.index()), at, exact.after};
          },
          [](const sync_plan::Fresh&) -> core::BackfillReason { return reason::FillFromScratch{}; },
          [](const sync_plan::Resume& resume) -> core::BackfillReason { return reason::FillResumed{resume.floor}; },
          [](const sync_plan::Preview& preview) -> core::BackfillReason { return reason::Preview{preview.anchor}; },
          [](const sync_plan::Delta& delta) -> core::BackfillReason { return reason::DeltaWithSibling{delta.after}; },
          [](const sync_plan::Retake& retake) -> core::BackfillReason { return reason::ResumeSiblingCut{retake.cut}; },
      },
      plan);
}

core::RunKind plan_run_kind(const LetheSyncPlan& plan) { return core::run_kind_of(backfill_reason_of(plan)); }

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
