#pragma once
// The plan a history backfill run follows when a group is entered, and what entering decided.
//
// `LetheSyncPlan` says where the run starts and whom it trusts. Its variant number (the order
// below, with `Exact` taking 0..3 after its base) is the number the run reads:
//   0-3 Exact { base, after }   a sibling that speaks reconciliation compares first
//   4   Fresh                   nothing to resume from
//   5   Resume { floor }        an earlier fill reached `floor`
//   6   Preview { anchor }      a private chat's first window (not chosen on entering)
//   7   Delta { after }         a sibling is known and no cut is stored
//   8   Retake { cut }          a sibling is known and its cut is stored
// `LetheSyncMode` is the outcome of entering: a run started with its plan, a run already going,
// or no run and the Nerve nodes asked for what follows `after_ts`.
//
// The debug texts are what log lines show: the variant name, a carried value in parentheses,
// named fields as "Name { field: value, other: value }".
#include <cstdint>
#include <string>
#include <variant>

#include "core/history/backfill_registry.hpp"
#include "core/history/backfill_run.hpp"

namespace corvetail::app {

namespace sync_base {
struct Delta {
  bool operator==(const Delta&) const = default;
};
struct Cut {
  std::int64_t cut = 0;
  bool operator==(const Cut&) const = default;
};
struct Fill {
  std::int64_t floor = 0;
  bool operator==(const Fill&) const = default;
};
struct Preview {
  bool operator==(const Preview&) const = default;
};
}  // namespace sync_base

/// The base of an `Exact` plan, in its numbering order.
using LetheSyncBase = std::variant<sync_base::Delta, sync_base::Cut, sync_base::Fill, sync_base::Preview>;

namespace sync_plan {
struct Exact {
  LetheSyncBase base;
  std::int64_t after = 0;  // the group's newest local message time
  bool operator==(const Exact&) const = default;
};
struct Fresh {
  bool operator==(const Fresh&) const = default;
};
struct Resume {
  std::int64_t floor = 0;
  bool operator==(const Resume&) const = default;
};
struct Preview {
  std::int64_t anchor = 0;
  bool operator==(const Preview&) const = default;
};
struct Delta {
  std::int64_t after = 0;
  bool operator==(const Delta&) const = default;
};
struct Retake {
  std::int64_t cut = 0;
  bool operator==(const Retake&) const = default;
};
}  // namespace sync_plan

using LetheSyncPlan =
    std::variant<sync_plan::Exact, sync_plan::Fresh, sync_plan::Resume, sync_plan::Preview, sync_plan::Delta,
                 sync_plan::Retake>;

namespace sync_mode {
struct Fill {
  LetheSyncPlan plan;
  bool operator==(const Fill&) const = default;
};
struct FillRunning {
  bool operator==(const FillRunning&) const = default;
};
struct Delta {
  std::int64_t after_ts = 0;
  bool operator==(const Delta&) const = default;
};
}  // namespace sync_mode

using LetheSyncMode = std::variant<sync_mode::Fill, sync_mode::FillRunning, sync_mode::Delta>;

/// 0..8 as in the table above.
std::uint8_t plan_variant_number(const LetheSyncPlan& plan);

/// Why a run of this plan runs: an `Exact` plan is the opening of a group screen whose follow-up
/// is its base (its cut or floor as `at`, `after` as `since`); the others name their reason.
core::BackfillReason backfill_reason_of(const LetheSyncPlan& plan);

/// How the registry holds a run of this plan: a run that compares with a sibling before filling
/// is an open, a preview a preview, every other one a fill.
core::RunKind plan_run_kind(const LetheSyncPlan& plan);

std::string debug_text(const LetheSyncPlan& plan);
std::string debug_text(const LetheSyncMode& mode);

}  // namespace corvetail::app
