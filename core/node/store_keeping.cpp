#include "core/node/store_keeping.hpp"

#include <sodium.h>
#include <spdlog/spdlog.h>

#include <algorithm>

#include "core/node/key_address.hpp"
#include "core/node/store_server_gate.hpp"
#include "p2p/util/hex.hpp"
#include "p2p/util/overloaded.hpp"

namespace corvetail::core {

namespace {

using namespace store_wire;

/// Expired records are swept at most this often; between sweeps a record outlives its
/// lifetime by less than this.
constexpr std::uint64_t kSweepEvery = 60;  // seconds

Answer status(std::uint16_t code, std::string error = {}) {
  Answer answer;
  answer.status = code;
  answer.error = std::move(error);
  return answer;
}

Answer not_found() { return status(404, "not_found"); }
Answer forbidden() { return status(403, "forbidden"); }
Answer full() { return status(507, "full"); }
Answer internal() { return status(500, "internal"); }

Answer throttled(std::uint64_t wait) {
  Answer answer = status(429, "rate_limited");
  answer.retry_after = wait;
  return answer;
}

Answer stale(std::uint64_t last) {
  Answer answer = status(409, "stale_ts");
  answer.ts = last;
  return answer;
}

Answer with_blob(Bytes blob) {
  Answer answer = status(200);
  answer.blob = std::move(blob);
  return answer;
}

/// The inbox, slot or index entry an operation is about.
std::string_view target_of(const StoreOp& op) {
  return std::visit(
      [](const auto& o) -> std::string_view {
        if constexpr (requires { o.addr; }) {
          return o.addr;
        } else if constexpr (requires { o.k; }) {
          return o.k;
        } else {
          return {};
        }
      },
      op);
}

/// Operations on an inbox or an index entry: only the key whose address it is may make them.
bool bound_to_address(const StoreOp& op) {
  return std::holds_alternative<InboxList>(op) || std::holds_alternative<InboxDelete>(op) ||
         std::holds_alternative<DeliveryPut>(op) || std::holds_alternative<IndexPut>(op) ||
         std::holds_alternative<IndexGet>(op);
}

std::string new_item_id() {
  std::array<std::uint8_t, 16> bytes{};
  randombytes_buf(bytes.data(), bytes.size());
  return hex_encode(bytes);
}

Bytes key_bytes(const OwnerAuth& auth) { return Bytes(auth.pk.begin(), auth.pk.end()); }

/// Operations that free room or renew what an owner has: the disk's reserve is for them.
bool frees_or_renews(const StoreOp& op) {
  return std::holds_alternative<InboxDelete>(op) || std::holds_alternative<ContactDelete>(op) ||
         std::holds_alternative<DeliveryPut>(op) || std::holds_alternative<ContactPut>(op) ||
         std::holds_alternative<IndexPut>(op);
}

/// The budget of a write at `now`: requests signed more than the clock skew ago are refused
/// for their age alone.
Budget budget_at(const KeepingLimits& limits, std::uint64_t now) {
  return Budget{limits.max_bytes, now, now > limits.clock_skew_max ? now - limits.clock_skew_max : 0};
}

bool deletes(const StoreOp& op) {
  return std::holds_alternative<InboxDelete>(op) || std::holds_alternative<ContactDelete>(op);
}

/// Serves one operation that passed the buckets, the owner check and the address binding.
class Keeping {
 public:
  Keeping(KeptRecords& records, const KeepingLimits& limits, std::uint64_t now, const std::string& source)
      : records_(records), limits_(limits), now_(now), source_(source), budget_(budget_at(limits, now)) {}

  Result<Answer> operator()(const InboxPost& op) {
    // The inbox's own room first: a post it refuses must not have made the node's room at
    // the cost of others' items.
    auto shares = records_.inbox_takes(op.addr, source_);
    if (!shares) return tl::unexpected(shares.error());
    if (!shares->takes(limits_.items_per_inbox)) return full();
    auto last = records_.last_item_time(op.addr);
    if (!last) return tl::unexpected(last.error());
    auto room = room_for(RowKind::Item, op.item.size(), std::nullopt, !*last);
    if (!room) return tl::unexpected(room.error());
    if (!*room) return full();
    // Making the node's room only takes items away, so an inbox that was not full is not now.
    if (shares->total >= limits_.items_per_inbox) {
      auto inbox_room = records_.make_inbox_room(op.addr, source_, limits_.items_per_inbox, now_);
      if (!inbox_room) return tl::unexpected(inbox_room.error());
      if (!*inbox_room) return full();
    }
    Item item{new_item_id(), *last ? std::max(now_, **last + 1) : now_, op.item};
    if (auto added = records_.add_item(op.addr, item, now_, source_); !added) return tl::unexpected(added.error());
    Answer answer = status(201);
    answer.id = item.id;
    change_ = KeptChange{KeptChange::Kind::ItemPosted, op.addr, item.id};
    return answer;
  }

  Result<Answer> operator()(const InboxList& op) {
    auto items = records_.items_after(op.addr, op.after,
                                      std::min<std::uint32_t>(op.limit, static_cast<std::uint32_t>(kAnswerItemsMax)));
    if (!items) return tl::unexpected(items.error());
    Answer answer = status(200);
    answer.items = std::move(*items);
    return answer;
  }

  Result<Answer> operator()(const InboxDelete& op) {
    auto deleted = records_.delete_item(op.addr, op.id, now_);
    if (!deleted) return tl::unexpected(deleted.error());
    if (!*deleted) return not_found();
    change_ = KeptChange{KeptChange::Kind::ItemDeleted, op.addr, op.id};
    return status(200);
  }

  Result<Answer> operator()(const DeliveryPut& op) {
    auto last = records_.key_time(op.auth.pk);
    if (!last) return tl::unexpected(last.error());
    if (auto replay = refuse_replay(op.auth, *last)) return *replay;
    auto old = records_.delivery(op.addr);
    if (!old) return tl::unexpected(old.error());
    auto room =
        room_for(RowKind::Record, op.record.size(), *old ? (*old)->size() : std::optional<std::size_t>(), !*last);
    if (!room) return tl::unexpected(room.error());
    if (!*room) return full();
    if (auto put = signed_write(op.auth, [&] { return records_.put_delivery(op.addr, op.record, now_, source_); });
        !put) {
      return tl::unexpected(put.error());
    }
    change_ = KeptChange{KeptChange::Kind::DeliveryStored, op.addr, {}};
    return status(200);
  }

  Result<Answer> operator()(const Addressed& op) {
    auto record = records_.delivery(op.addr);
    if (!record) return tl::unexpected(record.error());
    return *record ? with_blob(std::move(**record)) : not_found();
  }

  Result<Answer> operator()(const ContactPut& op) {
    auto kept = records_.slot(op.k);
    if (!kept) return tl::unexpected(kept.error());
    if (*kept && (*kept)->owner != key_bytes(op.auth)) return forbidden();
    auto last = records_.key_time(op.auth.pk);
    if (!last) return tl::unexpected(last.error());
    if (auto replay = refuse_replay(op.auth, *last)) return *replay;
    auto room =
        room_for(RowKind::Record, op.blob.size(), *kept ? (*kept)->blob.size() : std::optional<std::size_t>(), !*last);
    if (!room) return tl::unexpected(room.error());
    if (!*room) return full();
    if (auto put =
            signed_write(op.auth, [&] { return records_.put_slot(op.k, key_bytes(op.auth), op.blob, now_, source_); });
        !put) {
      return tl::unexpected(put.error());
    }
    change_ = KeptChange{KeptChange::Kind::SlotStored, op.k, {}};
    return status(200);
  }

  Result<Answer> operator()(const Slot& op) {
    auto kept = records_.slot(op.k);
    if (!kept) return tl::unexpected(kept.error());
    return *kept ? with_blob(std::move((*kept)->blob)) : not_found();
  }

  Result<Answer> operator()(const ContactDelete& op) {
    auto kept = records_.slot(op.k);
    if (!kept) return tl::unexpected(kept.error());
    if (!*kept) return not_found();
    if ((*kept)->owner != key_bytes(op.auth)) return forbidden();
    auto last = records_.key_time(op.auth.pk);
    if (!last) return tl::unexpected(last.error());
    if (auto replay = refuse_replay(op.auth, *last)) return *replay;
    const auto deletion = [&]() -> Result<void> {
      if (auto deleted = records_.delete_slot(op.k); !deleted) return tl::unexpected(deleted.error());
      return {};
    };
    if (auto deleted = signed_write(op.auth, deletion); !deleted) return tl::unexpected(deleted.error());
    change_ = KeptChange{KeptChange::Kind::SlotDeleted, op.k, {}};
    return status(200);
  }

  Result<Answer> operator()(const IndexPut& op) {
    auto kept = records_.index(op.addr);
    if (!kept) return tl::unexpected(kept.error());
    if (*kept && op.version <= (*kept)->version) {
      if (op.version == (*kept)->version && op.blob == (*kept)->blob) return status(200);
      Answer conflict = status(409);
      conflict.version = (*kept)->version;
      return conflict;
    }
    auto room =
        room_for(RowKind::Record, op.blob.size(), *kept ? (*kept)->blob.size() : std::optional<std::size_t>(), false);
    if (!room) return tl::unexpected(room.error());
    if (!*room) return full();
    if (auto put = records_.put_index(op.addr, op.version, op.blob, now_, source_); !put) {
      return tl::unexpected(put.error());
    }
    change_ = KeptChange{KeptChange::Kind::IndexStored, op.addr, std::to_string(op.version)};
    return status(200);
  }

  Result<Answer> operator()(const IndexGet& op) {
    auto kept = records_.index(op.addr);
    if (!kept) return tl::unexpected(kept.error());
    if (!*kept) return not_found();
    Answer answer = with_blob(std::move((*kept)->blob));
    answer.version = (*kept)->version;
    return answer;
  }

  template <class Other>
  Result<Answer> operator()(const Other&) {
    return internal();  // the operations without an answer never come here
  }

  std::optional<KeptChange> change() { return std::move(change_); }

 private:
  /// Whether a row of `added` bytes, and a new bookkeeping row when `bookkeeping`, fit the
  /// budget once the row of `replaced` bytes, if any, is gone; room is made as the budget's
  /// rules say. Short of disk, only a row that replaces one does.
  Result<bool> room_for(RowKind kind, std::size_t added, std::optional<std::size_t> replaced, bool bookkeeping) {
    if (records_.short_of_disk() && !replaced) return false;
    const auto cost = KeptRecords::row_cost(added) + (bookkeeping ? kBookkeepingCost : 0);
    const auto freed = replaced ? KeptRecords::row_cost(*replaced) : 0;
    if (cost <= freed) return true;
    return records_.make_room(source_, cost - freed, kind, budget_);
  }

  /// The refusal of a request signed no later than the key's last accepted one, if it is one.
  static std::optional<Answer> refuse_replay(const OwnerAuth& auth, std::optional<std::uint64_t> last) {
    if (last && auth.ts <= *last) return stale(*last);
    return std::nullopt;
  }

  /// `write`, and the key's signing time accepted with it, in one transaction.
  template <class Write>
  Result<void> signed_write(const OwnerAuth& auth, Write write) {
    return records_.atomically([&]() -> Result<void> {
      if (auto written = write(); !written) return written;
      return records_.note_key_time(auth.pk, auth.ts, now_, source_);
    });
  }

  KeptRecords& records_;
  const KeepingLimits& limits_;
  std::uint64_t now_;
  const std::string& source_;
  Budget budget_;
  std::optional<KeptChange> change_;
};

}  // namespace

std::string_view kept_change_name(KeptChange::Kind kind) {
  switch (kind) {
    case KeptChange::Kind::ItemPosted: return "item posted";
    case KeptChange::Kind::ItemDeleted: return "item deleted";
    case KeptChange::Kind::DeliveryStored: return "delivery record stored";
    case KeptChange::Kind::SlotStored: return "contact slot stored";
    case KeptChange::Kind::SlotDeleted: return "contact slot deleted";
    case KeptChange::Kind::IndexStored: return "index stored";
  }
  return "changed";
}

StoreKeeper::StoreKeeper(std::unique_ptr<KeptRecords> records, KeepingLimits limits)
    : records_(std::move(records)),
      limits_(limits),
      requesters_(limits.per_requester),
      owners_(limits.per_owner),
      open_keys_(limits.per_open_key),
      posters_(limits.posts_per_requester) {}

Served StoreKeeper::serve(const StoreOp& op, const std::string& requester, ServeTime now) {
  std::lock_guard lock(mutex_);
  const std::uint64_t expired = expire_due(now.unix_seconds);
  Served served = answer(op, requester, now);
  served.expired = expired;
  return served;
}

std::optional<std::uint64_t> StoreKeeper::push_wait(const std::string& requester, p2p::Instant now) {
  std::lock_guard lock(mutex_);
  if (auto wait = requesters_.take(requester, now)) return wait;
  return posters_.take(requester, now);
}

bool StoreKeeper::knows_key(const std::array<std::uint8_t, 32>& pk) {
  std::lock_guard lock(mutex_);
  const auto known = records_->knows_key(pk, sha256_base64_of_key(pk));
  return known && *known;
}

std::optional<std::uint64_t> StoreKeeper::entry_wait(const StoreOp& op, const std::string& target,
                                                    const std::string& requester, p2p::Instant now) {
  // A signed request passed the owner check: its bucket is named by the entry and the key, so
  // that another key signing for the same slot spends its own, never the owner's. An unsigned
  // one's by the entry and the requester: others flooding the entry leave its share alone.
  if (const auto* auth = owner_auth(op)) return owners_.take(target + "/" + hex_encode(auth->pk), now);
  if (std::holds_alternative<InboxPost>(op)) {
    if (auto wait = posters_.take(requester, now)) return wait;
  }
  return open_keys_.take(target + "/" + requester, now);
}

std::uint64_t StoreKeeper::expire_due(std::uint64_t now) {
  if (last_sweep_ && now < *last_sweep_ + kSweepEvery) return 0;
  last_sweep_ = now;
  if (auto dropped = records_->drop_spent_bookkeeping(budget_at(limits_, now)); !dropped) {
    spdlog::warn("[INBOX] no se pudieron borrar las marcas que ya no sirven: {}", dropped.error().message);
  }
  if (records_->short_of_disk()) records_->restore_reserve();
  if (now < limits_.lifetime) return 0;
  auto removed = records_->expire(now - limits_.lifetime + 1);
  if (!removed) {
    spdlog::warn("[INBOX] no se pudieron borrar los registros caducados: {}", removed.error().message);
    return 0;
  }
  return *removed;
}

Served StoreKeeper::answer(const StoreOp& op, const std::string& requester, ServeTime now) {
  if (std::holds_alternative<UnknownOp>(op)) return {Refused::because(RefuseReason::UnknownOperation), {}, 0};
  if (std::holds_alternative<Hello>(op)) return {HelloReply{true, false}, {}, 0};
  if (std::holds_alternative<Push>(op)) return {Pushed{PushOutcome::NotArchived, "este nodo no archiva"}, {}, 0};

  // The requester's bucket comes before the signature is verified, which costs more.
  if (auto wait = requesters_.take(requester, now.monotonic)) return {throttled(*wait), {}, 0};
  if (auto refusal = owner_refusal(op, now.unix_seconds, limits_.clock_skew_max)) return {std::move(*refusal), {}, 0};
  const std::string target(target_of(op));
  if (bound_to_address(op) && sha256_base64_of_key(owner_auth(op)->pk) != target) return {forbidden(), {}, 0};
  if (auto wait = entry_wait(op, target, requester, now.monotonic)) return {throttled(*wait), {}, 0};

  Keeping keeping(*records_, limits_, now.unix_seconds, requester);
  auto answered = std::visit(keeping, op);
  auto change = keeping.change();
  if (!answered && KeptRecords::disk_full(answered.error()) && frees_or_renews(op)) {
    // The owner frees room or renews what it has: the reserve is for that. Once it is used,
    // nothing new fits, so the second try writes only what the first one meant to free or renew.
    spdlog::warn("[INBOX] el disco está lleno: se usa la reserva");
    if (auto used = records_->use_reserve(); !used) {
      spdlog::warn("[INBOX] no se pudo copiar el registro a la base de datos: {}", used.error().message);
    }
    Keeping again(*records_, limits_, now.unix_seconds, requester);
    answered = std::visit(again, op);
    change = again.change();
  }
  if (!answered) {
    if (KeptRecords::disk_full(answered.error())) {
      spdlog::warn("[INBOX] el disco está lleno");
      return {full(), {}, 0};
    }
    spdlog::warn("[INBOX] la base de datos falló: {}", answered.error().message);
    return {internal(), {}, 0};
  }
  if (const auto* auth = owner_auth(op); auth != nullptr && answered->status < 300) {
    if (auto noted = records_->note_return(auth->pk, sha256_base64_of_key(auth->pk), now.unix_seconds,
                                           limits_.known_after);
        !noted) {
      spdlog::debug("[INBOX] the return of a key is noted at its next request: {}", noted.error().message);
    }
  }
  // Room a deletion gave back may let the reserve be made again; tried at most once a second.
  if (deletes(op) && records_->short_of_disk() && last_reserve_attempt_ != now.unix_seconds) {
    last_reserve_attempt_ = now.unix_seconds;
    records_->restore_reserve();
  }
  return {std::move(*answered), std::move(change), 0};
}

}  // namespace corvetail::core
