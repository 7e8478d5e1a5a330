#pragma once
// The records of the reconciliation protocol: one `Request` and one `Response`, each a
// protocol-buffer message in its own length-prefixed frame.
//
//   Request        { 1 scope: Scope, oneof op { 10 Reconcile, 11 Fetch } }
//   Scope          { 1 class: varint, 2 id: bytes (<= 256) }
//   Reconcile      { 1 key: 16 bytes, 2 want: varint 0/1, 3 payload: range-set message (<= 256 KiB) }
//   Fetch          { 1 items: repeated Element (<= 500) }
//   Element        { 1 stamp: varint (not 2^64 - 1), 2 id: 1 to 128 bytes }
//   Response       { oneof outcome { 10 ReconcileReply, 11 FetchReply, 12 Refused } }
//   ReconcileReply { 1 payload: range-set message (<= 256 KiB), 2 total: varint }
//   FetchReply     { 1 messages_data: rows, 2 unavailable: repeated Element (<= 500), 3 has_more: bool }
//   Refused        { 1 reason: int32, 2 transient: bool }
//
// A whole request is at most 263,168 bytes and a response at most 5 MiB, both ways. Element
// lists are counted on the raw bytes before anything is decoded, so a peer cannot make the
// reader build more than 500 of them. Rows are 4-byte big-endian lengths, each followed by one
// encoded `ChatMessage`.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/recon/recon_error.hpp"
#include "core/records/chat_message.hpp"
#include "p2p/util/bytes.hpp"

namespace corvetail::core::recon {

inline constexpr std::size_t kScopeIdMax = 256;
inline constexpr std::size_t kPayloadMax = 262'144;
inline constexpr std::size_t kElementsMax = 500;
inline constexpr std::size_t kElementIdMax = 128;
inline constexpr std::size_t kRequestMax = kPayloadMax + 1'024;
inline constexpr std::size_t kResponseMax = 5'242'880;
/// The largest row a server puts into `messages_data`, its length prefix included.
inline constexpr std::size_t kRowMax = kResponseMax - 131'072;
inline constexpr std::uint32_t kGroupHistoryClass = 1;

struct Scope {
  std::uint32_t class_ = 0;  // which kind of collection; 1: a group's history
  Bytes id;
  bool operator==(const Scope&) const = default;
};

struct Element {
  std::uint64_t stamp = 0;
  Bytes id;
  bool operator==(const Element&) const = default;
};

struct Reconcile {
  std::array<std::uint8_t, 16> key{};
  bool want = false;
  Bytes payload;
  bool operator==(const Reconcile&) const = default;
};

struct Fetch {
  std::vector<Element> items;
  bool operator==(const Fetch&) const = default;
};

/// An operation this node does not know (absent, unrecognised, or a `want` other than 0 or 1).
struct UnknownOperation {
  bool operator==(const UnknownOperation&) const = default;
};

struct Request {
  Scope scope;
  std::variant<UnknownOperation, Reconcile, Fetch> op;
  bool operator==(const Request&) const = default;
};

enum class RefusalReason {
  UnknownClass,
  UnknownAlgorithm,
  BadRequest,
  OverLimits,
  MeteredNetwork,
  UnknownOperation,
  NotReconciling,
  Other,
};

struct Refused {
  RefusalReason reason = RefusalReason::Other;
  std::int32_t other_code = 0;  // Other only: the code as read
  bool other_transient = false;  // Other only: the flag as read

  static Refused because(RefusalReason reason) { return {reason, 0, false}; }
  /// The wire code: the reason's position plus one, or the code an `Other` was read with.
  std::int32_t code() const;
  /// Whether asking again later may succeed.
  bool transient() const;
  /// The text the server logs the refusal with ("clase desconocida", …).
  std::string_view text() const;
  bool operator==(const Refused&) const = default;
};

struct ReconcileReply {
  Bytes payload;
  std::uint64_t total = 0;  // items the server holds in the scope
  bool operator==(const ReconcileReply&) const = default;
};

struct FetchReply {
  Bytes messages_data;
  std::vector<Element> unavailable;
  bool has_more = false;
  bool operator==(const FetchReply&) const = default;
};

struct UnknownOutcome {
  bool operator==(const UnknownOutcome&) const = default;
};

struct Response {
  std::variant<UnknownOutcome, ReconcileReply, FetchReply, Refused> outcome;
  bool operator==(const Response&) const = default;
};

ReconResult<Bytes> encode_request(const Request& request);
ReconResult<Request> decode_request(ByteView input);
ReconResult<Bytes> encode_response(const Response& response);
ReconResult<Response> decode_response(ByteView input);

/// An element for an answer; nothing when the stamp is negative or the id is not 1 to 128 bytes.
std::optional<Element> element_new(std::int64_t stamp, ByteView id);

/// The scope of one group's history.
Scope group_scope(ByteView group_id);
/// The group id of a class-1 scope whose id is UTF-8; nothing otherwise.
std::optional<std::string> scope_group_id(const Scope& scope);

/// The messages of `messages_data`; refuses more rows than the smaller of `requested` and 500
/// before decoding any of them.
ReconResult<std::vector<ChatMessage>> decode_rows(ByteView messages_data, std::size_t requested);

/// Whether `message` may go into `messages_data` at all.
bool row_fits(const ChatMessage& message);

}  // namespace corvetail::core::recon
