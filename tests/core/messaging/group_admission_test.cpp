/*
 * Checks which rows admit_group_row lets into a group, and in what form they come out. Each test
 * seals a message from a fixed author under a fixed key, sometimes damages it, and admits it
 * against a store that may or may not hold that key. The outcome turns on the held key, the
 * author's signature, the row's date, the copies already stored and the origin of the row.
 * Admission only judges and opens a row; storing it is a separate step.
 */
#include "core/messaging/group_admission.hpp"

#include <gtest/gtest.h>

#include "core/crypto/group_key_text.hpp"
#include "core/store/group_keys.hpp"
#include "core/store/messages_forms.hpp"
#include "core/store/messages_insert.hpp"
#include "tests/core/crypto/group_row_fixture.hpp"
#include "tests/core/store/store_fixture.hpp"

namespace corvetail::core {
namespace {

using testing::BodyKind;
using testing::group_key_of;
using testing::keypair_from_seed;
using testing::own_message;
using testing::sealed_row;

constexpr std::int64_t kAfterCutoff = kUnsignedCutoff + 10;

class GroupAdmission : public testing::StoreTest {
 protected:
  // Members are initialised in declaration order, so author has to stay above message, which is
  // built from it.
  p2p::Keypair author = keypair_from_seed(1);
  GroupKeyBytes key = group_key_of(5);
  ChatMessage message = own_message(author);

  void hold_key() { ASSERT_TRUE(upsert_group_key(store(), message.group_id, group_key_text(key), 1)); }
  ChatMessage row(BodyKind kind) { return sealed_row(author, message, key, kind); }
  // By default a row comes from another peer and is judged after the cut-over, so a test names an
  // origin only when it wants different treatment.
  tl::expected<ChatMessage, RowRejection> admit(const ChatMessage& r, InsertOrigin origin = InsertOrigin::OtherPeer,
                                                std::int64_t now = kAfterCutoff) {
    return admit_group_row(store(), r, origin, now);
  }
};

TEST_F(GroupAdmission, SignedRowOpensUnderTheHeldKey) {
  hold_key();
  auto admitted = admit(row(BodyKind::Signed));
  ASSERT_TRUE(admitted);
  EXPECT_EQ(admitted->text, "hola");
  EXPECT_EQ(admitted->sender_name, "Ana");
  EXPECT_FALSE(is_sealed_unopened(*admitted));
}

// The author rule and the outer seal, each with the reason the log line and the caller get.
TEST_F(GroupAdmission, RefusedRows) {
  hold_key();
  ChatMessage late = message;
  // Dated exactly at the cut-over, not past it: the boundary itself already falls on the refused
  // side.
  late.timestamp = kUnsignedCutoff;
  ChatMessage tampered = row(BodyKind::Signed);
  // One flipped bit in the last byte is enough to break the outer seal while the rest of the row
  // stays as it was.
  tampered.seal.back() ^= 1;
  struct Case {
    const char* name;
    ChatMessage row;
    RowRejection reason;
  };
  const Case cases[] = {
      {"outer seal broken", tampered, RowRejection::OuterSeal},
      {"author block forged", row(BodyKind::Forged), RowRejection::NotSendersSignature},
      {"author block of an unknown suite", row(BodyKind::UnknownSuite), RowRejection::UnknownSuite},
      {"unsigned and dated after the cut-over", sealed_row(author, late, key, BodyKind::Unsigned),
       RowRejection::NoAuthorSignature},
  };
  for (const Case& c : cases) {
    auto admitted = admit(c.row);
    ASSERT_FALSE(admitted) << c.name;
    EXPECT_EQ(admitted.error(), c.reason) << c.name;
  }
}

TEST_F(GroupAdmission, UnsignedRowEntersOnlyWhileNoSignedCopyIsKnown) {
  hold_key();
  EXPECT_TRUE(admit(row(BodyKind::Unsigned)));
  // Inserted, not Merged, shows that the unsigned row admitted above left nothing in the store.
  // This insertion is what makes a signed copy known and turns the next answer around.
  ASSERT_EQ(insert_message_atomic(store(), *admit(row(BodyKind::Signed)), InsertOrigin::OtherPeer),
            InsertOutcome::Inserted);
  auto again = admit(row(BodyKind::Unsigned));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), RowRejection::NoAuthorSignature);
  // The node's own copies are never second-guessed.
  EXPECT_TRUE(admit(row(BodyKind::Unsigned), InsertOrigin::Local));
}

TEST_F(GroupAdmission, WithoutTheKeyARowWaitsSealed) {
  ChatMessage travelling = row(BodyKind::Signed);
  travelling.wire_sender = Bytes(38, 4);  // a peer's claim that only a seal may carry
  auto admitted = admit(travelling);
  ASSERT_TRUE(admitted);
  EXPECT_TRUE(is_sealed_unopened(*admitted));
  EXPECT_EQ(admitted->enc_body, travelling.enc_body);
  EXPECT_TRUE(admitted->wire_sender.empty());
  EXPECT_EQ(admitted->sender_peer_id, travelling.sender_peer_id);
}

TEST_F(GroupAdmission, PlainRowEntersOnlyWhileTheGroupHasNoKey) {
  ChatMessage plain = message;
  EXPECT_TRUE(admit(plain));
  hold_key();
  // The same row that passed a moment ago is refused once the key is held.
  auto refused = admit(plain);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), RowRejection::NoEnvelope);
  EXPECT_TRUE(admit(plain, InsertOrigin::OwnAccount));
}

}  // namespace
}  // namespace corvetail::core
