/*
 * Turns the storage, downloads and health records into the JSON objects the page reads. Each
 * write_value overload writes one whole object, and nested values go through the same writer, so
 * its calls must stay balanced and in order. The replica status is worked out during writing and
 * is not read from the record.
 */
#include "app/commands/media/media_command_records.hpp"

#include <algorithm>
#include <chrono>

namespace corvetail::app {
namespace {

// The age is clamped at zero before the cast to unsigned: -5 ms would otherwise come out as
// 18446744073709551611.
void write_cleaning(JsonWriter& writer, const StorageCleaning::Seen& seen) {
  const auto age = std::chrono::duration_cast<std::chrono::milliseconds>(seen.age).count();
  writer.begin_object();
  writer.member("report", seen.progress);
  writer.member("age_ms", static_cast<std::uint64_t>(std::max<std::int64_t>(age, 0)));
  writer.end_object();
}

}  // namespace

// The tests run upwards, each relying on the ones before it: 0 is critical, 1 and 2 risk, 3 and 4
// ok, 5 or more healthy. The views point at string literals, so they stay valid.
std::pair<std::string_view, std::string_view> health_status(std::uint64_t replicas) {
  if (replicas == 0) return {"critical", "#ef4444"};
  if (replicas <= 2) return {"risk", "#f97316"};
  if (replicas <= 4) return {"ok", "#eab308"};
  return {"healthy", "#22c55e"};
}

void write_value(JsonWriter& writer, const StorageBreakdown& breakdown) {
  writer.begin_object();
  writer.member("total_bytes", breakdown.total_bytes);
  writer.member("total_files", breakdown.total_files);
  // Taken from the list itself, so the count always agrees with the groups written next.
  writer.member("total_groups", static_cast<std::uint64_t>(breakdown.groups.size()));
  writer.member("groups", breakdown.groups);
  writer.member("kept_own_files", breakdown.kept_own_files);
  writer.member("kept_own_bytes", breakdown.kept_own_bytes);
  writer.member("kept_own", breakdown.kept_own);
  writer.member("other_files", breakdown.other_files);
  writer.member("other_bytes", breakdown.other_bytes);
  writer.member("offer", breakdown.offer);
  // The key is written in both cases, so a reader finds null, not a missing member, when there is
  // no clean-up to show.
  writer.key("cleaning");
  if (breakdown.cleaning) {
    write_cleaning(writer, *breakdown.cleaning);
  } else {
    writer.null();
  }
  writer.end_object();
}

void write_value(JsonWriter& writer, const DownloadsOverview& overview) {
  writer.begin_object();
  writer.member("active", overview.active);
  writer.member("express_queued", overview.express_queued);
  writer.member("background_queued", overview.background_queued);
  writer.member("partials", overview.partials);
  writer.member("prefetch_enabled", overview.prefetch_enabled);
  writer.end_object();
}

void write_value(JsonWriter& writer, const MediaHealthFigures& health) {
  // Only the replica count decides the status; `includes_self` is passed on without changing it.
  const auto [status, colour] = health_status(health.replicas);
  writer.begin_object();
  writer.member("replicas", health.replicas);
  writer.member("includes_self", health.includes_self);
  writer.member("status", status);
  writer.member("status_color", colour);
  writer.member("nerve_count", health.nerve_count);
  writer.end_object();
}

}  // namespace corvetail::app
