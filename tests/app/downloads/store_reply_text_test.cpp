// The text form of store replies, with bounded renderings of blobs and items.
#include <gtest/gtest.h>

#include "app/downloads/store_reply_text.hpp"

namespace corvetail::app::downloads {
namespace {

namespace wire = core::store_wire;

TEST(StoreReplyText, NamesTheVariantAndItsFieldsInOrder) {
  EXPECT_EQ(store_reply_text(wire::HelloReply{true, false}), "Hello { inbox: true, archive: false }");
  EXPECT_EQ(store_reply_text(wire::Unsupported{}), "Unsupported");
  // Quotes and the newline inside the reason come out as backslash escapes, which keeps the reply
  // on one line.
  EXPECT_EQ(store_reply_text(wire::Pushed{wire::PushOutcome::AlreadyHad, "ya \"estaba\"\n"}),
            R"(Pushed { outcome: AlreadyHad, reason: "ya \"estaba\"\n" })");
  // The code 77 is printed because the reason is Other; Busy below prints without its 0.
  wire::Refused other{wire::RefuseReason::Other, 77, true};
  EXPECT_EQ(store_reply_text(other), "Refused { reason: Other(77), transient: true }");
  EXPECT_EQ(store_reply_text(wire::Refused{wire::RefuseReason::Busy, 0, true}), "Refused { reason: Busy, transient: true }");

  wire::Answer answer;
  answer.status = 409;
  answer.error = "stale";
  answer.version = 3;
  answer.blob = Bytes(100, 0xab);
  // The items' bytes are run together as 010203 after their count, while their ids and numbers are
  // left out.
  answer.items = {wire::Item{"i", 1, Bytes{1, 2}}, wire::Item{"j", 2, Bytes{3}}};
  std::string hex;
  // These 64 pairs are the part of the 100-byte blob that is shown. The ellipsis marks the cut,
  // and the stated size remains the full 100 B.
  for (int i = 0; i < 64; ++i) hex += "ab";
  // Optional fields are printed even when unset, as None; set ones are wrapped in Some.
  EXPECT_EQ(store_reply_text(answer),
            "Answer(Answer { status: 409, error: \"stale\", retry_after: None, id: None, items: 2 items [010203], "
            "blob: Some(100 B [" + hex + "…]), updated_at: None, version: Some(3), ts: None })");
}

}  // namespace
}  // namespace corvetail::app::downloads
