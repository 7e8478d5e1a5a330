#pragma once
// Saving the rows an own device sent when asked for them by id (a reconciliation fetch). The
// answer is decoded strictly: a broken answer stores nothing. Every row must match one item
// that was asked (same group, time and id); each matched row is admitted and stored with the
// guarded insert, and the report gives one outcome per asked item, in the order asked. When the
// group's key changed while rows that stayed closed were being stored, the group's closed rows
// are opened with the new key before the report goes out.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "core/store/messages_insert.hpp"
#include "core/store/sqlite/sqlite_store.hpp"
#include "core/sync/recon_save_report.hpp"
#include "p2p/core/timer.hpp"

namespace corvetail::core {

struct AskedItem {
  std::string id;
  std::int64_t time = 0;
  auto operator<=>(const AskedItem&) const = default;
};

struct ByIdAnswer {
  std::string group_id;
  std::vector<AskedItem> asked;
  Bytes rows;                      // the answer's rows, length-prefixed
  std::set<AskedItem> not_served;  // items the answering node said it does not hold
  p2p::PeerId responder;
  bool more = false;
  InsertOrigin relation = InsertOrigin::OtherPeer;
  p2p::Duration queued{};  // how long the answer waited for the saver, for the summary line
};

/// The report, or the decoder's text when the answer is broken (nothing stored then).
tl::expected<ReconSaveReport, std::string> save_rows_by_id(SqliteStore& store, const ByIdAnswer& answer);

}  // namespace corvetail::core
