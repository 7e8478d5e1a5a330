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

/// Serves one operation that passed the buckets, the owner check and the address binding.
class Keeping {
 public:
  Keeping(KeptRecords& records, const KeepingLimits& limits, std::uint64_t now, const std::string& source)
      : records_(records), limits_(limits), now_(now), source_(source) {}

  Result<Answer> operator()(const InboxPost& op) {
    auto count = records_.item_count(op.addr);
    if (!count) return tl::unexpected(count.error());
    if (*count >= limits_.items_per_inbox) return full();
    auto room = room_for(op.item.size());
    if (!room) return tl::unexpected(room.error());
    if (!*room) return full();
    auto last = records_.last_item_time(op.addr);
    if (!last) return tl::unexpected(last.error());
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
    auto deleted = records_.delete_item(op.addr, op.id);
    if (!deleted) return tl::unexpected(deleted.error());
    if (!*deleted) return not_found();
    change_ = KeptChange{KeptChange::Kind::ItemDeleted, op.addr, op.id};
    return status(200);
  }

  Result<Answer> operator()(const DeliveryPut& op) {
    auto replay = refuse_replay(op.auth);
    if (!replay) return tl::unexpected(replay.error());
    if (*replay) return **replay;
    auto old = records_.delivery(op.addr);
    if (!old) return tl::unexpected(old.error());
    auto room = room_for(op.record.size(), *old ? (*old)->size() : std::optional<std::size_t>());
    if (!room) return tl::unexpected(room.error());
    if (!*room) return full();
    if (auto put = records_.put_delivery(op.addr, op.record, now_, source_); !put) return tl::unexpected(put.error());
    if (auto noted = accept_time(op.auth); !noted) return tl::unexpected(noted.error());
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
    auto replay = refuse_replay(op.auth);
    if (!replay) return tl::unexpected(replay.error());
    if (*replay) return **replay;
    auto room = room_for(op.blob.size(), *kept ? (*kept)->blob.size() : std::optional<std::size_t>());
    if (!room) return tl::unexpected(room.error());
    if (!*room) return full();
    if (auto put = records_.put_slot(op.k, key_bytes(op.auth), op.blob, now_, source_); !put) {
      return tl::unexpected(put.error());
    }
    if (auto noted = accept_time(op.auth); !noted) return tl::unexpected(noted.error());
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
    auto replay = refuse_replay(op.auth);
    if (!replay) return tl::unexpected(replay.error());
    if (*replay) return **replay;
    if (auto deleted = records_.delete_slot(op.k); !deleted) return tl::unexpected(deleted.error());
    if (auto noted = accept_time(op.auth); !noted) return tl::unexpected(noted.error());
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
    auto room = room_for(op.blob.size(), *kept ? (*kept)->blob.size() : std::optional<std::size_t>());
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
  /// Whether a row of `added` bytes fits the budget once the row of `replaced` bytes, if any,
  /// is gone; room is made at the cost of the requester holding the most when that is fair.
  Result<bool> room_for(std::size_t added, std::optional<std::size_t> replaced = std::nullopt) {
    const auto cost = KeptRecords::row_cost(added);
    const auto freed = replaced ? KeptRecords::row_cost(*replaced) : 0;
    if (cost <= freed) return true;
    return records_.make_room(source_, cost - freed, limits_.max_bytes);
  }

  /// The refusal of a request signed no later than the key's last accepted one, if it is one.
  Result<std::optional<Answer>> refuse_replay(const OwnerAuth& auth) {
    auto last = records_.key_time(auth.pk);
    if (!last) return tl::unexpected(last.error());
    if (*last && auth.ts <= **last) return std::optional<Answer>(stale(**last));
    return std::optional<Answer>();
  }

  Result<void> accept_time(const OwnerAuth& auth) { return records_.note_key_time(auth.pk, auth.ts, now_); }

  KeptRecords& records_;
  const KeepingLimits& limits_;
  std::uint64_t now_;
  const std::string& source_;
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

bool StoreKeeper::knows_key(ByteView pk) {
  std::lock_guard lock(mutex_);
  const auto time = records_->key_time(pk);
  return time && time->has_value();
}

std::optional<std::uint64_t> StoreKeeper::entry_wait(const StoreOp& op, const std::string& target,
                                                    const std::string& requester, p2p::Instant now) {
  // A signed request passed the owner check: its bucket is named by the entry and the key, so
  // that another key signing for the same slot spends its own, never the owner's.
  if (const auto* auth = owner_auth(op)) return owners_.take(target + "/" + hex_encode(auth->pk), now);
  if (std::holds_alternative<InboxPost>(op)) {
    if (auto wait = posters_.take(requester, now)) return wait;
  }
  return open_keys_.take(target, now);
}

std::uint64_t StoreKeeper::expire_due(std::uint64_t now) {
  if (last_sweep_ && now < *last_sweep_ + kSweepEvery) return 0;
  last_sweep_ = now;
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
  if (!answered) {
    spdlog::warn("[INBOX] la base de datos falló: {}", answered.error().message);
    return {internal(), {}, 0};
  }
  return {std::move(*answered), keeping.change(), 0};
}

}  // namespace corvetail::core
