#include "core/history/by_id_saver.hpp"

#include <spdlog/spdlog.h>

#include <map>
#include <optional>

#include "core/history/history_settings.hpp"
#include "core/history/page_saver.hpp"
#include "core/history/requester_class.hpp"
#include "core/messaging/private_row_admission.hpp"
#include "core/messaging/message_media_keys.hpp"
#include "core/messaging/pending_open.hpp"
#include "core/recon/recon_envelope.hpp"
#include "core/store/messages_forms.hpp"
#include "core/sync/history_log_summary.hpp"
#include "p2p/util/short_id.hpp"

namespace corvetail::core {
namespace {

using Code = CheckedInsert::Code;

bool matchable(const AskedItem& item) { return !item.id.empty() && item.id.size() <= 128 && item.time >= 0; }

ReconItemOutcome discarded(std::uint8_t reason) {
  return ReconItemOutcome{recon_outcome::discarded, static_cast<std::uint8_t>(refusal_is_forever(reason)), reason, 0};
}

ReconItemOutcome outcome_of_insert(const CheckedInsert& inserted) {
  switch (inserted.code) {
    case Code::Stored: return {recon_outcome::saved};
    case Code::KnownAbsent:
    case Code::GroupDeleted: return {recon_outcome::tombstoned};
    case Code::StoredIsNewer: return ReconItemOutcome{recon_outcome::newer_here, 0, 0, inserted.stored_timestamp};
    case Code::NotStored:
    case Code::KeptOtherTimestamp: return discarded(11);
    case Code::AlbumTooFarAhead: break;
  }
  return discarded(14);
}

// `closed_saved` is raised when a row is stored without its body opened.
ReconItemOutcome save_one(SqliteStore& store, const ChatMessage& row, InsertOrigin relation, bool& closed_saved) {
  auto admitted = admit_message_row(store, store.own_peer_id().value_or(Bytes{}), row, relation);
  if (!admitted) return discarded(static_cast<std::uint8_t>(admitted.error()));
  auto inserted = insert_message_checked(store, *admitted, relation);
  if (!inserted) {
    spdlog::warn("[RECON] {}: no se pudo guardar «{}» ({}): pasajero", first_chars(row.group_id), message_chars(row.id),
                 inserted.error().message);
    return discarded(13);
  }
  if (inserted->code == Code::Stored && is_sealed_unopened(*admitted)) closed_saved = true;
  if (inserted->code == Code::Stored) save_message_media_keys(store, *admitted);
  return outcome_of_insert(*inserted);
}

// Rows stored closed while the group's key changed were admitted against the old key: open them
// with the new one now rather than wait for the next key event.
void reopen_if_key_changed(SqliteStore& store, const std::string& group_id,
                           const std::optional<GroupKeyBytes>& key_before) {
  auto key_now = stored_group_key(store, group_id);
  if (!key_now || key_now == key_before) return;
  spdlog::info("[SYNC-KEY] la clave de {} cambió mientras se guardaba lo pedido: se reabre lo cerrado",
               first_chars(group_id));
  (void)open_pending_group_messages(store, group_id, *key_now, media_key_saver(store));
}

}  // namespace

tl::expected<ReconSaveReport, std::string> save_rows_by_id(SqliteStore& store, const ByIdAnswer& answer) {
  auto rows = recon::decode_rows(answer.rows, answer.asked.size());
  if (!rows) {
    // The decoder's own words ("filas: entrada cortada"), which the asker shows as what broke.
    const auto text = rows.error().text.empty() ? rows.error().display() : rows.error().text;
    spdlog::warn("[RECON] {}: lo pedido a {} llegó roto ({}; {} B a {} elementos): no se guarda nada",
                 first_chars(answer.group_id), peer_short(answer.responder), text, answer.rows.size(),
                 answer.asked.size());
    return tl::unexpected(text);
  }
  // Each valid (time, id) asked gets one slot; an item asked twice shares the first one.
  std::map<AskedItem, std::size_t> slot_of;
  for (const auto& item : answer.asked) {
    if (matchable(item)) slot_of.emplace(item, slot_of.size());
  }
  std::vector<std::optional<ReconItemOutcome>> slots(slot_of.size());
  const auto key_before =
      answer.group_id.empty() ? std::nullopt : stored_group_key(store, answer.group_id);
  bool closed_saved = false;
  const auto started = std::chrono::steady_clock::now();
  ReconSaveReport report{answer.group_id, {}, answer.responder, 0, answer.more};
  for (const auto& row : *rows) {
    auto slot = slot_of.find(AskedItem{row.id, row.timestamp});
    if (row.group_id != answer.group_id || slot == slot_of.end() || slots[slot->second]) {
      ++report.unrequested;
      continue;
    }
    slots[slot->second] = save_one(store, row, answer.relation, closed_saved);
  }
  const auto took = std::chrono::steady_clock::now() - started;
  if (closed_saved && !answer.group_id.empty()) reopen_if_key_changed(store, answer.group_id, key_before);
  for (const auto& item : answer.asked) {
    auto slot = matchable(item) ? slot_of.find(item) : slot_of.end();
    if (slot != slot_of.end() && slots[slot->second]) {
      report.items.push_back(*slots[slot->second]);
    } else {
      report.items.push_back({answer.not_served.contains(item) ? recon_outcome::not_served : recon_outcome::not_arrived});
    }
  }
  spdlog::info("{}", format_recon_summary(report, took, answer.queued));
  return report;
}

}  // namespace corvetail::core
