#pragma once
// Pages of account-state items and the root that lists them, with the padded
// form in which both are published.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/records/record_decode_error.hpp"
#include "p2p/util/bytes.hpp"
#include "p2p/util/result.hpp"

namespace corvetail::core {

/// One account-state item.
struct RecordV1 {
  std::string key;
  std::int64_t lamport = 0;
  std::uint64_t device = 0;
  std::int64_t wall_s = 0;
  bool deleted = false;
  Bytes value;

  bool operator==(const RecordV1&) const = default;
};

struct PageV1 {
  std::uint32_t index = 0;
  std::uint32_t layout = 0;
  std::int64_t version = 0;
  std::vector<RecordV1> records;
  std::int64_t updated_at = 0;
  Bytes padding;  // zero bytes up to the bucket size; meaningless to readers

  bool operator==(const PageV1&) const = default;
};

struct PageRef {
  std::uint32_t index = 0;
  std::int64_t version = 0;

  bool operator==(const PageRef&) const = default;
};

struct RootV1 {
  std::int64_t version = 0;
  std::uint32_t layout = 0;
  std::vector<PageRef> pages;
  std::int64_t updated_at = 0;
  Bytes padding;

  bool operator==(const RootV1&) const = default;
};

/// Length of the largest bucket; longer unpadded encodings are refused.
inline constexpr std::size_t max_padded_size = 1'048'546;

/// Exact encoded length, computed without encoding.
std::size_t protobuf_encoded_len(const PageV1& page);
std::size_t protobuf_encoded_len(const RootV1& root);

Bytes encode_page_v1(const PageV1& page);
RecordResult<PageV1> decode_page_v1(ByteView input);

Bytes encode_root_v1(const RootV1& root);
RecordResult<RootV1> decode_root_v1(ByteView input);

/// Encodes with `padding` replaced by zero bytes that bring the length to its
/// bucket (1024 × 2^k up to 512 KiB, then 1,048,546). Refuses a record whose
/// unpadded encoding is longer than max_padded_size.
Result<Bytes> encode_page_v1_padded(const PageV1& page);
Result<Bytes> encode_root_v1_padded(const RootV1& root);

}  // namespace corvetail::core
