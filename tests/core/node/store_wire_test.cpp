/*
 * Checks the encoder and decoder of the store protocol against stored bytes, and the error text
 * each gives for what it refuses. Sample operations and replies run both ways against vectors
 * looked up by name. Limits are then tried on the encoding side, at their edge and just past it,
 * and hand-built protobuf bytes try the decoding side with sizes, counts and encodings that are
 * wrong. The fault tables turn a result into a string, either a fixed word for success or the
 * exact error message, so a reworded message fails here just as a changed rule does.
 */
#include "core/node/store_wire.hpp"

#include <gtest/gtest.h>

#include "p2p/util/hex.hpp"
#include "tests/core/node/store_wire_vectors.hpp"
#include "tests/core/protobuf_test_bytes.hpp"

namespace corvetail::core::store_wire {
namespace {

// Throws std::runtime_error for a name that vectors.txt lacks, so a misspelt case name ends the
// test with an error and is not compared with empty bytes.
const Bytes& vector(const std::string& name) { return testing::store_wire_vector(name); }

using testing::delimited;
using testing::kAddr;
using testing::owner;

// An item id is 32 lower-case hex digits; OperationChecks tries the same length with upper-case
// letters and expects a refusal.
const std::string kItemId = "0123456789abcdef0123456789abcdef";

// The key is a single byte, which limits this to fields 1 to 15: 0x0a is field 1 and 0x12 field 2,
// both length-delimited (number * 8 + 2). Field 20 needs the two-byte key built in
// RequestReadFaults.
Bytes wire_text_field(std::uint8_t key, std::string_view text) { return delimited(key, to_bytes(text)); }

// Success gives the fixed word "encoded", so accepted and refused operations fit in one table of
// expected strings.
std::string request_error(const StoreOp& op) {
  auto encoded = encode_store_request(op);
  return encoded ? "encoded" : encoded.error().message;
}

std::string decode_error(ByteView input) {
  auto op = decode_store_request(input);
  return op ? "decoded" : op.error().message;
}

TEST(StoreWire, RequestKnownAnswers) {
  const struct {
    const char* name;
    StoreOp op;
  } cases[] = {
      {"request_hello", Hello{}},
      {"request_inbox_post", InboxPost{kAddr, to_bytes("hola")}},
      {"request_inbox_list", InboxList{kAddr, 0, 50, owner()}},
      {"request_inbox_delete", InboxDelete{kAddr, kItemId, owner()}},
      {"request_index_put", IndexPut{kAddr, 7, to_bytes("idx"), owner()}},
      {"request_push", Push{to_bytes("sobre")}},
  };
  // Decoding starts from the stored vector, not from what was just encoded, so matching mistakes
  // in the two directions cannot cancel out. Each ASSERT stands before the dereference because a
  // failed result holds no value.
  for (const auto& c : cases) {
    auto encoded = encode_store_request(c.op);
    ASSERT_TRUE(encoded) << c.name << ": " << encoded.error().message;
    EXPECT_EQ(hex_encode(*encoded), hex_encode(vector(c.name))) << c.name;
    auto decoded = decode_store_request(vector(c.name));
    ASSERT_TRUE(decoded) << c.name << ": " << decoded.error().message;
    EXPECT_EQ(*decoded, c.op) << c.name;
  }
}

TEST(StoreWire, ResponseKnownAnswers) {
  Answer listing;
  listing.status = 200;
  listing.retry_after = 0;  // present though zero: written
  // The second item is all defaults; it must come back as an element of the list and not vanish.
  listing.items = {Item{"i1", 5, to_bytes("b")}, Item{}};
  listing.blob = Bytes{};  // present though empty: written
  listing.ts = 9;
  Answer busy;
  busy.status = 503;
  busy.error = "ocupado";
  busy.retry_after = 30;
  const struct {
    const char* name;
    StoreReply reply;
  } cases[] = {
      {"response_hello", HelloReply{true, false}},
      {"response_answer", listing},
      {"response_answer_error", busy},
      {"response_pushed", Pushed{PushOutcome::AlreadyHad, "ya estaba"}},
      {"response_refused_busy", Refused::because(RefuseReason::Busy)},
      {"response_refused_other", Refused{RefuseReason::Other, -1, false}},
  };
  for (const auto& c : cases) {
    auto encoded = encode_store_response(c.reply);
    ASSERT_TRUE(encoded) << c.name << ": " << encoded.error().message;
    EXPECT_EQ(hex_encode(*encoded), hex_encode(vector(c.name))) << c.name;
    auto decoded = decode_store_response(vector(c.name));
    ASSERT_TRUE(decoded) << c.name << ": " << decoded.error().message;
    EXPECT_EQ(*decoded, c.reply) << c.name;
  }
  // Absent and present-but-zero read back differently.
  Answer bare;
  bare.status = 200;
  EXPECT_EQ(std::get<Answer>(*decode_store_response(*encode_store_response(bare))).retry_after, std::nullopt);
}

// Limits are tried on both sides: 16,384 content bytes pass and 16,385 fail; an address of 32
// characters passes, 31 and 33 fail. The address may hold '_' as in URL-safe base64, while '+' and
// '/' are refused. The row with after 10^18 also has limit 0 and expects the message about after,
// so that check comes first.
TEST(StoreWire, OperationChecks) {
  const struct {
    const char* name;
    StoreOp op;
    std::string error;
  } cases[] = {
      {"unknown", UnknownOp{}, "una operación desconocida no se escribe"},
      {"item at its cap", InboxPost{kAddr, Bytes(16'384, 1)}, "encoded"},
      {"item over its cap", InboxPost{kAddr, Bytes(16'385, 1)}, "un contenido más grande que su tope"},
      {"empty item", InboxPost{kAddr, {}}, "un contenido vacío"},
      {"standard base64 plus", Addressed{"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA+"},
       "una dirección o una clave de ranura sin la forma del núcleo"},
      {"standard base64 slash", Slot{"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA/"},
       "una dirección o una clave de ranura sin la forma del núcleo"},
      {"31 characters", Addressed{kAddr.substr(1)}, "una dirección o una clave de ranura sin la forma del núcleo"},
      {"33 characters", Addressed{kAddr + "A"}, "una dirección o una clave de ranura sin la forma del núcleo"},
      {"upper-case item id", InboxDelete{kAddr, "0123456789ABCDEF0123456789abcdef", owner()},
       "un id de ítem sin la forma del núcleo"},
      {"largest after", InboxList{kAddr, 999'999'999'999'999'999, 1, owner()}, "encoded"},
      {"after 10^18", InboxList{kAddr, 1'000'000'000'000'000'000, 0, owner()}, "un `after` fuera de rango"},
      {"limit 0", InboxList{kAddr, 5, 0, owner()}, "un `limit` de 0"},
      {"version 2^63", IndexPut{kAddr, std::uint64_t{1} << 63, {1}, owner()}, "una versión fuera de rango"},
      {"empty envelope", Push{}, "un contenido vacío"},
  };
  for (const auto& c : cases) EXPECT_EQ(request_error(c.op), c.error) << c.name;

  OwnerAuth late = owner();
  late.ts = 999'999'999'999;
  EXPECT_EQ(request_error(IndexGet{kAddr, late}), "encoded");
  // The limit itself is refused: a signing time has to be strictly below kSigningTimeLimit.
  late.ts = kSigningTimeLimit;
  EXPECT_EQ(request_error(IndexGet{kAddr, late}), "una hora de firma fuera de rango");
}

TEST(StoreWire, RequestReadFaults) {
  // IndexGet is field 20, whose key takes two bytes.
  auto with_field_20 = [](Bytes body) {
    // Key of field 20, length-delimited: 20 * 8 + 2 = 162, whose low seven bits are 0x22. The
    // continuation bit makes that 0xa2, and the remaining 1 follows as 0x01.
    Bytes out = {0xa2, 0x01};
    Bytes length = delimited(0x00, body);  // the length writer, without its key byte
    // Starting at begin() + 1 drops the dummy key. For no_auth the body is 2 + 32 = 34 bytes, so
    // the output runs a2 01 22 and then the address field.
    out.insert(out.end(), length.begin() + 1, length.end());
    return out;
  };
  Bytes no_auth = with_field_20(wire_text_field(0x0a, kAddr));
  Bytes empty_auth = wire_text_field(0x0a, kAddr);
  // Credentials that are present with length 0 are told apart from missing ones: they fail on the
  // key size.
  append(empty_auth, delimited(0x12, {}));
  Bytes bad_sizes = wire_text_field(0x0a, kAddr);
  {
    // Both sizes are wrong, the key one byte over and the signature one under. The expected error
    // names the key, which fixes the order of the two checks.
    Bytes auth = delimited(0x0a, Bytes(33, 1));
    append(auth, delimited(0x1a, Bytes(63, 2)));
    append(bad_sizes, delimited(0x12, auth));
  }
  Bytes bad_sig = wire_text_field(0x0a, kAddr);
  {
    Bytes auth = delimited(0x0a, Bytes(32, 1));
    append(auth, delimited(0x1a, Bytes(63, 2)));
    append(bad_sig, delimited(0x12, auth));
  }
  // Thirty-two bytes is the length of a real address, so the encoding is what is wrong; the
  // expected error is the protobuf one, not the one about the address form.
  Bytes invalid_utf8 = delimited(0x7a, delimited(0x0a, Bytes(32, 0xff)));  // Addressed with a non-UTF-8 addr
  Bytes unknown_field = delimited(0x5a, [] {
    Bytes body = wire_text_field(0x0a, kAddr);
    append(body, delimited(0x12, to_bytes("x")));
    // 0x38 is 7 * 8 + 0, a varint field, here with the value 5. Decoding must skip it, so that a
    // request with extra fields can still be read.
    append(body, Bytes{0x38, 0x05});  // field 7, unknown to InboxPost
    return body;
  }());
  const struct {
    const char* name;
    Bytes input;
    std::string result;
  } cases[] = {
      {"nothing", {}, "decoded"},
      {"no credentials", no_auth, "una operación del dueño sin sus credenciales"},
      {"empty credentials", with_field_20(empty_auth), "una clave pública que no mide 32 bytes"},
      {"key and signature wrong", with_field_20(bad_sizes), "una clave pública que no mide 32 bytes"},
      {"signature wrong", with_field_20(bad_sig), "una firma que no mide 64 bytes"},
      {"invalid utf-8", invalid_utf8, "protobuf no válido"},
      {"truncated", {0x5a, 0x05, 0x0a}, "protobuf no válido"},
      {"unknown field", unknown_field, "decoded"},
  };
  // Empty input parses as a message with no operation set and counts as decoded. The truncated row
  // announces five bytes and holds one.
  for (const auto& c : cases) EXPECT_EQ(decode_error(c.input), c.result) << c.name;
  EXPECT_EQ(*decode_store_request({}), StoreOp{UnknownOp{}});
  // The same bytes in a bytes field are fine.
  const StoreOp push = Push{Bytes{0xff, 0xff}};
  // aa 01 is the key of field 21 (21 * 8 + 2 = 170), and 04 the length of the inner message 0a 02
  // ff ff.
  EXPECT_EQ(decode_store_request(Bytes{0xaa, 0x01, 0x04, 0x0a, 0x02, 0xff, 0xff}), push);
}

TEST(StoreWire, ResponseReadFaults) {
  Bytes items101 = delimited(0x5a, [] {
    // Field 1 is the status, 200 as a varint: 0xc8 0x01 is 72 + 128. Each item after it is an
    // empty message of two bytes, 2a 00.
    Bytes body = {0x08, 0xc8, 0x01};
    for (int i = 0; i < 60; ++i) append(body, delimited(0x2a, {}));
    return body;
  }());
  // The same field a second time. Protobuf merges the two into one answer, so the count has to
  // span both: 60 + 41 = 101, though neither part passes 100 alone.
  append(items101, delimited(0x5a, [] {
    Bytes body;
    for (int i = 0; i < 41; ++i) append(body, delimited(0x2a, {}));
    return body;
  }()));
  Bytes items100 = delimited(0x5a, [] {
    Bytes body = {0x08, 0xc8, 0x01};
    for (int i = 0; i < 100; ++i) append(body, delimited(0x2a, {}));
    return body;
  }());
  auto answer = [](Bytes body) { return delimited(0x5a, body); };
  Bytes error128 = {0x08, 0xc8, 0x01};
  std::string two_byte_chars;
  for (int i = 0; i < 64; ++i) two_byte_chars += "ñ";
  // 64 times ñ is 128 bytes of UTF-8 and decodes; the extra letter in error65 makes 65 characters
  // and is refused.
  append(error128, wire_text_field(0x12, two_byte_chars));
  Bytes error65 = {0x08, 0xc8, 0x01};
  append(error65, wire_text_field(0x12, two_byte_chars + "a"));
  const struct {
    const char* name;
    Bytes input;
    std::string result;
  } cases[] = {
      {"101 items in two answers", items101, "más ítems que el tope (contados antes de decodificar)"},
      {"100 items", items100, "decoded"},
      {"status 99", answer({0x08, 0x63}), "un estado fuera de rango"},
      {"status 600", answer({0x08, 0xd8, 0x04}), "un estado fuera de rango"},
      {"status over 16 bits", answer({0x08, 0x80, 0x80, 0x04}), "un estado fuera de rango"},
      {"64 two-byte characters", answer(error128), "decoded"},
      {"65 characters", answer(error65), "un texto más largo que su tope"},
      {"not protobuf", {0x5a, 0x09}, "protobuf no válido"},
  };
  // In the status rows, d8 04 is 88 + 4 * 128 = 600, and 80 80 04 is 4 * 16,384 = 65,536, one more
  // than 16 bits can hold.
  for (const auto& c : cases) {
    auto reply = decode_store_response(c.input);
    EXPECT_EQ(reply ? "decoded" : reply.error().message, c.result) << c.name;
  }
  const struct {
    Bytes input;
    StoreReply reply;
  } outcomes[] = {
      {delimited(0x62, {0x08, 0x05}), Unsupported{}},
      {{}, Unsupported{}},
      {delimited(0x6a, {0x08, 0x03}), Refused{RefuseReason::Busy, 0, true}},
      {delimited(0x6a, {0x08, 0x01, 0x10, 0x01}), Refused{RefuseReason::UnknownOperation, 0, false}},
      {delimited(0x6a, {0x08, 0x09, 0x10, 0x01}), Refused{RefuseReason::Other, 9, true}},
      {delimited(0x52, {0x08, 0x02}), HelloReply{true, false}},
  };
  // Unknown values become outcomes, not errors: the 5 in field 12 and the empty input give
  // Unsupported, and refusal reason 9 gives Other with the 9 kept. The last flag of Refused is
  // true for Busy though field 2 is absent, and false for UnknownOperation though field 2 is 1, so
  // for these two the reason decides it.
  for (const auto& c : outcomes) EXPECT_EQ(decode_store_response(c.input), c.reply) << hex_encode(c.input);
  // Unsupported can come out of decoding but cannot be encoded, as with UnknownOp among the
  // requests.
  EXPECT_EQ(encode_store_response(Unsupported{}).error().message, "un resultado desconocido no se escribe");
}

}  // namespace
}  // namespace corvetail::core::store_wire
