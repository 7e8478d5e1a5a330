// Objects served from their partial download, through a fake download view over a real ".part"
// file: what is present is answered at once with "no-cache"; a whole request gets the file as
// it stands.
#include "core/media/object_names.hpp"
#include "tests/app/media_server/media_server_fixture.hpp"

namespace corvetail::app::testing {
namespace {

constexpr std::uint64_t kChunk = 2'097'152;

class FakeDownloads final : public MediaDownloads {
 public:
  std::optional<PartialStatus> partial_status(std::string_view cid) const override {
    if (cid != cid_) return std::nullopt;
    return status_;
  }
  std::string partial_content_type(std::string_view) const override { return "video/mp4"; }

  std::string cid_;
  PartialStatus status_;
};

class PartialObjectTest : public MediaServerTest {
 protected:
  void SetUp() override {
    fake_ = std::make_shared<FakeDownloads>();
    downloads_ = fake_;
    MediaServerTest::SetUp();
    object_ = patterned_bytes(3 * kChunk, 7);
    fake_->cid_ = std::string(64, 'c');
    const auto part = core::part_file_path(folder_.path(), fake_->cid_);
    // Chunks 0 and 2 are on disk; chunk 1 is still a hole.
    std::string on_disk = object_;
    std::fill(on_disk.begin() + kChunk, on_disk.begin() + 2 * kChunk, '\0');
    write_text(part, on_disk);
    fake_->status_ = PartialStatus{part, object_.size(), kChunk, std::vector<std::uint8_t>{1, 0, 1}, kChunk};
  }

  std::shared_ptr<FakeDownloads> fake_;
  std::string object_;
};

TEST_F(PartialObjectTest, PresentRangeIsAnsweredAtOnceWithNoCache) {
  const auto answer = curl("-r 100-1099", base() + "/media/" + fake_->cid_);
  EXPECT_EQ(answer.head, "HTTP/1.1 206 Partial Content\r\nContent-Type: video/mp4\r\nContent-Length: 1000\r\n"
                         "Content-Range: bytes 100-1099/" +
                             std::to_string(object_.size()) + "\r\n" + origin_line() +
                             "Accept-Ranges: bytes\r\nCache-Control: no-cache\r\nX-Content-Type-Options: nosniff\r\n\r\n");
  EXPECT_EQ(answer.body, object_.substr(100, 1000));
}

TEST_F(PartialObjectTest, RangeIsCutAtTheFirstMissingChunk) {
  const std::uint64_t first = kChunk - 300'000;
  const auto answer = curl("-r " + std::to_string(first) + "-" + std::to_string(kChunk + 99), base() + "/media/" + fake_->cid_);
  EXPECT_NE(answer.head.find("Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(kChunk - 1) + "/"),
            std::string::npos)
      << answer.head;
  EXPECT_EQ(answer.body, object_.substr(first, kChunk - first));
}

TEST_F(PartialObjectTest, WholeRequestGetsTheFileAsItStands) {
  const auto answer = curl("", base() + "/media/" + fake_->cid_);
  EXPECT_NE(answer.head.find("Cache-Control: no-cache\r\n"), std::string::npos) << answer.head;
  EXPECT_EQ(answer.body.size(), object_.size());
  EXPECT_EQ(answer.body.substr(0, kChunk), object_.substr(0, kChunk));
}

}  // namespace
}  // namespace corvetail::app::testing
