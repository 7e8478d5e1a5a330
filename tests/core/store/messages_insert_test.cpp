/*
 * Stores messages and checks both the outcome returned and what the tables hold afterwards: the
 * row, the group's statistics, rival copies, vault files and video descriptions.
 * insert_message_atomic decides from the row already held and from the origin given;
 * insert_message acts as the node's own save; insert_message_checked also looks at known absences
 * and timestamps, and returns a code with the time of the row held before. The parameterized cases
 * cover the decision itself, and the fixture tests below cover its effects.
 */
#include "core/store/messages_insert.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "core/store/group_deletions.hpp"
#include "core/store/messages_read.hpp"
#include "core/store/store_clock.hpp"
#include "tests/core/store/store_fixture.hpp"

namespace corvetail::core {
namespace {

using testing::peer;
using testing::seal_v1;
using testing::sealed_message;
using testing::StoreTest;
using testing::text_message;

constexpr auto kLocal = InsertOrigin::Local;
constexpr auto kPeer = InsertOrigin::OtherPeer;

// The id is fixed, so two albums always meet on the same row. The media type is what sets them
// apart from plain messages, where a newer time does not replace the stored row.
ChatMessage album(std::int64_t timestamp, std::uint8_t sender = 1) {
  auto m = text_message("g", "album", sender, timestamp, "[\"cid\"]");
  m.media_type = "application/x-corvetail-album";
  return m;
}

// The envelope defaults to 7, 7; cases that need a different one for the newer copy pass 8, 8.
ChatMessage sealed_album(std::int64_t timestamp, Bytes seal, Bytes enc_body = {7, 7}) {
  auto m = sealed_message("g", "album", 1, timestamp, std::move(enc_body));
  m.media_type = "application/x-corvetail-album";
  m.seal = std::move(seal);
  return m;
}

ChatMessage with_wire_sender(ChatMessage m, std::uint8_t wire) {
  m.wire_sender = peer(wire);
  return m;
}

// The opened copy of an envelope that travelled through another peer: same envelope and header,
// the author in sender_peer_id and the relaying peer in wire_sender.
ChatMessage opened_copy(ChatMessage envelope, std::uint8_t author, std::uint8_t wire) {
  envelope.sender_peer_id = peer(author);
  envelope.wire_sender = peer(wire);
  envelope.text = "abierto";
  envelope.sender_name = "autora";
  return envelope;
}

// Without a stored message the case starts from an empty table and stored_origin is not used.
struct OutcomeCase {
  const char* name;
  std::optional<ChatMessage> stored;
  InsertOrigin stored_origin;
  ChatMessage arriving;
  InsertOrigin origin;
  InsertOutcome expected;
};

void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.name; }

class InsertOutcomes : public StoreTest, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(InsertOutcomes, DecidesFromTheStoredRow) {
  const auto& c = GetParam();
  if (c.stored) {
    ASSERT_TRUE(insert_message_atomic(store(), *c.stored, c.stored_origin));
  }
  auto outcome = insert_message_atomic(store(), c.arriving, c.origin);
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_EQ(*outcome, c.expected);
}

// Taken when the cases are made, which may be minutes before a case runs in a whole-binary run:
// the far-future cases keep a day's margin.
const std::int64_t kStoreNow = store_now_seconds();

// Each case stores its first message, if it has one, and sends the second at it. A week is 604,800
// seconds: the future albums are dated one second past it plus a day, so they stay too far ahead
// although the clock moves on after kStoreNow is taken, while the one at 604,000 only comes closer
// to the present and needs no margin. The same future album is accepted as a local save, since the
// limit applies to what peers send.
INSTANTIATE_TEST_SUITE_P(
    Cases, InsertOutcomes,
    ::testing::Values(
        OutcomeCase{"new_id", std::nullopt, kPeer, text_message("g", "m", 1, 100), kPeer, InsertOutcome::Inserted},
        OutcomeCase{"local_save_over_row", text_message("g", "m", 1, 100), kPeer,
                    text_message("g", "m", 1, 100, "editado"), kLocal, InsertOutcome::Overwritten},
        OutcomeCase{"same_plain_message_twice", text_message("g", "m", 1, 100), kPeer,
                    text_message("g", "m", 1, 100), kPeer, InsertOutcome::Merged},
        OutcomeCase{"other_author", text_message("g", "m", 1, 100), kPeer, text_message("g", "m", 2, 100), kPeer,
                    InsertOutcome::ForeignId},
        OutcomeCase{"same_author_other_time_is_not_replaced", text_message("g", "m", 1, 100), kPeer,
                    text_message("g", "m", 1, 300, "otro"), kPeer, InsertOutcome::Merged},
        OutcomeCase{"newer_album", album(100), kPeer, album(200), kPeer, InsertOutcome::AlbumReplaced},
        OutcomeCase{"album_same_time", album(100), kPeer, album(100), kPeer, InsertOutcome::Merged},
        OutcomeCase{"older_album", album(200), kPeer, album(100), kPeer, InsertOutcome::Merged},
        OutcomeCase{"album_from_future", std::nullopt, kPeer, album(kStoreNow + 604'801 + 86'400), kPeer,
                    InsertOutcome::AlbumFromFuture},
        OutcomeCase{"album_from_future_saved_locally", std::nullopt, kPeer, album(kStoreNow + 604'801 + 86'400), kLocal,
                    InsertOutcome::Inserted},
        OutcomeCase{"album_within_a_week", std::nullopt, kPeer, album(kStoreNow + 604'000), kPeer,
                    InsertOutcome::Inserted},
        OutcomeCase{"newer_album_without_envelope_over_envelope", sealed_album(100, {}), kPeer, album(200), kPeer,
                    InsertOutcome::Merged},
        OutcomeCase{"newer_album_without_plaintext_over_opened", album(100), kPeer,
                    [] {
                      // Newer, but with neither text nor envelope: replacing the opened album with
                      // it would lose the content, so the stored one stays.
                      auto m = album(200);
                      m.text.clear();
                      m.sender_name.clear();
                      return m;
                    }(),
                    kPeer, InsertOutcome::Merged},
        OutcomeCase{"newer_sealed_album_sealed_by_someone_else", sealed_album(100, seal_v1(1)), kPeer,
                    sealed_album(200, seal_v1(2), {8, 8}), kPeer, InsertOutcome::Merged},
        OutcomeCase{"newer_sealed_album_over_unsealed_envelope", sealed_album(100, {}), kPeer,
                    sealed_album(200, seal_v1(1), {8, 8}), kPeer, InsertOutcome::AlbumReplaced},
        OutcomeCase{"seal_names_same_author_under_other_sender",
                    [] {
                      auto m = sealed_message("g", "m", 1, 100);
                      m.seal = seal_v1(1, 7);
                      return m;
                    }(),
                    kPeer,
                    [] {
                      // The outer senders are 1 and 5, which alone would make this a foreign id.
                      // Both seals name author 1, and that is what the comparison goes by.
                      auto m = sealed_message("g", "m", 5, 100);
                      m.seal = seal_v1(1);
                      return m;
                    }(),
                    kPeer, InsertOutcome::Merged},
        OutcomeCase{"opened_copy_of_relayed_envelope", with_wire_sender(sealed_message("g", "m", 1, 100), 3), kPeer,
                    opened_copy(sealed_message("g", "m", 1, 100), 1, 3), kPeer, InsertOutcome::Merged},
        OutcomeCase{"relayed_copy_without_envelope", with_wire_sender(sealed_message("g", "m", 1, 100), 3), kPeer,
                    with_wire_sender(text_message("g", "m", 1, 100), 3), kPeer, InsertOutcome::ForeignId}),
    [](const auto& info) { return std::string(info.param.name); });

class InsertMessage : public StoreTest {
 protected:
  // Returns an empty message when the row is missing, so that the caller's comparisons fail in the
  // normal way and no empty value is dereferenced.
  ChatMessage stored(const std::string& id, const std::string& group = "g") {
    auto m = get_message(store(), group, id);
    EXPECT_TRUE(m && *m);
    return m && *m ? **m : ChatMessage{};
  }
  // Gives -1 when the group has no statistics row at all, which keeps that apart from a row that
  // holds 0.
  std::int64_t stat(const char* column) {
    return scalar(std::string("SELECT COALESCE((SELECT ") + column + " FROM group_stats WHERE group_id = 'g'), -1)");
  }
};

// The whole message is compared, so a column left out of the insertion or the reading, or two
// swapped ones, would show as a difference. Neighbouring text fields hold different values for
// that reason.
TEST_F(InsertMessage, StoresEveryFieldAndReadsItBack) {
  ChatMessage m = text_message("g", "m", 1, 100);
  m.reply_to_id = "r";
  m.media_cid = "cid";
  m.media_type = "video/mp4";
  m.media_filename = "v.mp4";
  m.media_size = 5000;
  m.media_width = 640;
  m.media_height = 480;
  m.thumb_cid = "t";
  m.thumb_data = {1, 2, 3};
  m.hls_manifest = "#EXTM3U";
  m.hls_init_cid = "init";
  m.hls_segment_cids = {"s1", "s2"};
  m.reshare_of_msg_id = "orig";
  m.media_enc = 1;
  m.media_key = "mk";
  m.hls_init_key = "ik";
  m.hls_segment_keys = {"k1", "k2"};
  m.enc_body = {4, 5};
  m.thumb_key = "tk";
  m.seal = {6};
  ASSERT_TRUE(insert_message_atomic(store(), m, kPeer));
  EXPECT_EQ(stored("m"), m);
  EXPECT_EQ(stat("message_count"), 1);
  EXPECT_EQ(stat("total_size"), 5000);
}

TEST_F(InsertMessage, EnvelopeThenOpenedCopyFillsPlaintextAndSenderPair) {
  auto envelope = with_wire_sender(sealed_message("g", "m", 1, 100), 3);
  ASSERT_TRUE(insert_message_atomic(store(), envelope, kPeer));
  // Stored as it travels: the wire sender in sender_peer_id.
  EXPECT_EQ(stored("m").sender_peer_id, peer(3));
  EXPECT_TRUE(stored("m").wire_sender.empty());

  // The row names sender 3 and the opened copy names author 1; they are matched through the copy's
  // wire sender 3 and the equal envelope. The merge then puts the author in sender_peer_id and
  // moves 3 to wire_sender. Without an envelope the wire sender does not count, as the case
  // relayed_copy_without_envelope shows.
  auto outcome = insert_message_atomic(store(), opened_copy(sealed_message("g", "m", 1, 100), 1, 3), kPeer);
  ASSERT_EQ(outcome, InsertOutcome::Merged);
  const auto row = stored("m");
  EXPECT_EQ(row.text, "abierto");
  EXPECT_EQ(row.sender_name, "autora");
  EXPECT_EQ(row.sender_peer_id, peer(1));
  EXPECT_EQ(row.wire_sender, peer(3));
  EXPECT_EQ(stat("message_count"), 1);
}

TEST_F(InsertMessage, DifferingEnvelopeOfSameAuthorBecomesContender) {
  ASSERT_TRUE(insert_message_atomic(store(), sealed_message("g", "m", 1, 100), kPeer));
  // Same author and time but another envelope. The outcome is still Merged, yet nothing of the
  // rival reaches the row, not even its media size of 77: it is set aside whole in
  // message_contenders.
  auto rival = sealed_message("g", "m", 1, 100, Bytes{1, 1});
  rival.media_size = 77;
  EXPECT_EQ(insert_message_atomic(store(), rival, kPeer), InsertOutcome::Merged);
  EXPECT_EQ(stored("m").enc_body, (Bytes{9, 9, 9}));
  EXPECT_EQ(stored("m").media_size, 0);
  EXPECT_EQ(count_rows("message_contenders"), 1);
}

TEST_F(InsertMessage, ForeignIdLeavesMessagesAndStatisticsAlone) {
  auto original = text_message("g", "m", 1, 100);
  original.media_size = 10;
  ASSERT_TRUE(insert_message_atomic(store(), original, kPeer));
  // The size of 999 would show in total_size if the statistics were changed before the author was
  // compared.
  auto foreign = text_message("g", "m", 2, 100, "intruso");
  foreign.media_size = 999;
  EXPECT_EQ(insert_message_atomic(store(), foreign, kPeer), InsertOutcome::ForeignId);
  EXPECT_EQ(stored("m"), original);
  EXPECT_EQ(stat("message_count"), 1);
  EXPECT_EQ(stat("total_size"), 10);
  // The stored row is opened, so a foreign copy is not kept as a contender either.
  EXPECT_EQ(count_rows("message_contenders"), 0);
}

// The outcome is the same ForeignId as for an opened row, but here the stored row is unopened and
// the arriving copy is sealed, so the copy is kept aside. A caller cannot take ForeignId to mean
// that nothing was written.
TEST_F(InsertMessage, ForeignSealedCopyOverUnopenedRowIsKeptAsContender) {
  ASSERT_TRUE(insert_message_atomic(store(), sealed_message("g", "m", 1, 100), kPeer));
  EXPECT_EQ(insert_message_atomic(store(), sealed_message("g", "m", 2, 100, {5}), kPeer), InsertOutcome::ForeignId);
  EXPECT_EQ(count_rows("message_contenders"), 1);
}

// The second save overwrites the row, so the count stays at 1 and the total moves by the
// difference: 40 - 100 = -60, from 100 to 40.
TEST_F(InsertMessage, LocalSaveAdjustsTotalSizeByTheDifference) {
  auto m = text_message("g", "m", 1, 100);
  m.media_size = 100;
  ASSERT_TRUE(insert_message(store(), m));
  m.media_size = 40;
  ASSERT_TRUE(insert_message(store(), m));
  EXPECT_EQ(stat("message_count"), 1);
  EXPECT_EQ(stat("total_size"), 40);
  // With the total forced down to 10, going from 40 bytes to 0 would leave 10 - 40 = -30.
  exec("UPDATE group_stats SET total_size = 10 WHERE group_id = 'g'");
  m.media_size = 0;
  ASSERT_TRUE(insert_message(store(), m));
  EXPECT_EQ(stat("total_size"), 0);  // never below 0
}

// Peers may deliver the envelope again after it was opened. That copy has no text or key, and a
// merge that copied its empty fields would wipe what had been read.
TEST_F(InsertMessage, EnvelopeDeliveryNeverErasesOpenedContent) {
  auto opened = text_message("g", "m", 1, 100, "texto");
  opened.enc_body = {9, 9, 9};
  opened.media_key = "clave";
  ASSERT_TRUE(insert_message_atomic(store(), opened, kPeer));
  EXPECT_EQ(insert_message_atomic(store(), sealed_message("g", "m", 1, 100), kPeer), InsertOutcome::Merged);
  EXPECT_EQ(stored("m").text, "texto");
  EXPECT_EQ(stored("m").media_key, "clave");
}

// A local save overwrites where a peer's copy merges: the new envelope 2, 2 and its header replace
// the old ones, and the clear key goes with them. The text survives because the arriving message
// has none to put in its place.
TEST_F(InsertMessage, LocalSaveOfAnEnvelopeKeepsTextButDropsClearKeys) {
  auto opened = text_message("g", "m", 1, 100, "texto");
  opened.media_key = "clave";
  opened.thumb_cid = "thumb";
  ASSERT_TRUE(insert_message(store(), opened));
  auto envelope = sealed_message("g", "m", 1, 100, {2, 2});
  ASSERT_EQ(insert_message_atomic(store(), envelope, kLocal), InsertOutcome::Overwritten);
  const auto row = stored("m");
  EXPECT_EQ(row.text, "texto");
  EXPECT_EQ(row.media_key, "");
  EXPECT_EQ(row.thumb_cid, "");  // with an envelope the incoming header rules whole
  EXPECT_EQ(row.enc_body, (Bytes{2, 2}));
}

// The replacement takes the time and content of the newer album but not its seal, since the
// envelope it replaces had none. Code that reads the row later must accept an album without a
// seal.
TEST_F(InsertMessage, ReplacedAlbumOverUnsealedEnvelopeIsWrittenWithoutSeal) {
  ASSERT_TRUE(insert_message_atomic(store(), sealed_album(100, {}), kPeer));
  ASSERT_EQ(insert_message_atomic(store(), sealed_album(200, seal_v1(1), {8, 8}), kPeer),
            InsertOutcome::AlbumReplaced);
  EXPECT_TRUE(stored("album").seal.empty());
  EXPECT_EQ(stored("album").timestamp, 200);
}

TEST_F(InsertMessage, OnlyOwnLocallySavedMediaEntersTheVault) {
  // Has to come before the saves: the vault takes a file by comparing the sender with this id.
  store().set_own_peer_id(peer(1));
  auto photo = [](std::string id, std::uint8_t sender, std::string type) {
    auto m = text_message("g", std::move(id), sender, 100, "");
    // Reads m.id and not id, which was moved from on the line above.
    m.media_cid = "cid-" + m.id;
    m.media_type = std::move(type);
    return m;
  };
  // The first photo meets every condition. Each of the next three fails one: another sender, a
  // type that is neither image nor video, and an origin other than a local save, even though it is
  // the account's own.
  ASSERT_TRUE(insert_message(store(), photo("own", 1, "image/jpeg")));
  ASSERT_TRUE(insert_message(store(), photo("other", 2, "image/jpeg")));
  ASSERT_TRUE(insert_message(store(), photo("doc", 1, "text/plain")));
  ASSERT_TRUE(insert_message_atomic(store(), photo("received", 1, "image/png"), InsertOrigin::OwnAccount));
  EXPECT_EQ(count_rows("shared_files"), 1);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM shared_files WHERE cid = 'cid-own' AND origin_group_id = 'g'"), 1);
}

TEST_F(InsertMessage, VaultSkipsFilesTheAccountMarkedDeleted) {
  store().set_own_peer_id(peer(1));
  // The mark is found under the key vault/file/ followed by the media_cid. The message is
  // otherwise fit for the vault, being the node's own video saved locally, so the mark alone keeps
  // it out.
  exec("INSERT INTO acct_state (key, lamport, device, deleted) VALUES ('vault/file/cid-x', 1, 1, 1)");
  auto m = text_message("g", "m", 1, 100, "");
  m.media_cid = "cid-x";
  m.media_type = "video/mp4";
  ASSERT_TRUE(insert_message(store(), m));
  EXPECT_EQ(count_rows("shared_files"), 0);
}

// Descriptions are stored by media_cid, so several messages that share a video share one row. The
// segment ids are joined with commas.
TEST_F(InsertMessage, HlsDescriptionIsKeptPerMedia) {
  auto video = text_message("g", "v1", 1, 100);
  video.hls_manifest = "manifest-1";
  ASSERT_TRUE(insert_message(store(), video));
  EXPECT_EQ(count_rows("media_hls"), 0);  // no media_cid, no row

  video.media_cid = "cid";
  video.hls_segment_cids = {"a", "b"};
  ASSERT_TRUE(insert_message(store(), video));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM media_hls WHERE media_cid = 'cid' AND hls_segment_cids = 'a,b'"), 1);

  // A received copy only fills empty columns; a local save brings the newer description.
  auto received = video;
  // A new id makes this a new message about the same media, so what is tested is the media_hls row
  // and not the merge of messages.
  received.id = "v2";
  received.hls_manifest = "manifest-2";
  ASSERT_TRUE(insert_message_atomic(store(), received, kPeer));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM media_hls WHERE hls_manifest = 'manifest-1'"), 1);
  received.id = "v3";
  ASSERT_TRUE(insert_message(store(), received));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM media_hls WHERE hls_manifest = 'manifest-2'"), 1);
}

TEST_F(InsertMessage, FailedInsertLeavesNoTraceAndReleasesTheWriter) {
  // The trigger makes a later part of the insertion fail. If the parts were not one transaction,
  // the message row or the statistics would stay behind without the video description.
  exec("CREATE TRIGGER fail_hls BEFORE INSERT ON media_hls BEGIN SELECT RAISE(ABORT, 'hls refused'); END");
  auto video = text_message("g", "m", 1, 100);
  video.media_cid = "cid";
  video.media_size = 50;
  video.hls_manifest = "manifest";
  auto outcome = insert_message_atomic(store(), video, kPeer);
  ASSERT_FALSE(outcome);
  EXPECT_NE(outcome.error().message.find("hls refused"), std::string::npos);
  EXPECT_EQ(count_rows("messages"), 0);
  EXPECT_EQ(count_rows("group_stats"), 0);

  EXPECT_FALSE(insert_message(store(), video));
  EXPECT_EQ(count_rows("messages"), 0);
  // The writer is free and out of any transaction.
  EXPECT_EQ(insert_message_atomic(store(), text_message("g", "other", 1, 100), kPeer), InsertOutcome::Inserted);
}

// The statistics are kept by adding to a stored value, so two handles writing to one file could
// lose an addition if reading the row and updating the totals were not in one write transaction.
TEST(InsertMessageConcurrency, TwoHandlesOnOneFileKeepStatisticsExact) {
  corvetail::testing::TempFolder folder;
  auto first = open_store(folder / "db");
  auto second = open_store(folder / "db");
  ASSERT_TRUE(first && second);
  // The prefixes keep the ids apart, a0 to a199 and b0 to b199, so every insertion must be new. An
  // assertion that fails leaves just this thread's loop, and the totals below then fall short.
  auto writer = [](SqliteStore& store, const std::string& prefix) {
    for (int n = 0; n < 200; ++n) {
      auto m = text_message("g", prefix + std::to_string(n), 1, n);
      m.media_size = 1;
      ASSERT_EQ(insert_message_atomic(store, m, kPeer), InsertOutcome::Inserted);
    }
  };
  // std::thread copies its arguments, and std::ref lets the lambda receive the store itself by
  // reference.
  std::thread a(writer, std::ref(**first), "a");
  std::thread b(writer, std::ref(**second), "b");
  a.join();
  b.join();
  EXPECT_EQ(count_group_messages(**first, "g"), 400u);
  auto reader = (*first)->acquire_read_connection();
  auto stats = reader->prepare("SELECT message_count, total_size FROM group_stats WHERE group_id = 'g'");
  ASSERT_TRUE(stats && *stats->step());
  // Two threads of 200 messages with one byte each make 400 for both the count and the size.
  EXPECT_EQ(stats->column_int(0), 400);
  EXPECT_EQ(stats->column_int(1), 400);
}

// A group whose deletion this node keeps takes no row again, whoever brings it and however: a
// received copy, a history row, the node's own save. Another group's deletion stops nothing.
TEST_F(InsertMessage, AGroupWhoseDeletionIsKeptTakesNoRow) {
  // The deletion is dated 50 and kept at 60, and the messages below are dated 100, so a message
  // later than the deletion is refused too.
  ASSERT_TRUE(keep_group_deletion(store(), DeleteGroupSignal{"borrado", peer(1), 50, Bytes(64, 1)}, 60));
  struct Case {
    const char* group;
    bool taken;
  };
  for (const auto& [group, taken] : {Case{"borrado", false}, Case{"otro", true}}) {
    SCOPED_TRACE(group);
    const auto received = insert_message_atomic(store(), text_message(group, "recibido", 1, 100), kPeer);
    ASSERT_TRUE(received) << received.error().message;
    EXPECT_EQ(*received == InsertOutcome::GroupDeleted, !taken);
    const auto paged = insert_message_checked(store(), text_message(group, "de-pagina", 1, 100), kPeer);
    ASSERT_TRUE(paged) << paged.error().message;
    EXPECT_EQ(paged->code == CheckedInsert::Code::GroupDeleted, !taken);
    // insert_message has no outcome to tell the refusal with, so it comes back as an error, while
    // the two calls above succeed and report GroupDeleted.
    EXPECT_EQ(insert_message(store(), text_message(group, "propio", 2, 100)).has_value(), taken);
    // One row from each of the three calls when the group takes them. In the deleted group not
    // even a statistics row is created.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM messages WHERE group_id = '" + std::string(group) + "'"), taken ? 3 : 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM group_stats WHERE group_id = '" + std::string(group) + "'"), taken ? 1 : 0);
  }
}

class CheckedInsertTest : public StoreTest {};

// Reason 4 blocks the insertion and reason 1 does not, so being listed as absent is not enough by
// itself. The 0 in both results means no row was held before the call.
TEST_F(CheckedInsertTest, KnownAbsentWithReasonFourWritesNothing) {
  exec("INSERT INTO hist_known_absent (group_id, id, stamp, reason, at) VALUES ('g', 'gone', 0, 4, 0)");
  exec("INSERT INTO hist_known_absent (group_id, id, stamp, reason, at) VALUES ('g', 'later', 0, 1, 0)");
  EXPECT_EQ(insert_message_checked(store(), text_message("g", "gone", 1, 100), kPeer),
            (CheckedInsert{CheckedInsert::Code::KnownAbsent, 0}));
  EXPECT_EQ(insert_message_checked(store(), text_message("g", "later", 1, 100), kPeer),
            (CheckedInsert{CheckedInsert::Code::Stored, 0}));
  EXPECT_EQ(count_rows("messages"), 1);
}

// The time returned is that of the row already held, 200 in all three. An older copy is refused,
// an equal one counts as stored, and one dated 300 keeps the held time, which the caller learns
// from KeptOtherTimestamp.
TEST_F(CheckedInsertTest, NewerStoredCopyWins) {
  ASSERT_TRUE(insert_message_atomic(store(), text_message("g", "m", 1, 200), kPeer));
  EXPECT_EQ(insert_message_checked(store(), text_message("g", "m", 1, 100, "viejo"), kPeer),
            (CheckedInsert{CheckedInsert::Code::StoredIsNewer, 200}));
  EXPECT_EQ(insert_message_checked(store(), text_message("g", "m", 1, 200), kPeer),
            (CheckedInsert{CheckedInsert::Code::Stored, 200}));
  EXPECT_EQ(insert_message_checked(store(), text_message("g", "m", 1, 300), kPeer),
            (CheckedInsert{CheckedInsert::Code::KeptOtherTimestamp, 200}));
}

TEST_F(CheckedInsertTest, MapsTheRemainingOutcomes) {
  ASSERT_TRUE(insert_message_atomic(store(), text_message("g", "m", 1, 100), kPeer));
  // A foreign author at the same time gives NotStored, with the time of the row that holds the id.
  EXPECT_EQ(insert_message_checked(store(), text_message("g", "m", 2, 100), kPeer),
            (CheckedInsert{CheckedInsert::Code::NotStored, 100}));
  // 700,000 seconds is beyond the week allowed. It leaves no row, so the album dated 100 that
  // follows is the first under its id and reports 0.
  EXPECT_EQ(insert_message_checked(store(), album(store_now_seconds() + 700'000), kPeer),
            (CheckedInsert{CheckedInsert::Code::AlbumTooFarAhead, 0}));
  EXPECT_EQ(insert_message_checked(store(), album(100), kPeer), (CheckedInsert{CheckedInsert::Code::Stored, 0}));
}

}  // namespace
}  // namespace corvetail::core
