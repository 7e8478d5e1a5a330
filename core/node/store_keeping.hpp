#pragma once
// The keeping service of an inbox node: what it does with each store operation, whichever
// carrier brought it (the store protocol, or HTTP through the same request forms). Its rules,
// in the order they run for an operation that carries an answer:
//
//   1. Each requester (an address or a peer) has a token bucket: empty, 429 with retry-after.
//   2. Owner operations: a signing time more than 300 s off the node's clock is 401
//      "stale_timestamp", a signature that does not hold over the request form 401
//      "bad_signature".
//   3. Inboxes and index entries belong to the key whose address (SHA-256, base64) they are; a
//      contact slot to its first writer until it is deleted. Anyone else: 403 "forbidden".
//   4. Requests signed by an entry's owner draw on a bucket of that entry and key, which no one
//      else can spend: a flood of posts into an inbox leaves its owner's reads and deletions
//      alone. Unsigned requests draw on a bucket of their entry and requester, and posts on
//      one more of their requester's: each source has its share of an entry, so that a
//      stranger's post gets into an inbox others flood. Empty: 429.
//   5. Delivery records and slot writes and deletions are replays unless signed later than the
//      key's last accepted time: 409 "stale_ts" with that time as "ts".
//   6. An index entry moves only to a higher version (the same version with the same bytes is
//      accepted again); otherwise 409 with the version kept.
//   7. An inbox holds at most 2,000 items, and a post into a full one pushes out the oldest item
//      of the requester holding the most there while it holds more than the poster would; a
//      post the inbox cannot take is refused before anything is pushed out. The node holds at
//      most its byte budget, which counts every row (kept_records.hpp): a write that does not
//      fit pushes out items only; a record past its requester's 32nd of the budget is refused,
//      and one past all records' half pushes out as few records as give it room, of keys the
//      node does not know or beyond their requester's share of known keys' records, of the
//      requester holding the most records, down to the writer's level and never below it. What
//      cannot be made room for is 507 "full", and nothing was pushed out for it. So a flood
//      from a few sources fills at most their share, whoever wrote little can still write, an
//      owner holding less than every flooding source keeps everything it was told is kept, and
//      an owner the node knows keeps what lies within its requester's share against any flood.
//   8. A key becomes one the node knows when it comes back: it signs a request the node accepts
//      `known_after` seconds or more after the first of its records still kept was kept. One
//      write, or a burst of them, makes no key known. Known keys' records are kept within a
//      quarter of the budget split equally among the requesters holding them, so keys planted
//      from a few addresses and brought back never fill the records' half.
//   9. Each item of an inbox gets its own time, the later of now and the previous item's time
//      plus one, so that an owner paging by time never skips an item nor stops at one.
//  10. Whatever was last written 30 days ago or more is gone.
//  11. A full disk is 507 "full". Deletions and an owner's renewed record then go through on the
//      disk's reserve (kept_records.hpp), and until it is made again nothing new is written.
// `Hello` says the node serves inboxes; `Push` is answered that nothing is archived here.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/node/kept_records.hpp"
#include "core/node/store_wire.hpp"
#include "core/node/token_buckets.hpp"
#include "p2p/core/timer.hpp"

namespace corvetail::core {

struct KeepingLimits {
  std::uint64_t clock_skew_max = 300;  // seconds
  std::uint64_t items_per_inbox = 2'000;
  std::uint64_t max_bytes = std::uint64_t{1} << 30;
  std::uint64_t lifetime = 30 * 86'400;  // seconds since the last write
  /// How long after its first record was kept a key must sign again to become one the node knows.
  std::uint64_t known_after = 600;  // seconds
  BucketRule per_requester{240, 40};
  /// Signed requests on one entry by one key: enough for an owner to clear a flood of junk
  /// from its inbox with a few deletions in flight.
  BucketRule per_owner{240, 40};
  /// Unsigned requests (posts, reads of records and slots) on one entry.
  BucketRule per_open_key{30, 3};
  /// Posts of one requester, whatever the inbox.
  BucketRule posts_per_requester{20, 1};
};

/// When a request is served: the node's clock in Unix seconds and the monotonic instant the
/// token buckets run on.
struct ServeTime {
  std::uint64_t unix_seconds = 0;
  p2p::Instant monotonic;
};

/// What one served request changed, for the node's log.
struct KeptChange {
  enum class Kind { ItemPosted, ItemDeleted, DeliveryStored, SlotStored, SlotDeleted, IndexStored };
  Kind kind;
  std::string key;     // the inbox address, slot key or index key
  std::string detail;  // the item id, or the index version
};

std::string_view kept_change_name(KeptChange::Kind kind);

struct Served {
  store_wire::StoreReply reply;
  std::optional<KeptChange> change;
  std::uint64_t expired = 0;  // records removed before the request was served
};

class StoreKeeper {
 public:
  StoreKeeper(std::unique_ptr<KeptRecords> records, KeepingLimits limits);

  /// Thread-safe: one request at a time.
  Served serve(const store_wire::StoreOp& op, const std::string& requester, ServeTime now);
  /// For a push that a node archives by itself: the wait the requester's buckets ask (its
  /// requests and its posts), if any, a token of each taken otherwise.
  std::optional<std::uint64_t> push_wait(const std::string& requester, p2p::Instant now);
  /// Whether `pk` is a key the node knows (rule 8).
  bool knows_key(const std::array<std::uint8_t, 32>& pk);

 private:
  Served answer(const store_wire::StoreOp& op, const std::string& requester, ServeTime now);
  std::uint64_t expire_due(std::uint64_t now);
  /// The wait the entry's buckets ask of a request that passed the owner check, if any.
  std::optional<std::uint64_t> entry_wait(const store_wire::StoreOp& op, const std::string& target,
                                          const std::string& requester, p2p::Instant now);

  std::mutex mutex_;
  std::unique_ptr<KeptRecords> records_;
  KeepingLimits limits_;
  TokenBuckets requesters_;
  TokenBuckets owners_;
  TokenBuckets open_keys_;
  TokenBuckets posters_;
  std::optional<std::uint64_t> last_sweep_;
  std::optional<std::uint64_t> last_reserve_attempt_;
};

}  // namespace corvetail::core
