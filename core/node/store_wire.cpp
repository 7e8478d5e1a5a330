/*
 * Reads and writes the store protocol's protobuf messages and holds them to shape and size limits
 * in both directions. A request is parsed into a `RequestRead`, checked by `op_checks`, and only
 * then given its credentials, narrowed from loose bytes to fixed arrays. A response is walked once
 * to count its items, parsed into the `...Read` structs and narrowed to a reply. The encoders run
 * the checks before writing. Field numbers stand both in the readers and in the writers, and the
 * two must change together.
 */
#include "core/node/store_wire.hpp"

#include <algorithm>

#include "p2p/protobuf/reader.hpp"
#include "p2p/protobuf/reader_oneof.hpp"
#include "p2p/protobuf/writer.hpp"
#include "p2p/util/overloaded.hpp"

namespace corvetail::core::store_wire {

namespace pb = p2p::protobuf;

namespace {

constexpr std::string_view kNotProtobuf = "protobuf no válido";
// Message and marker at once: `count_items` puts it in the decode error, and `precount_items`
// compares the description with it to tell the cap from malformed input.
constexpr std::string_view kTooManyItemsCounted = "más ítems que el tope (contados antes de decodificar)";

// ---- shapes and limits --------------------------------------------------------------------

bool url_safe_key(std::string_view text) {
  // This alphabet is what lets the path formatters insert a key unescaped: with "/", "?" or "&" in
  // it, the signed path could be read in more than one way.
  return text.size() == 32 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
         });
}

// Upper-case A to F is refused, so an id has one spelling and its deletion one signed path.
bool item_id_shape(std::string_view text) {
  return text.size() == 32 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

/// Characters of a UTF-8 text: every byte that does not continue a character.
std::size_t characters(std::string_view text) {
  // Continuation bytes have the bits 10xxxxxx, so the mask 0xc0 leaves 0x80 for them alone. "ñ" is
  // 0xc3 0xb1: the first byte gives 0xc0 and counts, the second gives 0x80 and does not, so the
  // result is 1.
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xc0) != 0x80; }));
}

Result<void> key_shape(std::string_view text) {
  if (!url_safe_key(text)) return fail("una dirección o una clave de ranura sin la forma del núcleo");
  return {};
}

Result<void> content(ByteView bytes, std::size_t cap) {
  // This also catches a field left out of the message, as it reads the same as an empty one.
  if (bytes.empty()) return fail("un contenido vacío");
  if (bytes.size() > cap) return fail("un contenido más grande que su tope");
  return {};
}

/// Runs `checks` in order and gives the first failure.
Result<void> first_failure(std::initializer_list<Result<void>> checks) {
  // The list is built before this loop, so the later checks have been evaluated even when the
  // first one failed. Each check must therefore cope with values that an earlier one refuses.
  for (const auto& check : checks) {
    if (!check) return check;
  }
  return {};
}

// `holds` states what is accepted, not what is wrong: a limit of 0 makes `o.limit != 0` false and
// gives the failure.
Result<void> range(bool holds, const char* text) {
  if (!holds) return fail(text);
  return {};
}

// The checks of each operation, in the order they run; credentials apart.
Result<void> op_checks(const StoreOp& op) {
  // An unknown operation passes, so that a request from a newer client decodes and can be answered
  // with a refusal instead of failing as malformed.
  return std::visit(
      Overloaded{
          [](const UnknownOp&) -> Result<void> { return {}; },
          [](const Hello&) -> Result<void> { return {}; },
          [](const InboxPost& o) { return first_failure({key_shape(o.addr), content(o.item, kInboxItemMax)}); },
          [](const InboxList& o) {
            // `limit` has only a floor here; the number of items is capped by `kAnswerItemsMax`
            // when the answer is checked.
            return first_failure({key_shape(o.addr),
                                  range(o.after < 1'000'000'000'000'000'000, "un `after` fuera de rango"),
                                  range(o.limit != 0, "un `limit` de 0")});
          },
          [](const InboxDelete& o) {
            return first_failure({key_shape(o.addr), range(item_id_shape(o.id), "un id de ítem sin la forma del núcleo")});
          },
          [](const DeliveryPut& o) { return first_failure({key_shape(o.addr), content(o.record, kRecordMax)}); },
          [](const Addressed& o) { return key_shape(o.addr); },
          [](const ContactPut& o) { return first_failure({key_shape(o.k), content(o.blob, kRecordMax)}); },
          [](const Slot& o) { return key_shape(o.k); },
          [](const ContactDelete& o) { return key_shape(o.k); },
          [](const IndexPut& o) {
            // The bound keeps a version within a signed 64-bit integer: 9223372036854775807 passes
            // and 9223372036854775808 does not.
            return first_failure({key_shape(o.addr), range(o.version < (std::uint64_t{1} << 63), "una versión fuera de rango"),
                                  content(o.blob, kIndexBlobMax)});
          },
          [](const IndexGet& o) { return key_shape(o.addr); },
          [](const Push& o) { return content(o.envelope, kPushEnvelopeMax); },
      },
      op);
}

/// The credential slot of an owner operation, nothing for the others; const with `op`.
template <class Op>
auto owner_auth_of(Op& op) -> std::conditional_t<std::is_const_v<Op>, const OwnerAuth*, OwnerAuth*> {
  // Having a member named `auth` is what makes an operation an owner's. A new signed operation
  // must use that name, or its credentials are neither demanded nor verified.
  if constexpr (requires { op.auth; }) return &op.auth;
  return nullptr;
}

// ---- reading requests ---------------------------------------------------------------------

struct RequestRead {
  // Starts as `UnknownOp`, the first alternative, and stays so when the request holds no field
  // number that `request_field` knows.
  StoreOp op;
  // Kept apart from `op` because bytes on the wire may have any length while `OwnerAuth` holds
  // fixed arrays. Empty means that no auth field came, which `check_owner_auth` reports
  // differently from a key of the wrong length.
  std::optional<Auth> auth;  // the credentials of the op being read
};

pb::Status auth_field(pb::Field& f, Auth& auth) {
  switch (f.number()) {
    case 1: return f.bytes("pk", auth.pk);
    case 2: return f.uint64("ts", auth.ts);
    case 3: return f.bytes("sig", auth.sig);
    default: return f.skip();
  }
}

pb::Status read_auth(pb::Field& f, std::optional<Auth>& auth) {
  // Created only the first time, since repeated message fields merge in protobuf: a second `auth`
  // carrying only `sig` keeps the `pk` and `ts` of the first.
  if (!auth) auth.emplace();
  return f.message("auth", "Auth", *auth, auth_field);
}

/// A oneof alternative: a later op of another kind replaces the earlier one, the same kind merges.
template <class Op, class Fields>
pb::Status read_op(pb::Field& f, std::string_view record, RequestRead& read, Fields fields) {
  if (!std::holds_alternative<Op>(read.op)) {
    read.op.template emplace<Op>();
    // Credentials go with the operation they came in. Without this, those of an earlier
    // `InboxList` would be taken for the credentials of an `IndexPut` that replaced it.
    read.auth.reset();
  }
  return f.message("op", record, read,
                   [&](pb::Field& inner, RequestRead& r) { return fields(inner, std::get<Op>(r.op), r.auth); });
}

// Unlisted numbers are skipped at both levels, so a field added by a newer client does not make
// the request fail. Operations without credentials leave the third argument of their reader
// unused, and an auth field sent with them is skipped like any other unknown one.
pb::Status request_field(pb::Field& f, RequestRead& read) {
  using A = std::optional<Auth>;
  switch (f.number()) {
    case 10: return read_op<Hello>(f, "Hello", read, [](pb::Field& g, Hello&, A&) { return g.skip(); });
    case 11:
      return read_op<InboxPost>(f, "InboxPost", read, [](pb::Field& g, InboxPost& o, A&) {
        if (g.number() == 1) return g.string("addr", o.addr);
        if (g.number() == 2) return g.bytes("item", o.item);
        return g.skip();
      });
    case 12:
      return read_op<InboxList>(f, "InboxList", read, [](pb::Field& g, InboxList& o, A& auth) {
        switch (g.number()) {
          case 1: return g.string("addr", o.addr);
          case 2: return g.uint64("after", o.after);
          case 3: return g.uint32("limit", o.limit);
          case 4: return read_auth(g, auth);
          default: return g.skip();
        }
      });
    case 13:
      return read_op<InboxDelete>(f, "InboxDelete", read, [](pb::Field& g, InboxDelete& o, A& auth) {
        switch (g.number()) {
          case 1: return g.string("addr", o.addr);
          case 2: return g.string("id", o.id);
          case 3: return read_auth(g, auth);
          default: return g.skip();
        }
      });
    case 14:
      return read_op<DeliveryPut>(f, "DeliveryPut", read, [](pb::Field& g, DeliveryPut& o, A& auth) {
        switch (g.number()) {
          case 1: return g.string("addr", o.addr);
          case 2: return g.bytes("record", o.record);
          case 3: return read_auth(g, auth);
          default: return g.skip();
        }
      });
    case 15:
      return read_op<Addressed>(f, "Addressed", read, [](pb::Field& g, Addressed& o, A&) {
        return g.number() == 1 ? g.string("addr", o.addr) : g.skip();
      });
    case 16:
      return read_op<ContactPut>(f, "ContactPut", read, [](pb::Field& g, ContactPut& o, A& auth) {
        switch (g.number()) {
          case 1: return g.string("k", o.k);
          case 2: return g.bytes("blob", o.blob);
          case 3: return read_auth(g, auth);
          default: return g.skip();
        }
      });
    case 17:
      return read_op<Slot>(f, "Slot", read, [](pb::Field& g, Slot& o, A&) {
        return g.number() == 1 ? g.string("k", o.k) : g.skip();
      });
    case 18:
      return read_op<ContactDelete>(f, "ContactDelete", read, [](pb::Field& g, ContactDelete& o, A& auth) {
        if (g.number() == 1) return g.string("k", o.k);
        if (g.number() == 2) return read_auth(g, auth);
        return g.skip();
      });
    case 19:
      return read_op<IndexPut>(f, "IndexPut", read, [](pb::Field& g, IndexPut& o, A& auth) {
        switch (g.number()) {
          case 1: return g.string("addr", o.addr);
          case 2: return g.uint64("version", o.version);
          case 3: return g.bytes("blob", o.blob);
          case 4: return read_auth(g, auth);
          default: return g.skip();
        }
      });
    case 20:
      return read_op<IndexGet>(f, "IndexGet", read, [](pb::Field& g, IndexGet& o, A& auth) {
        if (g.number() == 1) return g.string("addr", o.addr);
        if (g.number() == 2) return read_auth(g, auth);
        return g.skip();
      });
    case 21:
      return read_op<Push>(f, "Push", read, [](pb::Field& g, Push& o, A&) {
        return g.number() == 1 ? g.bytes("envelope", o.envelope) : g.skip();
      });
    default: return f.skip();
  }
}

// ---- writing requests ---------------------------------------------------------------------

template <class Sink>
void write_auth(Sink& sink, std::uint32_t number, const OwnerAuth& auth) {
  sink.message(number, auth, [](auto& s, const OwnerAuth& a) {
    s.bytes(1, a.pk);
    s.uint64(2, a.ts);
    s.bytes(3, a.sig);
  });
}

// The numbers mirror those in `request_field` and are not uniform: the credential is field 4 in
// `InboxList` and `IndexPut`, 3 in `InboxDelete`, `DeliveryPut` and `ContactPut`, and 2 in
// `ContactDelete` and `IndexGet`.
template <class Sink>
void write_op_fields(Sink& s, const StoreOp& op) {
  std::visit(Overloaded{
                 [](const UnknownOp&) {},
                 [](const Hello&) {},
                 [&](const InboxPost& o) {
                   s.string(1, o.addr);
                   s.bytes(2, o.item);
                 },
                 [&](const InboxList& o) {
                   s.string(1, o.addr);
                   s.uint64(2, o.after);
                   s.uint32(3, o.limit);
                   write_auth(s, 4, o.auth);
                 },
                 [&](const InboxDelete& o) {
                   s.string(1, o.addr);
                   s.string(2, o.id);
                   write_auth(s, 3, o.auth);
                 },
                 [&](const DeliveryPut& o) {
                   s.string(1, o.addr);
                   s.bytes(2, o.record);
                   write_auth(s, 3, o.auth);
                 },
                 [&](const Addressed& o) { s.string(1, o.addr); },
                 [&](const ContactPut& o) {
                   s.string(1, o.k);
                   s.bytes(2, o.blob);
                   write_auth(s, 3, o.auth);
                 },
                 [&](const Slot& o) { s.string(1, o.k); },
                 [&](const ContactDelete& o) {
                   s.string(1, o.k);
                   write_auth(s, 2, o.auth);
                 },
                 [&](const IndexPut& o) {
                   s.string(1, o.addr);
                   s.uint64(2, o.version);
                   s.bytes(3, o.blob);
                   write_auth(s, 4, o.auth);
                 },
                 [&](const IndexGet& o) {
                   s.string(1, o.addr);
                   write_auth(s, 2, o.auth);
                 },
                 [&](const Push& o) { s.bytes(1, o.envelope); },
             },
             op);
}

// ---- responses ----------------------------------------------------------------------------

struct ItemCount {
  // The counting pass keeps this number and nothing of the items, so it costs no memory however
  // many there are.
  std::size_t count = 0;
};

pb::Status count_items(pb::Field& f, ItemCount& counted) {
  // The increment comes last in the chain, so only length-delimited fields numbered 5 count. It
  // happens before the comparison: exactly `kAnswerItemsMax` items pass, and the next one stops
  // the walk.
  if (f.number() == 5 && f.wire_type() == pb::WireType::LengthDelimited && ++counted.count > kAnswerItemsMax) {
    return tl::unexpected(pb::DecodeError{std::string(kTooManyItemsCounted), {}});
  }
  return f.skip();
}

// Runs before the real decoding because an item can be tiny on the wire, two bytes when empty, and
// far larger as an `Item` in a vector. One counter serves the whole response, as repeated `Answer`
// fields merge: with a cap of N, two answers that hold N items between them pass and one item more
// fails.
Result<void> precount_items(ByteView input) {
  auto walked = pb::decode<ItemCount>(input, "Response", [](pb::Field& f, ItemCount& counted) {
    if (f.number() == 11 && f.wire_type() == pb::WireType::LengthDelimited) {
      return f.message("outcome", "Answer", counted, count_items);
    }
    return f.skip();
  });
  if (walked) return {};
  // Failures other than the cap get the general text, so the decoder's own description does not
  // reach the caller.
  return fail(std::string(walked.error().description == kTooManyItemsCounted ? kTooManyItemsCounted : kNotProtobuf));
}

/// `Answer` as read: the status before it is narrowed.
struct AnswerRead {
  // Kept at 32 bits until its range is checked: narrowed to 16 bits while reading, 65736 would
  // pass for 200.
  std::uint32_t status = 0;
  Answer answer;
};

template <class T>
pb::Status read_optional(pb::Field& f, std::string_view name, std::optional<T>& out,
                         pb::Status (pb::Field::*read)(std::string_view, T&)) {
  // Read into a temporary so that presence counts rather than value: a field sent as 0 fills the
  // optional, an absent one leaves it empty, and a failed read leaves `out` as it was. `read` is
  // the `Field` member that decodes the type.
  T value{};
  auto status = (f.*read)(name, value);
  if (status) out = std::move(value);
  return status;
}

pb::Status item_field(pb::Field& f, Item& item) {
  switch (f.number()) {
    case 1: return f.string("id", item.id);
    case 2: return f.uint64("ts", item.ts);
    case 3: return f.bytes("blob", item.blob);
    default: return f.skip();
  }
}

// `status` and `error` have no notion of presence: left out, they stay 0 and empty, and a status
// of 0 then fails `check_answer`.
pb::Status answer_field(pb::Field& f, AnswerRead& read) {
  Answer& a = read.answer;
  switch (f.number()) {
    case 1: return f.uint32("status", read.status);
    case 2: return f.string("error", a.error);
    case 3: return read_optional(f, "retry_after", a.retry_after, &pb::Field::uint64);
    case 4: return read_optional(f, "id", a.id, &pb::Field::string);
    case 5: return f.messages("items", "Item", a.items, item_field);
    case 6: return read_optional(f, "blob", a.blob, &pb::Field::bytes);
    case 7: return read_optional(f, "updated_at", a.updated_at, &pb::Field::uint64);
    case 8: return read_optional(f, "version", a.version, &pb::Field::uint64);
    case 9: return read_optional(f, "ts", a.ts, &pb::Field::uint64);
    default: return f.skip();
  }
}

// The outcome stays an integer until its range is known, as a newer sender may use a number that
// `PushOutcome` has no name for.
struct PushedRead {
  std::int32_t outcome = 0;
  std::string reason;
};

struct RefusedRead {
  std::int32_t reason = 0;
  bool transient = false;
};

using ResponseRead = std::variant<std::monostate, HelloReply, AnswerRead, PushedRead, RefusedRead>;

// When no known outcome comes, `read` keeps its `std::monostate`, which `decode_store_response`
// turns into `Unsupported`.
pb::Status response_field(pb::Field& f, ResponseRead& read) {
  switch (f.number()) {
    case 10:
      return f.message("outcome", "HelloReply", pb::oneof<HelloReply>(read), [](pb::Field& g, HelloReply& h) {
        if (g.number() == 1) return g.boolean("inbox", h.inbox);
        if (g.number() == 2) return g.boolean("archive", h.archive);
        return g.skip();
      });
    case 11: return f.message("outcome", "Answer", pb::oneof<AnswerRead>(read), answer_field);
    case 12:
      return f.message("outcome", "Pushed", pb::oneof<PushedRead>(read), [](pb::Field& g, PushedRead& p) {
        if (g.number() == 1) return g.int32("outcome", p.outcome);
        if (g.number() == 2) return g.string("reason", p.reason);
        return g.skip();
      });
    case 13:
      return f.message("outcome", "Refused", pb::oneof<RefusedRead>(read), [](pb::Field& g, RefusedRead& r) {
        if (g.number() == 1) return g.int32("reason", r.reason);
        if (g.number() == 2) return g.boolean("transient", r.transient);
        return g.skip();
      });
    default: return f.skip();
  }
}

Result<void> reason_length(const std::string& reason) {
  // The cap counts characters, not bytes: 256 letters of two bytes each take 512 bytes and pass.
  if (characters(reason) > 256) return fail("un texto más largo que su tope");
  return {};
}

template <class Sink>
void write_answer(Sink& s, const Answer& a) {
  s.uint32(1, a.status);
  s.string(2, a.error);
  s.optional_uint64(3, a.retry_after);
  s.optional_string(4, a.id);
  s.messages(5, a.items, [](auto& inner, const Item& item) {
    inner.string(1, item.id);
    inner.uint64(2, item.ts);
    inner.bytes(3, item.blob);
  });
  s.optional_bytes(6, a.blob);
  s.optional_uint64(7, a.updated_at);
  s.optional_uint64(8, a.version);
  s.optional_uint64(9, a.ts);
}

template <class Sink>
void write_reply(Sink& sink, const StoreReply& reply) {
  // `Unsupported` would write an empty message, but `encode_store_response` refuses it before
  // coming here. The field numbers 10 to 13 are those `response_field` reads.
  std::visit(Overloaded{
                 [](const Unsupported&) {},
                 [&](const HelloReply& h) {
                   sink.message(10, h, [](auto& s, const HelloReply& v) {
                     s.boolean(1, v.inbox);
                     s.boolean(2, v.archive);
                   });
                 },
                 [&](const Answer& a) { sink.message(11, a, [](auto& s, const Answer& v) { write_answer(s, v); }); },
                 [&](const Pushed& p) {
                   sink.message(12, p, [](auto& s, const Pushed& v) {
                     s.int32(1, static_cast<std::int32_t>(v.outcome));
                     s.string(2, v.reason);
                   });
                 },
                 [&](const Refused& r) {
                   sink.message(13, r, [](auto& s, const Refused& v) {
                     s.int32(1, v.code());
                     s.boolean(2, v.transient);
                   });
                 },
             },
             reply);
}

}  // namespace

// ---- public -------------------------------------------------------------------------------

Refused Refused::because(RefuseReason reason) {
  // Only `Busy` and `Internal` are marked transient. The number in the middle is for reasons this
  // code does not know, so it is 0 here.
  return {reason, 0, reason == RefuseReason::Busy || reason == RefuseReason::Internal};
}

// The pointer goes into `op` and lives no longer than it. Null tells the kind of operation, one
// that needs no owner, and not that credentials are missing.
const OwnerAuth* owner_auth(const StoreOp& op) {
  return std::visit([](const auto& o) -> const OwnerAuth* { return owner_auth_of(o); }, op);
}

Result<OwnerAuth> check_owner_auth(const std::optional<Auth>& auth) {
  if (!auth) return fail("una operación del dueño sin sus credenciales");
  // Both lengths must be settled before the copies below, which write as many bytes as the source
  // has into arrays of fixed size.
  if (auth->pk.size() != 32) return fail("una clave pública que no mide 32 bytes");
  if (auth->sig.size() != 64) return fail("una firma que no mide 64 bytes");
  if (auth->ts >= kSigningTimeLimit) return fail("una hora de firma fuera de rango");
  OwnerAuth checked;
  std::copy(auth->pk.begin(), auth->pk.end(), checked.pk.begin());
  checked.ts = auth->ts;
  std::copy(auth->sig.begin(), auth->sig.end(), checked.sig.begin());
  return checked;
}

// Applied when writing as well as when reading, so a node does not send an answer that a client
// with the same limits would refuse. The ids are capped in bytes, the error word in characters.
Result<void> check_answer(const Answer& answer) {
  if (answer.status < 100 || answer.status > 599) return fail("un estado fuera de rango");
  if (characters(answer.error) > 64) return fail("un texto más largo que su tope");
  if (answer.id && answer.id->size() > 64) return fail("un id de ítem demasiado largo");
  if (answer.items.size() > kAnswerItemsMax) return fail("más ítems que el tope");
  for (const auto& item : answer.items) {
    if (item.id.size() > 64 || item.blob.size() > kInboxItemMax) return fail("un ítem más grande que su tope");
  }
  if (answer.blob && answer.blob->size() > kIndexBlobMax) return fail("un contenido más grande que su tope");
  return {};
}

Result<StoreOp> decode_store_request(ByteView input) {
  auto read = pb::decode<RequestRead>(input, "Request", request_field);
  if (!read) return fail(std::string(kNotProtobuf));
  // The fields are judged before the credentials, so a request wrong in both gets the message
  // about its fields.
  if (auto checked = op_checks(read->op); !checked) return tl::unexpected(checked.error());
  // Asks only whether this kind of operation needs an owner: its own `auth` is still blank here,
  // and what was read waits in `read->auth`.
  if (owner_auth(read->op) != nullptr) {
    auto auth = check_owner_auth(read->auth);
    if (!auth) return tl::unexpected(auth.error());
    // `owner_auth_of` gives null for operations without credentials, so this dereference rests on
    // the condition above.
    std::visit([&](auto& op) { *owner_auth_of(op) = *auth; }, read->op);
  }
  return std::move(read->op);
}

Result<Bytes> encode_store_request(const StoreOp& op) {
  if (std::holds_alternative<UnknownOp>(op)) return fail("una operación desconocida no se escribe");
  if (auto checked = op_checks(op); !checked) return tl::unexpected(checked.error());
  const OwnerAuth* auth = owner_auth(op);
  // The time is the only part left to check, as the arrays of `OwnerAuth` fix the lengths of key
  // and signature.
  if (auth != nullptr && auth->ts >= kSigningTimeLimit) return fail("una hora de firma fuera de rango");
  // Operations take the oneof fields 10 to 21 in the order of the StoreOp alternatives after UnknownOp.
  const auto number = static_cast<std::uint32_t>(9 + op.index());
  return pb::encode(op, [number](auto& sink, const StoreOp& value) {
    sink.message(number, value, [](auto& s, const StoreOp& v) { write_op_fields(s, v); });
  });
}

Result<StoreReply> decode_store_response(ByteView input) {
  if (auto counted = precount_items(input); !counted) return tl::unexpected(counted.error());
  auto read = pb::decode<ResponseRead>(input, "Response", response_field);
  if (!read) return fail(std::string(kNotProtobuf));
  if (auto* hello = std::get_if<HelloReply>(&*read)) return *hello;
  if (auto* answer = std::get_if<AnswerRead>(&*read)) {
    // Tested before the cast, which would drop the upper bits; `check_answer` then narrows the
    // range to 100 to 599.
    if (answer->status > 65'535) return fail("un estado fuera de rango");
    answer->answer.status = static_cast<std::uint16_t>(answer->status);
    if (auto checked = check_answer(answer->answer); !checked) return tl::unexpected(checked.error());
    return std::move(answer->answer);
  }
  if (auto* pushed = std::get_if<PushedRead>(&*read)) {
    if (auto checked = reason_length(pushed->reason); !checked) return tl::unexpected(checked.error());
    // An outcome without a name here is no decoding error: the caller learns that the reply is not
    // understood. A missing field reads as 0 and ends the same way.
    if (pushed->outcome < 1 || pushed->outcome > 4) return Unsupported{};
    return Pushed{static_cast<PushOutcome>(pushed->outcome), std::move(pushed->reason)};
  }
  if (auto* refused = std::get_if<RefusedRead>(&*read)) {
    // For a known reason the transient flag received is ignored and set again from the reason. An
    // unknown one keeps both its number and the flag, which is then the caller's only hint on
    // whether to retry.
    if (refused->reason >= 1 && refused->reason <= 4) return Refused::because(static_cast<RefuseReason>(refused->reason));
    return Refused{RefuseReason::Other, refused->reason, refused->transient};
  }
  // Reached by an empty response, or one whose outcome has an unknown field number; neither counts
  // as malformed.
  return Unsupported{};
}

Result<Bytes> encode_store_response(const StoreReply& reply) {
  if (std::holds_alternative<Unsupported>(reply)) return fail("un resultado desconocido no se escribe");
  if (const auto* answer = std::get_if<Answer>(&reply)) {
    if (auto checked = check_answer(*answer); !checked) return tl::unexpected(checked.error());
  }
  // Only answers and pushes carry free text or lists to measure; the other replies are written
  // without a check.
  if (const auto* pushed = std::get_if<Pushed>(&reply)) {
    if (auto checked = reason_length(pushed->reason); !checked) return tl::unexpected(checked.error());
  }
  return pb::encode(reply, [](auto& sink, const StoreReply& r) { write_reply(sink, r); });
}

}  // namespace corvetail::core::store_wire
