/*
 * Holds the JSON of chat requests, people, links and their previews, settings and identity state
 * to fixed texts. The records are filled by position, so the tests depend on the order of the
 * struct fields too. Flags and lists are written as given, even where one might seem to follow
 * from the other.
 */
#include "app/records/pchat_records.hpp"

#include <gtest/gtest.h>

#include "tests/app/records/record_json.hpp"

namespace corvetail::app {
namespace {

using testing::expect_json;

TEST(PchatRecordsJson, RequestsPeopleAndLinks) {
  // JSON escaping turns the line break into \n and leaves <b> as it is; the text is not prepared
  // for HTML at this point.
  expect_json(ChatRequestSummary{"r1", "12D3KooA", "Ana", "group", "Senderismo", 1700000000, 1700000005, "text",
                                 "hola\n<b>", ""},
              R"({"id":"r1","peer_id":"12D3KooA","name":"Ana","via":"group","via_group_name":"Senderismo",)"
              R"("created_at":1700000000,"received_at":1700000005,"preview_kind":"text","preview_text":"hola\n<b>",)"
              R"("preview_thumb_b64":""})");
  expect_json(GroupPerson{"12D3KooA", "Ana", false, true},
              R"({"peer_id":"12D3KooA","name":"Ana","has_chat":false,"blocked":true})");
  // The two times are 86400 seconds apart, one day. A name in asked_by goes together with used as
  // false: asking is kept apart from using.
  expect_json(ChatLinkInfo{"corvetail://chat/x", "single", 1700000000, 1700086400, false, {}, {"Dani"}, true},
              R"({"url":"corvetail://chat/x","kind":"single","created_at":1700000000,"expires_at":1700086400,)"
              R"("used":false,"used_by":[],"asked_by":["Dani"],"given":true})");
  // A permanent link has 0 as its expiry, so 0 means no end and not a time long past. used stays
  // false although used_by holds two names.
  expect_json(ChatLinkInfo{"corvetail://chat/y", "permanent", 1700000000, 0, false, {"Carla", "<b>Bea</b>"}, {}, false},
              R"({"url":"corvetail://chat/y","kind":"permanent","created_at":1700000000,"expires_at":0,)"
              R"("used":false,"used_by":["Carla","<b>Bea</b>"],"asked_by":[],"given":false})");
}

TEST(PchatRecordsJson, PreviewsOfValidAndRefusedLinks) {
  expect_json(ChatLinkPreview{true, "", "12D3KooA", "Ana", "permanent", 0, "c9"},
              R"({"valid":true,"reason":"","peer_id":"12D3KooA","name":"Ana","kind":"permanent","expires_at":0,)"
              R"("existing_chat_id":"c9"})");
  // A refused link keeps the same keys as a valid one, with empty texts and 0, and gives its
  // reason as a code word. A reader has to look at valid first.
  expect_json(ChatLinkPreview{false, "bad_format", "", "", "", 0, ""},
              R"({"valid":false,"reason":"bad_format","peer_id":"","name":"","kind":"","expires_at":0,)"
              R"("existing_chat_id":""})");
}

TEST(PchatRecordsJson, SettingsQrSafetyNumberOutcomeAndIdentity) {
  expect_json(PchatSettings{true, 3, 2}, R"({"allow_from_groups":true,"inbox_epoch":3,"nodes_with_inbox":2})");
  expect_json(QrSvg{29, "M0 0h7v1H0z"}, R"({"size":29,"path":"M0 0h7v1H0z"})");
  // The groups are texts, not numbers: as numbers "01234" would lose its leading zero and "00000"
  // shrink to 0.
  expect_json(SafetyNumberInfo{{"01234", "56789", "00000", "11111", "22222"}, true},
              R"({"groups":["01234","56789","00000","11111","22222"],"verified":true})");
  expect_json(PchatRequestStatus{"sent", "c1", ""}, R"({"status":"sent","chat_id":"c1","reason":""})");
  // The flags differ, so writing one under the other's key would show.
  expect_json(IdentityStatus{false, true}, R"({"is_new":false,"seed_acknowledged":true})");
}

}  // namespace
}  // namespace corvetail::app
