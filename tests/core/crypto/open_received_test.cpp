/*
 * Exercises the opening of group messages with a sealed body: which message and signature status
 * come out, and which rows fail to open. Success and authenticity are separate results, since a
 * row whose signature is forged still opens and reports that in its status. The fixture supplies
 * an author, a group key and a plain message, from which the tests build sealed rows and then
 * spoil one aspect at a time.
 */
#include "core/crypto/open_received.hpp"

#include <gtest/gtest.h>

#include "core/crypto/group_row_seal.hpp"
#include "tests/core/crypto/group_row_fixture.hpp"

namespace corvetail::core {
namespace {

using testing::BodyKind;
using testing::group_key_of;
using testing::keypair_from_seed;
using testing::own_message;
using testing::peer_id_of;
using testing::sealed_row;

class OpenSealed : public ::testing::Test {
 protected:
  p2p::Keypair author = keypair_from_seed(1);
  GroupKeyBytes key = group_key_of(5);
  // Initialised from author, so it must stay declared after it.
  ChatMessage message = own_message(author);
};

TEST_F(OpenSealed, SignedRowOpensWithItsSealAndFields) {
  const ChatMessage row = sealed_row(author, message, key, BodyKind::Signed);
  // Text left in the outer row must give way to the text from the sealed body.
  ChatMessage junk = row;
  junk.text = "left over";
  auto opened = open_sealed_message(junk, key);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->status, SealStatus::signed_());
  ChatMessage expected = message;
  expected.enc_body = row.enc_body;
  expected.seal = row.seal;
  EXPECT_EQ(opened->message, expected);
}

TEST_F(OpenSealed, UnopenableRows) {
  const ChatMessage row = sealed_row(author, message, key, BodyKind::Signed);
  ChatMessage plain = message;
  // An unsealed message comes back unchanged and unsigned, even with a key other than the
  // fixture's.
  auto as_is = open_sealed_message(plain, group_key_of(9));
  ASSERT_TRUE(as_is);
  EXPECT_EQ(as_is->message, plain);
  EXPECT_EQ(as_is->status, SealStatus::unsigned_());

  ChatMessage short_body = row;
  short_body.enc_body.resize(27);
  EXPECT_FALSE(open_sealed_message(short_body, key));
  EXPECT_FALSE(open_sealed_message(row, group_key_of(9)));
  ChatMessage undecodable = row;
  // Sealed under the right key, so decryption succeeds and decoding is what fails: 0x05 announces
  // five bytes that are not there.
  undecodable.enc_body = seal_with_group_key(key, BodyNonce{}, Bytes{0x0A, 0x05});
  EXPECT_FALSE(open_sealed_message(undecodable, key));
}

TEST_F(OpenSealed, SealOfAnotherWriterIsDropped) {
  ChatMessage row = sealed_row(author, message, key, BodyKind::Signed);
  const p2p::Keypair other = keypair_from_seed(2);
  // The replacement seal is made by another keypair. The body's own signature is untouched, so the
  // status stays signed and just the row seal is discarded.
  row.seal = *make_row_seal(row, other);
  auto opened = open_sealed_message(row, key);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->status, SealStatus::signed_());
  EXPECT_TRUE(opened->message.seal.empty());
}

TEST_F(OpenSealed, StatusesOfUnusualBodies) {
  const std::pair<BodyKind, SealStatus> cases[] = {
      {BodyKind::Unsigned, SealStatus::unsigned_()},
      {BodyKind::UnknownSuite, SealStatus::unknown_suite()},
      {BodyKind::Forged, SealStatus::forged(ForgedReason::BadSignature)},
  };
  for (const auto& [kind, status] : cases) {
    // These bodies open with their text intact, so a caller must look at the status and not take
    // success as proof of the author.
    auto opened = open_sealed_message(sealed_row(author, message, key, kind), key);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->status, status) << status.log_form();
    EXPECT_TRUE(opened->message.seal.empty());
    EXPECT_EQ(opened->message.text, "hola");
  }
}

TEST(RowRejections, TextsAndNumbers) {
  ChatMessage row;
  row.id = "abcdefghij";
  row.group_id = "0123456789";
  // Both helpers hand back the reason they were given.
  EXPECT_EQ(reject_author_row(row, SealStatus::unsigned_(), RowRejection::NoAuthorSignature),
            RowRejection::NoAuthorSignature);
  EXPECT_EQ(log_row_without_envelope(row, RowRejection::NoEnvelope), RowRejection::NoEnvelope);
  // Pins the number, so that inserting or reordering reasons ahead of this one is noticed.
  EXPECT_EQ(static_cast<int>(RowRejection::StoreFailure), 13);
  EXPECT_EQ(rejection_text(RowRejection::OwnEcho), "eco de un mensaje propio que ya está guardado");
}

}  // namespace
}  // namespace corvetail::core
