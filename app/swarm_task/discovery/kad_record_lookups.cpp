/*
 * Keeps a one-shot sender for each Kademlia query id from the start of a record lookup until the
 * event that answers it, then turns the found value into a group or nothing. `start` files the
 * sender and gives the receiving half to the requester; `on_event` takes the sender out again,
 * opens the record through `group_of_record` and sends the result. The store is read only when the
 * record's key names a group and the value passes the check for that group's card.
 */
#include "app/swarm_task/discovery/kad_record_lookups.hpp"

#include <spdlog/spdlog.h>

#include "app/program/log_text.hpp"
#include "core/crypto/group_key_text.hpp"
#include "core/node/sealed_group_card.hpp"
#include "core/store/group_keys.hpp"

namespace corvetail::app::swarm_task {
namespace {

constexpr std::string_view kCardKeyPrefix = "grp:";

std::optional<core::GroupKeyBytes> stored_group_key(core::SqliteStore* store, const std::string& group_id) {
  if (store == nullptr) return std::nullopt;
  auto key = core::get_group_key(*store, group_id);
  // Two layers must both hold a value before `key_hex` can be read; either one being empty means
  // no key.
  if (!key || !*key) return std::nullopt;
  return core::parse_group_key((*key)->key_hex);
}

}  // namespace

std::optional<core::Group> group_of_record(const p2p::kad::Record& record, core::SqliteStore* store) {
  const std::string key(record.key.begin(), record.key.end());
  std::optional<core::GroupKeyBytes> group_key;
  if (key.starts_with(kCardKeyPrefix)) {
    const auto group_id = key.substr(kCardKeyPrefix.size());
    // A record under "grp:abc" is checked against group id "abc". A record that fails either test
    // is still decoded below, but without a group key.
    if (core::is_group_card_record(group_id, record.value)) group_key = stored_group_key(store, group_id);
  }
  auto opened = core::decode_and_open_group_card(record.value, group_key);
  if (!opened) {
    spdlog::warn("[DHT] Failed to decode group from record");
    return std::nullopt;
  }
  if (auto* group = std::get_if<core::Group>(&*opened)) {
    spdlog::info("[DHT] Ficha sellada abierta: {}", truncate_utf8(group->id, 8));
    return std::move(*group);
  }
  // The value was decoded but did not yield a group, so the caller gets nothing, just as for an
  // undecodable record.
  spdlog::info("[DHT] Ficha sellada SIN clave local — ilegible (se necesita invitación)");
  return std::nullopt;
}

void KadRecordLookups::start(p2p::kad::Behaviour& kademlia, command::KadQuery query) {
  auto [outcome, lookup] = p2p::oneshot<std::optional<core::Group>>();
  waiting_.emplace(kademlia.get_record(std::move(query.key)), std::move(outcome));
  // A requester that is gone leaves the lookup running; its outcome is then dropped.
  (void)query.reply.send(std::move(lookup));
}

bool KadRecordLookups::on_event(const p2p::kad::KadEvent& event, core::SqliteStore* store) {
  const auto* progressed = std::get_if<p2p::kad::kad_event::OutboundQueryProgressed>(&event);
  if (progressed == nullptr) return false;
  const auto* lookup = std::get_if<p2p::kad::outcome::GetRecord>(&progressed->result);
  auto found = waiting_.find(progressed->id);
  // Returning false before anything is changed leaves a waiting lookup in place and lets the
  // caller offer the event elsewhere.
  if (lookup == nullptr || found == waiting_.end()) return false;
  // The sender is moved out first because the erase destroys its entry. With the entry gone, later
  // events of the same query are no longer claimed here, so a lookup is answered by its first
  // result alone.
  auto answer = std::move(found->second);
  waiting_.erase(found);
  std::optional<core::Group> group;
  if (const auto* record = std::get_if<p2p::kad::FoundRecord>(&lookup->result)) {
    const std::string key(record->record.record.key.begin(), record->record.record.key.end());
    spdlog::info("[DHT] GetRecord found: {}", key);
    group = group_of_record(record->record.record, store);
  } else if (!std::holds_alternative<p2p::kad::FinishedWithNoAdditionalRecord>(lookup->result)) {
    spdlog::warn("[DHT] GetRecord failed: {}", std::holds_alternative<p2p::kad::GetRecordTimeout>(lookup->result)
                                                   ? "Timeout"
                                                   : "NotFound");
  }
  (void)answer.send(std::move(group));
  return true;
}

}  // namespace corvetail::app::swarm_task
