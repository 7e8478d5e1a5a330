/*
 * Turns reconcile and fetch requests and their responses into protobuf bytes and back, holding
 * both directions to size and content limits. Decoding goes in stages: the size of the input, a
 * walk over the raw fields that counts elements, the protobuf read, and then checks on what was
 * read. Encoding checks the contents first and the finished size last. An operation or outcome
 * that is not recognised decodes to an unknown value, but is refused when it is to be written.
 * Field numbers stand in both the readers and the writers and must be changed together. The
 * helpers at the end build elements and scopes and unpack the rows of a fetch reply.
 */
#include "core/recon/recon_envelope.hpp"

#include <algorithm>

#include "p2p/protobuf/reader.hpp"
#include "p2p/protobuf/reader_oneof.hpp"
#include "p2p/protobuf/writer.hpp"
#include "p2p/util/byte_order.hpp"
#include "p2p/util/overloaded.hpp"
#include "p2p/util/utf8.hpp"

namespace corvetail::core::recon {

namespace pb = p2p::protobuf;

namespace {

constexpr std::string_view kNotProtobuf = "sobre: protobuf no válido";
// Doubles as a signal: `count_inner` raises this text and `count_elements` compares descriptions
// with it, so it has to stay distinct from the decoder's own errors.
constexpr std::string_view kTooManyCounted = "más de 500 elementos (contados antes de decodificar)";

// ---- refusals -----------------------------------------------------------------------------

struct ReasonRow {
  RefusalReason reason;
  bool transient;
  std::string_view text;
};

// The order of the rows carries meaning. A row's index is the numeric value of its reason, and the
// code on the wire is that index plus one: `OverLimits` sits at index 3 and travels as 4. A new
// reason needs its row at the matching place.
constexpr ReasonRow kReasons[] = {
    {RefusalReason::UnknownClass, false, "clase desconocida"},
    {RefusalReason::UnknownAlgorithm, false, "algoritmo de huella desconocido"},
    {RefusalReason::BadRequest, false, "mal formada"},
    {RefusalReason::OverLimits, true, "pasa de los límites"},
    {RefusalReason::MeteredNetwork, true, "red medida"},
    {RefusalReason::UnknownOperation, false, "operación desconocida"},
    {RefusalReason::NotReconciling, false, "no reconcilia con quien pide"},
};

// For a code in the table the sender's `transient` flag is ignored, since `Refused::transient`
// reads the table instead. Any other code, such as 0 or 8, becomes `Other` and keeps both values
// as received.
Refused refused_from_wire(std::int32_t code, bool transient) {
  if (code >= 1 && code <= static_cast<std::int32_t>(std::size(kReasons))) {
    return Refused::because(kReasons[code - 1].reason);
  }
  return {RefusalReason::Other, code, transient};
}

// ---- counting elements before decoding ----------------------------------------------------
// Walks the raw fields: inside every length-delimited field 11, the length-delimited
// subfields numbered `element_field` are counted, over all fields 11 together.

struct ElementCount {
  std::uint32_t element_field;
  std::size_t count = 0;
};

pb::Status count_inner(pb::Field& field, ElementCount& counted) {
  if (field.number() == counted.element_field && field.wire_type() == pb::WireType::LengthDelimited) {
    // Counts before comparing, so exactly `kElementsMax` elements pass and the next one ends the
    // walk. The element itself is skipped below, not decoded.
    if (++counted.count > kElementsMax) return tl::unexpected(pb::DecodeError{std::string(kTooManyCounted), {}});
  }
  return field.skip();
}

pb::Status count_outer(pb::Field& field, ElementCount& counted) {
  // Field 11 holds the fetch part in requests and in responses alike, so one walk serves both;
  // only the number of the element subfield differs.
  if (field.number() == 11 && field.wire_type() == pb::WireType::LengthDelimited) {
    return field.message("op", "Fetch", counted, count_inner);
  }
  return field.skip();
}

ReconResult<void> count_elements(ByteView input, std::uint32_t element_field) {
  auto walked = pb::decode<ElementCount>(input, "Envelope", [&](pb::Field& field, ElementCount& counted) {
    // The target is created by the decoder, so the wanted subfield number has to be set here
    // before any counting starts.
    counted.element_field = element_field;
    return count_outer(field, counted);
  });
  if (walked) return {};
  // Running over the limit gets its own message; any other failure of the walk is reported as bad
  // protobuf.
  if (walked.error().description == kTooManyCounted) return malformed(std::string(kTooManyCounted));
  return malformed(std::string(kNotProtobuf));
}

// ---- element checks -----------------------------------------------------------------------

bool element_valid(const Element& element) {
  // UINT64_MAX is also the stamp that the range-set decoder refuses for items, so an element with
  // it could not be listed there.
  return !element.id.empty() && element.id.size() <= kElementIdMax && element.stamp != UINT64_MAX;
}

// Serves both directions. On decoding, `count_elements` has already bounded the number; on
// encoding this is where it is first tested. An empty list passes.
ReconResult<void> check_elements(const std::vector<Element>& elements) {
  if (elements.size() > kElementsMax) return malformed("más de 500 elementos");
  if (!std::all_of(elements.begin(), elements.end(), element_valid)) return malformed("elemento no válido");
  return {};
}

// ---- field readers ------------------------------------------------------------------------

pb::Status scope_field(pb::Field& f, Scope& scope) {
  // Field numbers without a case are skipped, here and in the other readers, so a message with
  // additional fields can still be read.
  switch (f.number()) {
    case 1: return f.uint32("class", scope.class_);
    case 2: return f.bytes("id", scope.id);
    default: return f.skip();
  }
}

pb::Status element_field(pb::Field& f, Element& element) {
  switch (f.number()) {
    case 1: return f.uint64("stamp", element.stamp);
    case 2: return f.bytes("id", element.id);
    default: return f.skip();
  }
}

/// `Reconcile` as read, before its fields are checked.
struct ReconcileRead {
  // Held at whatever length arrived; `checked_operation` demands 16 bytes before copying it.
  Bytes key;
  // Kept as a number so that a value above 1 can be told apart from a plain yes.
  std::uint32_t want = 0;
  Bytes payload;
};

pb::Status reconcile_field(pb::Field& f, ReconcileRead& reconcile) {
  switch (f.number()) {
    case 1: return f.bytes("key", reconcile.key);
    case 2: return f.uint32("want", reconcile.want);
    case 3: return f.bytes("payload", reconcile.payload);
    default: return f.skip();
  }
}

pb::Status fetch_field(pb::Field& f, Fetch& fetch) {
  if (f.number() == 1) return f.messages("items", "Element", fetch.items, element_field);
  return f.skip();
}

// Keeps absence visible: `scope` stays empty when the field never came, which differs from a scope
// with default values, and `op` stays `monostate` when neither operation was present.
struct RequestRead {
  std::optional<Scope> scope;
  std::variant<std::monostate, ReconcileRead, Fetch> op;
};

pb::Status request_field(pb::Field& f, RequestRead& request) {
  switch (f.number()) {
    case 1:
      // Created only once, so a repeated scope field is read into the same object and does not
      // wipe what the earlier one set.
      if (!request.scope) request.scope.emplace();
      return f.message("scope", "Scope", *request.scope, scope_field);
    case 10: return f.message("reconcile", "Reconcile", pb::oneof<ReconcileRead>(request.op), reconcile_field);
    case 11: return f.message("fetch", "Fetch", pb::oneof<Fetch>(request.op), fetch_field);
    default: return f.skip();
  }
}

struct RefusedRead {
  // When the field is absent this stays 0, which no row of `kReasons` uses, so the refusal decodes
  // as `Other`.
  std::int32_t reason = 0;
  bool transient = false;
};

pb::Status reconcile_reply_field(pb::Field& f, ReconcileReply& reply) {
  switch (f.number()) {
    case 1: return f.bytes("payload", reply.payload);
    case 2: return f.uint64("total", reply.total);
    default: return f.skip();
  }
}

pb::Status fetch_reply_field(pb::Field& f, FetchReply& reply) {
  switch (f.number()) {
    case 1: return f.bytes("messages_data", reply.messages_data);
    case 2: return f.messages("unavailable", "Element", reply.unavailable, element_field);
    case 3: return f.boolean("has_more", reply.has_more);
    default: return f.skip();
  }
}

pb::Status refused_field(pb::Field& f, RefusedRead& refused) {
  switch (f.number()) {
    case 1: return f.int32("reason", refused.reason);
    case 2: return f.boolean("transient", refused.transient);
    default: return f.skip();
  }
}

using ResponseRead = std::variant<std::monostate, ReconcileReply, FetchReply, RefusedRead>;

pb::Status response_field(pb::Field& f, ResponseRead& response) {
  switch (f.number()) {
    case 10: return f.message("reconcile", "ReconcileReply", pb::oneof<ReconcileReply>(response), reconcile_reply_field);
    case 11: return f.message("fetch", "FetchReply", pb::oneof<FetchReply>(response), fetch_reply_field);
    case 12: return f.message("refused", "Refused", pb::oneof<RefusedRead>(response), refused_field);
    default: return f.skip();
  }
}

// ---- field writers ------------------------------------------------------------------------

template <class Sink>
void write_scope(Sink& sink, const Scope& scope) {
  sink.uint32(1, scope.class_);
  sink.bytes(2, scope.id);
}

template <class Sink>
void write_element(Sink& sink, const Element& element) {
  sink.uint64(1, element.stamp);
  sink.bytes(2, element.id);
}

template <class Sink>
void write_reconcile(Sink& sink, const Reconcile& reconcile) {
  sink.bytes(1, reconcile.key);
  // Written as a signed and read as an unsigned integer; for 0 and 1 both have the same varint
  // encoding.
  sink.int32(2, reconcile.want ? 1 : 0);
  sink.bytes(3, reconcile.payload);
}

template <class Sink>
void write_fetch(Sink& sink, const Fetch& fetch) {
  sink.messages(1, fetch.items, [](auto& s, const Element& e) { write_element(s, e); });
}

template <class Sink>
void write_request(Sink& sink, const Request& request) {
  sink.message(1, request.scope, [](auto& s, const Scope& scope) { write_scope(s, scope); });
  // An `UnknownOperation` matches neither branch and would leave a request with only its scope, so
  // `encode_request` turns it away before coming here.
  if (const auto* reconcile = std::get_if<Reconcile>(&request.op)) {
    sink.message(10, *reconcile, [](auto& s, const Reconcile& r) { write_reconcile(s, r); });
  } else if (const auto* fetch = std::get_if<Fetch>(&request.op)) {
    sink.message(11, *fetch, [](auto& s, const Fetch& f) { write_fetch(s, f); });
  }
}

// The branch for `UnknownOutcome` writes nothing and exists to make the visit complete;
// `encode_response` refuses that outcome beforehand.
template <class Sink>
void write_response(Sink& sink, const Response& response) {
  std::visit(Overloaded{
                 [](const UnknownOutcome&) {},
                 [&](const ReconcileReply& reply) {
                   sink.message(10, reply, [](auto& s, const ReconcileReply& r) {
                     s.bytes(1, r.payload);
                     s.uint64(2, r.total);
                   });
                 },
                 [&](const FetchReply& reply) {
                   sink.message(11, reply, [](auto& s, const FetchReply& r) {
                     s.bytes(1, r.messages_data);
                     s.messages(2, r.unavailable, [](auto& inner, const Element& e) { write_element(inner, e); });
                     s.boolean(3, r.has_more);
                   });
                 },
                 [&](const Refused& refused) {
                   sink.message(12, refused, [](auto& s, const Refused& r) {
                     s.int32(1, r.code());
                     s.boolean(2, r.transient());
                   });
                 },
             },
             response.outcome);
}

}  // namespace

// ---- refusals -----------------------------------------------------------------------------

std::int32_t Refused::code() const {
  // Returns the number that was received, so a reason unknown here is written again with the same
  // code.
  if (reason == RefusalReason::Other) return other_code;
  return static_cast<std::int32_t>(reason) + 1;
}

bool Refused::transient() const {
  if (reason == RefusalReason::Other) return other_transient;
  // Indexes the table by the enum value, as `text` does, so every reason except `Other` must have
  // a row.
  return kReasons[static_cast<std::size_t>(reason)].transient;
}

std::string_view Refused::text() const {
  if (reason == RefusalReason::Other) return "otro motivo";
  return kReasons[static_cast<std::size_t>(reason)].text;
}

// ---- requests -----------------------------------------------------------------------------

ReconResult<Bytes> encode_request(const Request& request) {
  if (request.scope.id.size() > kScopeIdMax) return malformed("id de alcance de más de 256 bytes");
  if (std::holds_alternative<UnknownOperation>(request.op)) return malformed("una operación desconocida no se escribe");
  if (const auto* fetch = std::get_if<Fetch>(&request.op)) {
    if (auto checked = check_elements(fetch->items); !checked) return recon_fail(checked.error());
  }
  // Compares the payload with its own cap before anything is encoded, so an oversized one fails
  // without the cost of encoding.
  if (const auto* reconcile = std::get_if<Reconcile>(&request.op); reconcile && reconcile->payload.size() > kPayloadMax) {
    return recon_fail(ReconError::too_large(reconcile->payload.size(), kPayloadMax));
  }
  Bytes encoded = pb::encode(request, [](auto& sink, const Request& r) { write_request(sink, r); });
  // The scope and the field headers add to the payload, so the total is known only once the bytes
  // exist.
  if (encoded.size() > kRequestMax) return recon_fail(ReconError::too_large(encoded.size(), kRequestMax));
  return encoded;
}

namespace {

ReconResult<std::variant<UnknownOperation, Reconcile, Fetch>> checked_operation(RequestRead& read) {
  if (auto* fetch = std::get_if<Fetch>(&read.op)) {
    if (auto checked = check_elements(fetch->items); !checked) return recon_fail(checked.error());
    return std::move(*fetch);
  }
  auto* reconcile = std::get_if<ReconcileRead>(&read.op);
  // This comes before the key and payload checks: a `want` of 2 gives `UnknownOperation` even when
  // the key has a wrong length. A missing operation ends here too, and an absent `want` reads as
  // 0, meaning no.
  if (reconcile == nullptr || reconcile->want > 1) return UnknownOperation{};
  // Has to precede the copy below, which takes as many bytes as were received.
  if (reconcile->key.size() != 16) return malformed("clave que no mide 16 bytes");
  if (reconcile->payload.size() > kPayloadMax) {
    return recon_fail(ReconError::too_large(reconcile->payload.size(), kPayloadMax));
  }
  Reconcile out;
  std::copy(reconcile->key.begin(), reconcile->key.end(), out.key.begin());
  out.want = reconcile->want == 1;
  out.payload = std::move(reconcile->payload);
  return out;
}

}  // namespace

ReconResult<Request> decode_request(ByteView input) {
  // Tested first, so the two walks over the input that follow are bounded by `kRequestMax`.
  if (input.size() > kRequestMax) return recon_fail(ReconError::too_large(input.size(), kRequestMax));
  // 1 is the number of `items` inside the fetch operation. Counting first means that no `Element`
  // is built for a request holding too many.
  if (auto counted = count_elements(input, 1); !counted) return recon_fail(counted.error());
  auto read = pb::decode<RequestRead>(input, "Request", request_field);
  if (!read) return malformed(std::string(kNotProtobuf));
  if (!read->scope) return malformed("petición sin alcance");
  if (read->scope->id.size() > kScopeIdMax) return malformed("id de alcance de más de 256 bytes");
  auto op = checked_operation(*read);
  if (!op) return recon_fail(op.error());
  // `checked_operation` has moved the contents out of `read->op` by now; the scope is still intact
  // and is taken here.
  return Request{std::move(*read->scope), std::move(*op)};
}

// ---- responses ----------------------------------------------------------------------------

ReconResult<Bytes> encode_response(const Response& response) {
  if (std::holds_alternative<UnknownOutcome>(response.outcome)) {
    return malformed("un resultado desconocido no se escribe");
  }
  if (const auto* fetch = std::get_if<FetchReply>(&response.outcome)) {
    if (auto checked = check_elements(fetch->unavailable); !checked) return recon_fail(checked.error());
  }
  // Only the reconcile payload has a separate cap here; the rows of a fetch reply are bounded by
  // the total size checked after encoding.
  if (const auto* reply = std::get_if<ReconcileReply>(&response.outcome); reply && reply->payload.size() > kPayloadMax) {
    return recon_fail(ReconError::too_large(reply->payload.size(), kPayloadMax));
  }
  Bytes encoded = pb::encode(response, [](auto& sink, const Response& r) { write_response(sink, r); });
  if (encoded.size() > kResponseMax) return recon_fail(ReconError::too_large(encoded.size(), kResponseMax));
  return encoded;
}

ReconResult<Response> decode_response(ByteView input) {
  if (input.size() > kResponseMax) return recon_fail(ReconError::too_large(input.size(), kResponseMax));
  // 2 is the number of `unavailable` inside the fetch reply. The rows in `messages_data` are not
  // counted here but in `decode_rows`.
  if (auto counted = count_elements(input, 2); !counted) return recon_fail(counted.error());
  auto read = pb::decode<ResponseRead>(input, "Response", response_field);
  if (!read) return malformed(std::string(kNotProtobuf));
  if (auto* reply = std::get_if<ReconcileReply>(&*read)) {
    if (reply->payload.size() > kPayloadMax) return recon_fail(ReconError::too_large(reply->payload.size(), kPayloadMax));
    return Response{std::move(*reply)};
  }
  if (auto* fetch = std::get_if<FetchReply>(&*read)) {
    if (auto checked = check_elements(fetch->unavailable); !checked) return recon_fail(checked.error());
    return Response{std::move(*fetch)};
  }
  if (auto* refused = std::get_if<RefusedRead>(&*read)) return Response{refused_from_wire(refused->reason, refused->transient)};
  // The response carried none of the fields 10, 11 and 12. This is a successful decode, so the
  // caller has to handle the unknown outcome.
  return Response{UnknownOutcome{}};
}

// ---- helpers ------------------------------------------------------------------------------

std::optional<Element> element_new(std::int64_t stamp, ByteView id) {
  // Refusing negative stamps keeps the cast below from producing huge values: -1 would become
  // UINT64_MAX, which `element_valid` rejects. Whatever is returned passes that check.
  if (stamp < 0 || id.empty() || id.size() > kElementIdMax) return std::nullopt;
  return Element{static_cast<std::uint64_t>(stamp), Bytes(id.begin(), id.end())};
}

Scope group_scope(ByteView group_id) { return {kGroupHistoryClass, Bytes(group_id.begin(), group_id.end())}; }

std::optional<std::string> scope_group_id(const Scope& scope) {
  // The id is handed back as text, so it has to be UTF-8. `group_scope` accepts any bytes, so not
  // every scope it builds can be turned back into a group id.
  if (scope.class_ != kGroupHistoryClass || !is_utf8(scope.id)) return std::nullopt;
  return std::string(as_text(scope.id));
}

ReconResult<std::vector<ChatMessage>> decode_rows(ByteView messages_data, std::size_t requested) {
  // First pass: count the rows on the raw bytes, so that no row is decoded when there are too many.
  const std::size_t allowed = std::min(requested, kElementsMax);
  // These are views into `messages_data`, not copies, so its bytes must stay alive and unchanged
  // until the second pass is over.
  std::vector<ByteView> rows;
  for (ByteView rest = messages_data; !rest.empty();) {
    if (rest.size() < 4) return malformed("filas: entrada cortada");
    const std::uint32_t length = load_be32(rest.data());
    // At least 4 bytes are left here, so the subtraction cannot wrap. With 10 bytes left, a length
    // of 6 is the largest accepted.
    if (length > rest.size() - 4) return malformed("filas: entrada cortada");
    // Tested before the row is added: with 2 allowed, the third entry fails. With 0 requested,
    // only empty data is accepted.
    if (rows.size() == allowed) return malformed("más filas que elementos pedidos (contadas antes de decodificar)");
    rows.push_back(rest.subspan(4, length));
    rest = rest.subspan(4 + length);
  }
  std::vector<ChatMessage> messages;
  messages.reserve(rows.size());
  for (ByteView row : rows) {
    // One unreadable row fails the whole batch; the messages decoded before it are dropped.
    auto message = decode_chat_message(row);
    if (!message) return malformed("filas: una entrada no es un mensaje");
    messages.push_back(std::move(*message));
  }
  return messages;
}

// The 4 added bytes are the length prefix that `decode_rows` expects before each row. The message
// is encoded in full just to be measured.
bool row_fits(const ChatMessage& message) { return encode_chat_message(message).size() + 4 <= kRowMax; }

}  // namespace corvetail::core::recon
