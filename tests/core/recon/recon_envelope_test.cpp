/*
 * Tests the protocol-buffer envelope around reconciliation messages: requests and responses are
 * written, compared with known vectors and read back, while hand-built bytes supply what the
 * writer would refuse to produce. Limits are tried at the last accepted value and one above, on
 * reading and on writing. Operations and outcomes that are not recognised can be read but not
 * written. The last part covers rows, chat messages each preceded by their length.
 */
#include "core/recon/recon_envelope.hpp"

#include <gtest/gtest.h>

#include "p2p/util/byte_order.hpp"
#include "p2p/util/hex.hpp"
#include "tests/core/protobuf_test_bytes.hpp"
#include "tests/core/recon/recon_vectors.hpp"

namespace corvetail::core::recon {
namespace {

using testing::delimited;
using testing::recon_vector;

// Fills the fields without checking them, unlike element_new, so tests can also build elements the
// writer must refuse.
Element element(std::uint64_t stamp, std::string_view id) { return {stamp, to_bytes(id)}; }

// The key is the bytes 0 to 15 in order, so a swapped or shortened key would show up in the
// encoded bytes.
Reconcile envelope_reconcile(Bytes payload, bool want = false) {
  Reconcile r;
  for (std::uint8_t i = 0; i < 16; ++i) r.key[i] = i;
  r.want = want;
  r.payload = std::move(payload);
  return r;
}

std::string request_failure(ByteView input) {
  auto request = decode_request(input);
  return request ? "decoded" : request.error().display();
}

std::string response_failure(ByteView input) {
  auto response = decode_response(input);
  return response ? "decoded" : response.error().display();
}

// Field 1 of a request (key 0x0a), holding kind 1 and the id "g": the same bytes that
// group_scope("g") encodes to.
const Bytes kScope = delimited(0x0a, {0x08, 0x01, 0x12, 0x01, 'g'});
// Five bytes: key, length 3, and an id field holding "a". The stamp is absent and reads as 0, so
// the element is valid.
Bytes element_field(std::uint8_t key) { return delimited(key, {0x12, 0x01, 'a'}); }
// Gives only the run of elements; the caller wraps it in the enclosing field.
Bytes repeated(std::uint8_t key, std::size_t count) {
  Bytes out;
  for (std::size_t i = 0; i < count; ++i) append(out, element_field(key));
  return out;
}

// Each vector is checked both ways, since an encoder and a decoder sharing one mistake would still
// agree with each other.
TEST(ReconEnvelope, KnownAnswers) {
  const struct {
    const char* name;
    Request request;
  } requests[] = {
      {"request_reconcile", {group_scope(to_bytes("grupo-1")), envelope_reconcile({1, 0, 0}, true)}},
      {"request_fetch", {group_scope(to_bytes("g")), Fetch{{element(0, "a"), element(1700000000123, "msg-2")}}}},
      {"request_fetch_empty", {group_scope(to_bytes("g")), Fetch{}}},
  };
  for (const auto& c : requests) {
    auto encoded = encode_request(c.request);
    ASSERT_TRUE(encoded) << c.name;
    EXPECT_EQ(hex_encode(*encoded), hex_encode(recon_vector(c.name))) << c.name;
    EXPECT_EQ(decode_request(recon_vector(c.name)), c.request) << c.name;
  }
  const struct {
    const char* name;
    Response response;
  } responses[] = {
      {"response_reconcile", {ReconcileReply{{1, 0, 0}, 300}}},
      {"response_fetch", {FetchReply{{0, 0, 0, 0}, {element(5, "x")}, true}}},
      {"response_refused_over_limits", {Refused::because(RefusalReason::OverLimits)}},
      {"response_refused_other", {Refused{RefusalReason::Other, 9, false}}},
      {"response_refused_negative", {Refused{RefusalReason::Other, -2, true}}},
  };
  for (const auto& c : responses) {
    auto encoded = encode_response(c.response);
    ASSERT_TRUE(encoded) << c.name;
    EXPECT_EQ(hex_encode(*encoded), hex_encode(recon_vector(c.name))) << c.name;
    EXPECT_EQ(decode_response(recon_vector(c.name)), c.response) << c.name;
  }
}

TEST(ReconEnvelope, RequestReadFaults) {
  Bytes fetch501 = kScope;
  append(fetch501, delimited(0x5a, repeated(0x0a, 250)));
  // Protocol buffers merge repeated occurrences of a message field, so the limit has to hold for
  // the sum 250 + 251 and not for each field alone.
  append(fetch501, delimited(0x5a, repeated(0x0a, 251)));  // the 501 spread over two fields 11
  Bytes fetch500 = kScope;
  append(fetch500, delimited(0x5a, repeated(0x0a, 500)));
  Bytes no_scope = delimited(0x5a, {});
  // Field 2 of the scope is its id, here one byte over the 256 allowed. An empty fetch follows, so
  // the id is the only fault.
  Bytes long_scope = delimited(0x0a, delimited(0x12, Bytes(257, 'x')));
  append(long_scope, delimited(0x5a, {}));
  // Builds a request with the key in field 1 of the reconcile body, then the given further fields,
  // all under field 10 (0x52).
  auto reconcile_with = [](Bytes key, Bytes rest) {
    Bytes body = delimited(0x0a, key);
    append(body, rest);
    Bytes out = kScope;
    append(out, delimited(0x52, body));
    return out;
  };
  const Bytes key16(16, 1);
  // A key byte is the field number times 8 plus the wire type: 0x00 names field 0, which does not
  // exist, 0x0f is field 1 with the undefined wire type 7, and 0x08 gives field 1 as a number
  // where a message belongs. The long payload makes a request of 262,178 bytes, under the 263,168
  // allowed for the whole, so it is the payload's own cap that answers.
  const struct {
    const char* name;
    Bytes input;
    std::string error;
  } cases[] = {
      {"501 items", fetch501, "mensaje mal formado: más de 500 elementos (contados antes de decodificar)"},
      {"bad tag", {0x00}, "mensaje mal formado: sobre: protobuf no válido"},
      {"wire type 7", {0x0f}, "mensaje mal formado: sobre: protobuf no válido"},
      {"length past the end", {0x0a, 0x05, 0x08}, "mensaje mal formado: sobre: protobuf no válido"},
      {"scope as a number", {0x08, 0x01}, "mensaje mal formado: sobre: protobuf no válido"},
      {"no scope", no_scope, "mensaje mal formado: petición sin alcance"},
      {"long scope id", long_scope, "mensaje mal formado: id de alcance de más de 256 bytes"},
      {"15-byte key", reconcile_with(Bytes(15, 1), {}), "mensaje mal formado: clave que no mide 16 bytes"},
      {"17-byte key", reconcile_with(Bytes(17, 1), {}), "mensaje mal formado: clave que no mide 16 bytes"},
      {"long payload", reconcile_with(key16, delimited(0x1a, Bytes(262'145, 0))),
       "mensaje de 262145 bytes, el tope es 262144"},
      {"empty element id", [] {
         Bytes out = kScope;
         // The element has stamp 1 and no id field, which reads as an empty id.
         append(out, delimited(0x5a, delimited(0x0a, {0x08, 0x01})));
         return out;
       }(),
       "mensaje mal formado: elemento no válido"},
      {"reserved stamp", [] {
         Bytes out = kScope;
         // Nine bytes of ff and 01 are the varint for 2^64 - 1, the stamp that elements may not
         // carry.
         append(out, delimited(0x5a, delimited(0x0a, {0x08, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01,
                                                     0x12, 0x01, 'a'})));
         return out;
       }(),
       "mensaje mal formado: elemento no válido"},
      {"oversized", Bytes(263'169, 0), "mensaje de 263169 bytes, el tope es 263168"},
  };
  // The oversized input is all zeros, which would otherwise fail as a bad tag; the size text shows
  // that the length is checked before parsing.
  for (const auto& c : cases) EXPECT_EQ(request_failure(c.input), c.error) << c.name;
  auto read500 = decode_request(fetch500);
  ASSERT_TRUE(read500);
  EXPECT_EQ(std::get<Fetch>(read500->op).items.size(), 500u);
}

TEST(ReconEnvelope, RequestEdges) {
  // A scope id of exactly 256 bytes is taken.
  Request request{{1, Bytes(256, 'x')}, Fetch{}};
  auto encoded = encode_request(request);
  ASSERT_TRUE(encoded);
  EXPECT_EQ(decode_request(*encoded), request);
  // The same request one byte longer, so nothing but the id length can cause the refusal.
  request.scope.id.push_back('x');
  EXPECT_EQ(encode_request(request).error().display(), "mensaje mal formado: id de alcance de más de 256 bytes");

  // want = 2 makes the operation unknown, whatever the key; such a request is not written.
  Bytes want2 = kScope;
  // The body has no key at all, yet the result is an unknown operation and not a key fault: want
  // is judged first.
  append(want2, delimited(0x52, {0x10, 0x02}));
  auto unknown = decode_request(want2);
  ASSERT_TRUE(unknown);
  EXPECT_TRUE(std::holds_alternative<UnknownOperation>(unknown->op));
  EXPECT_EQ(encode_request(*unknown).error().display(), "mensaje mal formado: una operación desconocida no se escribe");
  // A scope with no operation field is also read as an unknown operation and not as a fault.
  EXPECT_TRUE(std::holds_alternative<UnknownOperation>(decode_request(kScope)->op));

  // A payload of exactly 262,144 bytes is taken, one more is not written.
  Request big{group_scope(to_bytes("g")), envelope_reconcile(Bytes(262'144, 1))};
  auto big_encoded = encode_request(big);
  ASSERT_TRUE(big_encoded);
  EXPECT_EQ(decode_request(*big_encoded), big);
  std::get<Reconcile>(big.op).payload.push_back(1);
  // The sizes in the error are those of the payload, not of the whole request.
  EXPECT_EQ(encode_request(big).error(), ReconError::too_large(262'145, 262'144));

  // Elements: stamp 0 is not written and reads back as 0; an empty id is refused on writing.
  EXPECT_EQ(hex_encode(*encode_request({group_scope(to_bytes("g")), Fetch{{element(0, "a")}}})),
            "0a050801120167" "5a05" "0a03120161");
  EXPECT_EQ(encode_request({group_scope(to_bytes("g")), Fetch{{element(1, "")}}}).error().display(),
            "mensaje mal formado: elemento no válido");
  // The writer counts the elements it was given, so its text lacks the remark about counting
  // before decoding.
  EXPECT_EQ(encode_request({group_scope(to_bytes("g")), Fetch{std::vector<Element>(501, element(1, "a"))}})
                .error()
                .display(),
            "mensaje mal formado: más de 500 elementos");
}

TEST(ReconEnvelope, ResponseReadFaults) {
  // Field 2 of a fetch reply lists the unavailable elements; as in requests, the count runs across
  // both occurrences of field 11.
  Bytes unavailable501 = delimited(0x5a, repeated(0x12, 300));
  append(unavailable501, delimited(0x5a, repeated(0x12, 201)));
  const struct {
    const char* name;
    Bytes input;
    std::string error;
  } cases[] = {
      {"501 unavailable", unavailable501, "mensaje mal formado: más de 500 elementos (contados antes de decodificar)"},
      {"not protobuf", {0x52, 0x09}, "mensaje mal formado: sobre: protobuf no válido"},
      {"long payload", delimited(0x52, delimited(0x0a, Bytes(262'145, 0))), "mensaje de 262145 bytes, el tope es 262144"},
      {"bad unavailable", delimited(0x5a, delimited(0x12, {0x08, 0x01})), "mensaje mal formado: elemento no válido"},
      {"oversized", Bytes(5'242'881, 0), "mensaje de 5242881 bytes, el tope es 5242880"},
  };
  for (const auto& c : cases) EXPECT_EQ(response_failure(c.input), c.error) << c.name;
  // Zero bytes are a valid message with no field set, so this is an unknown outcome and not an
  // error.
  EXPECT_EQ(decode_response({}), Response{UnknownOutcome{}});
  EXPECT_EQ(encode_response(Response{UnknownOutcome{}}).error().display(),
            "mensaje mal formado: un resultado desconocido no se escribe");
}

TEST(ReconEnvelope, Refusals) {
  // For a known reason the transient flag follows from the reason, whatever arrived: code 4
  // without a flag is read as transient, and code 1 with the flag set is read as not transient. An
  // unrecognised code keeps both its number and its flag, so it can be written back unchanged.
  const struct {
    Bytes input;  // the body of Refused
    Refused read;
    std::string written;  // hex of the whole response written back
  } cases[] = {
      {{0x08, 0x00}, {RefusalReason::Other, 0, false}, "6200"},
      {{0x08, 0x09, 0x10, 0x01}, {RefusalReason::Other, 9, true}, "620408091001"},
      {{0x08, 0x04}, Refused::because(RefusalReason::OverLimits), "620408041001"},  // transient always set
      {{0x08, 0x05}, Refused::because(RefusalReason::MeteredNetwork), "620408051001"},
      {{0x08, 0x01, 0x10, 0x01}, Refused::because(RefusalReason::UnknownClass), "62020801"},
      {{0x08, 0x07}, Refused::because(RefusalReason::NotReconciling), "62020807"},
  };
  for (const auto& c : cases) {
    auto read = decode_response(delimited(0x62, c.input));
    ASSERT_TRUE(read) << hex_encode(c.input);
    EXPECT_EQ(*read, Response{c.read}) << hex_encode(c.input);
    // Written from the value just read, so the hex may differ from the input: 08 04 comes back
    // with 10 01 added. Zero values are omitted, which leaves code 0 as an empty body, 62 00.
    EXPECT_EQ(hex_encode(*encode_response(*read)), c.written);
  }
  EXPECT_EQ(Refused::because(RefusalReason::UnknownClass).text(), "clase desconocida");
  EXPECT_EQ(Refused::because(RefusalReason::OverLimits).text(), "pasa de los límites");
}

TEST(ReconEnvelope, Helpers) {
  // A negative stamp gives no element instead of wrapping round to a huge unsigned one.
  EXPECT_EQ(element_new(-1, to_bytes("a")), std::nullopt);
  EXPECT_EQ(element_new(5, Bytes(129, 1)), std::nullopt);
  EXPECT_EQ(element_new(5, {}), std::nullopt);
  // 128 bytes is the longest id taken; 0 and 129 are refused above.
  EXPECT_EQ(element_new(5, Bytes(128, 1)), (Element{5, Bytes(128, 1)}));
  EXPECT_EQ(scope_group_id(group_scope(to_bytes("grupo-ñ"))), "grupo-ñ");
  EXPECT_EQ(scope_group_id({2, to_bytes("g")}), std::nullopt);
  // The kind is right, but 0xff cannot occur in UTF-8, so there is no text to return.
  EXPECT_EQ(scope_group_id({1, {0xff}}), std::nullopt);
}

// One row: the body's length as four big-endian bytes, not counting those four, and then the
// encoded message.
Bytes row(const ChatMessage& message) {
  const Bytes body = encode_chat_message(message);
  Bytes out(4);
  store_be32(out.data(), static_cast<std::uint32_t>(body.size()));
  append(out, body);
  return out;
}

TEST(ReconEnvelope, Rows) {
  ChatMessage first;
  first.id = "m1";
  first.text = "hola";
  ChatMessage second;
  second.id = "m2";
  Bytes two = row(first);
  append(two, row(second));
  // The second argument is how many elements were requested, the most rows the input may hold.
  auto read = decode_rows(two, 2);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, (std::vector<ChatMessage>{first, second}));
  // No input is a valid answer with no rows.
  EXPECT_TRUE(decode_rows({}, 0)->empty());

  Bytes three = two;
  append(three, Bytes{0, 0, 0, 1, 0xff});  // not even a message: refused before decoding
  Bytes bad_row = Bytes{0, 0, 0, 1, 0xff};
  // The first input ends inside the length, the second announces 9 bytes and brings 1. The lone
  // 0xff is a varint cut short, so it cannot be read as a message; in the three-row input it goes
  // unreported because the row count is refused first.
  const struct {
    Bytes input;
    std::size_t requested;
    std::string error;
  } cases[] = {
      {{0, 0, 0}, 5, "mensaje mal formado: filas: entrada cortada"},
      {{0, 0, 0, 9, 1}, 5, "mensaje mal formado: filas: entrada cortada"},
      {three, 2, "mensaje mal formado: más filas que elementos pedidos (contadas antes de decodificar)"},
      {bad_row, 2, "mensaje mal formado: filas: una entrada no es un mensaje"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_rows(c.input, c.requested).error().display(), c.error);

  ChatMessage huge;
  // The 4 is the row's length prefix; of the 10, the field takes 5, so the row ends just under the
  // limit.
  huge.enc_body = Bytes(kRowMax - 4 - 10, 0);  // field key and length take 5 bytes
  EXPECT_TRUE(row_fits(huge));
  // The body alone now reaches kRowMax, so the prefix and field header push the row over.
  huge.enc_body.resize(kRowMax);
  EXPECT_FALSE(row_fits(huge));
}

}  // namespace
}  // namespace corvetail::core::recon
