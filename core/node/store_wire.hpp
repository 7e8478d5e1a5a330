#pragma once
// The store protocol's records and the checked values they become. One `Request` carries one
// operation (oneof fields 10 to 21) and one `Response` one outcome (fields 10 to 13); both
// follow proto3 with fields in number order, and the `optional` fields of `Answer` are
// written whenever present, even when they hold the default.
//
// The same limits run when an envelope is read and before one is written, so nothing outside
// them crosses the wire either way. Every failure is a short Spanish phrase; the stream codec
// reports it as "sobre del almacén mal formado: {}".
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "p2p/util/bytes.hpp"
#include "p2p/util/result.hpp"

namespace corvetail::core::store_wire {

inline constexpr std::uint64_t kSigningTimeLimit = 1'000'000'000'000;

// The largest content of each operation; an empty one is refused as well.
inline constexpr std::size_t kInboxItemMax = 16'384;
inline constexpr std::size_t kRecordMax = 4'096;  // a delivery record or a contact slot
inline constexpr std::size_t kIndexBlobMax = 1'048'576;
inline constexpr std::size_t kPushEnvelopeMax = 2'097'152;
/// The most items one answer carries.
inline constexpr std::size_t kAnswerItemsMax = 100;

/// Owner credentials as carried on the wire: any sizes.
struct Auth {
  Bytes pk;
  std::uint64_t ts = 0;
  Bytes sig;
  bool operator==(const Auth&) const = default;
};

/// Owner credentials once checked: a 32-byte Ed25519 key, a signing time below 10^12 and a
/// 64-byte signature. Whether the signature holds is the serving node's check.
struct OwnerAuth {
  std::array<std::uint8_t, 32> pk{};
  std::uint64_t ts = 0;
  std::array<std::uint8_t, 64> sig{};
  bool operator==(const OwnerAuth&) const = default;
};

struct Hello {
  bool operator==(const Hello&) const = default;
};
struct InboxPost {
  std::string addr;
  Bytes item;
  bool operator==(const InboxPost&) const = default;
};
struct InboxList {
  std::string addr;
  std::uint64_t after = 0;
  std::uint32_t limit = 0;
  OwnerAuth auth;
  bool operator==(const InboxList&) const = default;
};
struct InboxDelete {
  std::string addr;
  std::string id;
  OwnerAuth auth;
  bool operator==(const InboxDelete&) const = default;
};
struct DeliveryPut {
  std::string addr;
  Bytes record;
  OwnerAuth auth;
  bool operator==(const DeliveryPut&) const = default;
};
struct Addressed {
  std::string addr;
  bool operator==(const Addressed&) const = default;
};
struct ContactPut {
  std::string k;
  Bytes blob;
  OwnerAuth auth;
  bool operator==(const ContactPut&) const = default;
};
struct Slot {
  std::string k;
  bool operator==(const Slot&) const = default;
};
struct ContactDelete {
  std::string k;
  OwnerAuth auth;
  bool operator==(const ContactDelete&) const = default;
};
struct IndexPut {
  std::string addr;
  std::uint64_t version = 0;
  Bytes blob;
  OwnerAuth auth;
  bool operator==(const IndexPut&) const = default;
};
struct IndexGet {
  std::string addr;
  OwnerAuth auth;
  bool operator==(const IndexGet&) const = default;
};
struct Push {
  Bytes envelope;
  bool operator==(const Push&) const = default;
};
/// A request without any known operation; read, never written.
struct UnknownOp {
  bool operator==(const UnknownOp&) const = default;
};

using StoreOp = std::variant<UnknownOp, Hello, InboxPost, InboxList, InboxDelete, DeliveryPut, Addressed, ContactPut,
                             Slot, ContactDelete, IndexPut, IndexGet, Push>;

struct HelloReply {
  bool inbox = false;
  bool archive = false;
  bool operator==(const HelloReply&) const = default;
};

struct Item {
  std::string id;
  std::uint64_t ts = 0;
  Bytes blob;
  bool operator==(const Item&) const = default;
};

struct Answer {
  std::uint16_t status = 0;  // an HTTP status, 100 to 599
  std::string error;         // at most 64 characters
  std::optional<std::uint64_t> retry_after;
  std::optional<std::string> id;  // at most 64 bytes
  std::vector<Item> items;        // at most 100
  std::optional<Bytes> blob;      // at most 1 MiB
  std::optional<std::uint64_t> updated_at;
  std::optional<std::uint64_t> version;
  std::optional<std::uint64_t> ts;
  bool operator==(const Answer&) const = default;
};

enum class PushOutcome { Stored = 1, AlreadyHad = 2, NotArchived = 3, Rejected = 4 };

struct Pushed {
  PushOutcome outcome = PushOutcome::Stored;
  std::string reason;  // at most 256 characters
  bool operator==(const Pushed&) const = default;
};

enum class RefuseReason { UnknownOperation = 1, NotServed = 2, Busy = 3, Internal = 4, Other };

struct Refused {
  RefuseReason reason = RefuseReason::Other;
  std::int32_t other_code = 0;  // Other only
  bool transient = false;
  /// The reason with the flag it always carries (all but Other).
  static Refused because(RefuseReason reason);
  std::int32_t code() const { return reason == RefuseReason::Other ? other_code : static_cast<std::int32_t>(reason); }
  bool operator==(const Refused&) const = default;
};

/// No outcome, or a push outcome this node does not know; read, never written.
struct Unsupported {
  bool operator==(const Unsupported&) const = default;
};

using StoreReply = std::variant<Unsupported, HelloReply, Answer, Pushed, Refused>;

Result<StoreOp> decode_store_request(ByteView input);
Result<Bytes> encode_store_request(const StoreOp& op);
Result<StoreReply> decode_store_response(ByteView input);
Result<Bytes> encode_store_response(const StoreReply& reply);

/// The credentials an owner operation carries; nothing for the other operations.
const OwnerAuth* owner_auth(const StoreOp& op);

/// The checked credential of an owner operation, or why it is refused.
Result<OwnerAuth> check_owner_auth(const std::optional<Auth>& auth);
/// Nothing, or the first limit of `Answer` that `answer` breaks.
Result<void> check_answer(const Answer& answer);

}  // namespace corvetail::core::store_wire
