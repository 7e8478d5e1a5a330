/*
 * Checks how stored numbers become the words used in JSON, and how a stored request row becomes a
 * summary. A number without a word gets a fallback that depends on the function: "active" for a
 * state, "none" for a preview kind, and an empty text for an origin or a link kind. The summary
 * test sends good values through a row first and then odd ones.
 */
#include "app/records/pchat_words.hpp"

#include <gtest/gtest.h>

#include "app/records/pchat_records.hpp"
#include "p2p/identity/keypair.hpp"
#include "p2p/identity/peer_id.hpp"

namespace corvetail::app {
namespace {

struct WordCase {
  // A plain function pointer lets three functions of the same signature share one table.
  // chat_link_kind_word also accepts an absent number, so it is checked apart.
  std::string_view (*word)(std::int64_t);
  std::int64_t stored;
  std::string_view expected;
};

TEST(PchatWords, EveryStoredNumberGivesItsWordOrTheFallback) {
  const WordCase cases[] = {
      {chat_state_word, 1, "waiting"},      {chat_state_word, 2, "active"},
      {chat_state_word, 3, "blocked"},      {chat_state_word, 0, "active"},
      {chat_state_word, 7, "active"},       {chat_state_word, -1, "active"},
      {chat_origin_word, 1, "group"},       {chat_origin_word, 2, "link"},
      {chat_origin_word, 0, ""},            {chat_origin_word, 3, ""},
      {request_preview_kind_word, 1, "text"}, {request_preview_kind_word, 2, "photo"},
      {request_preview_kind_word, 0, "none"}, {request_preview_kind_word, 5, "none"},
  };
  // An unknown state such as 0, 7 or -1 reads as "active", so a new stored state needs its own
  // word or it will look active.
  for (const WordCase& c : cases) EXPECT_EQ(c.word(c.stored), c.expected) << c.stored << " → " << c.expected;
  EXPECT_EQ(chat_link_kind_word(1), "single");
  EXPECT_EQ(chat_link_kind_word(2), "permanent");
  EXPECT_EQ(chat_link_kind_word(3), "");
  // No stored kind gives the same empty text as an unknown one.
  EXPECT_EQ(chat_link_kind_word(std::nullopt), "");
}

TEST(ChatRequestSummaryOfRow, TakesEveryFieldWithItsConversion) {
  // The key is new on each run, so the expected text below takes the id from this object instead
  // of a literal.
  const p2p::PeerId peer = p2p::PeerId::from_public_key(p2p::Keypair::generate_ed25519().public_key());
  core::ChatRequestRow row;
  row.chat_id = std::string(32, 'a');
  // The row holds the id as raw bytes; the summary gives it in base58.
  row.requester_peer = peer.to_bytes();
  row.requester_name = "Ana";
  row.via = 1;
  row.via_group_name = "Senderismo";
  row.preview_kind = 2;
  row.preview_text = "mira";
  // ff fe becomes "//4=": twice six set bits, then 1110 filled up with two zero bits. The slash
  // shows the standard base64 alphabet, not the one for URLs.
  row.preview_thumb = Bytes{0xff, 0xfe};
  row.created_at = 100;
  row.received_at = 105;
  EXPECT_EQ(to_json(chat_request_summary(row)),
            R"({"id":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","peer_id":")" + peer.to_base58() +
                R"(","name":"Ana","via":"group","via_group_name":"Senderismo","created_at":100,"received_at":105,)"
                R"("preview_kind":"photo","preview_text":"mira","preview_thumb_b64":"//4="})");

  // Bytes that are no peer id, no thumbnail, an unknown kind and origin: empty texts and "none".
  row.requester_peer = Bytes{0x00, 0x01};
  row.preview_thumb.clear();
  row.preview_kind = 5;
  row.via = 0;
  // One unreadable field does not spoil the summary: the bad peer id turns into an empty text and
  // the other fields are still converted.
  const ChatRequestSummary odd = chat_request_summary(row);
  EXPECT_EQ(odd.peer_id, "");
  EXPECT_EQ(odd.preview_thumb_b64, "");
  EXPECT_EQ(odd.preview_kind, "none");
  EXPECT_EQ(odd.via, "");
}

}  // namespace
}  // namespace corvetail::app
