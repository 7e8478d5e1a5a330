/*
 * Holds the JSON of uploads, the backup queue, media sources, attestations and media data to fixed
 * texts. Records are filled by position, and a list or map is written straight from its container.
 */
#include "app/records/transfer_records.hpp"

#include <gtest/gtest.h>

#include "tests/app/records/record_json.hpp"

namespace corvetail::app {
namespace {

using testing::expect_json;

TEST(TransferRecordsJson, UploadProgressPayloadIsAList) {
  expect_json(std::vector<UploadProgress>{}, "[]");
  // The figures agree with each other: 500 of 1000 bytes at 250 a second leave 2 seconds and make
  // 50 percent. All of them are passed in as fields.
  expect_json(std::vector<UploadProgress>{{"u1", "v.mp4", "video/mp4", 500, 1000, 250, 2, 50}},
              R"([{"upload_id":"u1","filename":"v.mp4","mime_type":"video/mp4","bytes_sent":500,)"
              R"("bytes_total":1000,"speed_bps":250,"eta_secs":2,"pct":50}])");
}

TEST(TransferRecordsJson, BackupQueueUsesTheKeyMime) {
  // The type goes under "mime" here but under "mime_type" in uploads and media data, so the keys
  // are not interchangeable.
  expect_json(BackupQueueItem{"c1", "a.jpg", "image/jpeg", 10, "g1", "Uno", 1, "pendiente"},
              R"({"cid":"c1","filename":"a.jpg","mime":"image/jpeg","size":10,"group_id":"g1","group_name":"Uno",)"
              R"("replicas":1,"status":"pendiente"})");
}

TEST(TransferRecordsJson, SourcesAttestationsAndMedia) {
  // The content id is the key, and the value does not repeat it.
  expect_json(MediaSources{{"c1", {true, false, ""}}, {"c2", {false, true, "cleanup"}}},
              R"({"c1":{"in_disk":true,"stopped":false,"stop_cause":""},)"
              R"("c2":{"in_disk":false,"stopped":true,"stop_cause":"cleanup"}})");
  // Without attestations the time is null, not 0.
  expect_json(AttestationSummary{}, R"({"count":0,"attesters":[],"latest_ts_ns":null})");
  // Nanoseconds of this size are beyond 2^53, so a detour through a double would change the last
  // digits.
  expect_json(AttestationSummary{2, {"p1", "p2"}, 1700000000123456789},
              R"({"count":2,"attesters":["p1","p2"],"latest_ts_ns":1700000000123456789})");
  expect_json(MediaData{"AAE=", "image/gif"}, R"({"data":"AAE=","mime_type":"image/gif"})");
}

}  // namespace
}  // namespace corvetail::app
