/*
 * Converts account-state pages and roots to protobuf and back, and builds the padded form in which
 * they are published. Each message has a field list for writing and a switch on field numbers for
 * reading, and the two must agree on number and type. The same field list drives both the length
 * computation and the encoding. For the padded form, the record is first measured without padding,
 * then a bucket is chosen, and only then is it encoded with the zero bytes that fill the gap.
 */
#include "core/records/account_state.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include "p2p/protobuf/reader.hpp"
#include "p2p/protobuf/varint.hpp"
#include "p2p/protobuf/writer.hpp"

namespace corvetail::core {
namespace pb = p2p::protobuf;
namespace {

constexpr auto record_v1_fields = [](auto& out, const RecordV1& r) {
  out.string(1, r.key);
  out.int64(2, r.lamport);
  // Written as fixed64, so the value takes eight bytes whatever its size; the reader must use the
  // same type.
  out.fixed64(3, r.device);
  out.int64(4, r.wall_s);
  out.boolean(5, r.deleted);
  out.bytes(6, r.value);
};

pb::Status record_v1_field(pb::Field& f, RecordV1& r) {
  switch (f.number()) {
    case 1: return f.string("key", r.key);
    case 2: return f.int64("lamport", r.lamport);
    case 3: return f.fixed64("device", r.device);
    case 4: return f.int64("wall_s", r.wall_s);
    case 5: return f.boolean("deleted", r.deleted);
    case 6: return f.bytes("value", r.value);
    // Unknown fields are passed over, not refused. They have no place in the struct, so encoding
    // the record again drops them.
    default: return f.skip();
  }
}

// A page or root encoded with other padding than its own, without copying it.
template <class Record>
struct WithPadding {
  // Both members refer to data owned elsewhere, so the record and the padding bytes must outlive
  // this object.
  const Record& record;
  ByteView padding;
};

// Shared by the plain and padded writers, so that the two forms differ only in field 15. A new
// page field belongs here, with a matching case in page_v1_field.
constexpr auto page_v1_unpadded_fields = [](auto& out, const PageV1& p) {
  out.uint32(1, p.index);
  out.uint32(2, p.layout);
  out.int64(3, p.version);
  out.messages(4, p.records, record_v1_fields);
  out.int64(5, p.updated_at);
};

constexpr auto page_v1_fields = [](auto& out, const PageV1& p) {
  page_v1_unpadded_fields(out, p);
  out.bytes(15, p.padding);
};

constexpr auto padded_page_v1_fields = [](auto& out, const WithPadding<PageV1>& p) {
  page_v1_unpadded_fields(out, p.record);
  out.bytes(15, p.padding);
};

pb::Status page_v1_field(pb::Field& f, PageV1& p) {
  switch (f.number()) {
    case 1: return f.uint32("index", p.index);
    case 2: return f.uint32("layout", p.layout);
    case 3: return f.int64("version", p.version);
    case 4: return f.messages("records", "RecordV1", p.records, record_v1_field);
    case 5: return f.int64("updated_at", p.updated_at);
    case 15: return f.bytes("padding", p.padding);
    default: return f.skip();
  }
}

constexpr auto page_ref_fields = [](auto& out, const PageRef& r) {
  out.uint32(1, r.index);
  out.int64(2, r.version);
};

pb::Status page_ref_field(pb::Field& f, PageRef& r) {
  switch (f.number()) {
    case 1: return f.uint32("index", r.index);
    case 2: return f.int64("version", r.version);
    default: return f.skip();
  }
}

constexpr auto root_v1_unpadded_fields = [](auto& out, const RootV1& r) {
  out.int64(1, r.version);
  out.uint32(2, r.layout);
  out.messages(3, r.pages, page_ref_fields);
  out.int64(4, r.updated_at);
};

constexpr auto root_v1_fields = [](auto& out, const RootV1& r) {
  root_v1_unpadded_fields(out, r);
  out.bytes(15, r.padding);
};

constexpr auto padded_root_v1_fields = [](auto& out, const WithPadding<RootV1>& r) {
  root_v1_unpadded_fields(out, r.record);
  out.bytes(15, r.padding);
};

pb::Status root_v1_field(pb::Field& f, RootV1& r) {
  switch (f.number()) {
    case 1: return f.int64("version", r.version);
    case 2: return f.uint32("layout", r.layout);
    case 3: return f.messages("pages", "PageRef", r.pages, page_ref_field);
    case 4: return f.int64("updated_at", r.updated_at);
    case 15: return f.bytes("padding", r.padding);
    default: return f.skip();
  }
}

constexpr std::size_t first_bucket = 1024;

// Doubles up to 524,288, whose double of 1,048,576 is cut to max_padded_size. From there it
// returns the same value, so loops over buckets need their own stop.
std::size_t next_bucket(std::size_t bucket) { return std::min(bucket * 2, max_padded_size); }

// A length of 1,024 stays in the first bucket, 1,025 goes to 2,048 and 600,000 to 1,048,546.
std::size_t bucket_for(std::size_t length) {
  std::size_t bucket = first_bucket;
  while (bucket < length && bucket < max_padded_size) bucket = next_bucket(bucket);
  return bucket;
}

// Zero bytes C of a padding field that fills exactly `gap` bytes with its key
// byte, the varint of C and C itself; none for gaps 1, 2, 130 and 16,387.
std::optional<std::size_t> padding_filling(std::size_t gap) {
  // Tries each size the varint of C could have and accepts the one that agrees with C. A gap of
  // 129 gives C = 127 with a one-byte length. A gap of 130 fails: C = 128 would need two length
  // bytes, and allowing two leaves C = 127, which needs one.
  for (std::size_t length_size = 1; length_size <= 4; ++length_size) {
    if (gap < 2 + length_size) break;
    const std::size_t count = gap - 1 - length_size;
    if (uvarint_size(count) == length_size) return count;
  }
  return std::nullopt;
}

template <class Record, class PaddedFields>
Result<Bytes> encode_padded(const Record& record, std::string_view name, PaddedFields padded_fields) {
  // Measured with empty padding, so whatever padding the record already holds has no influence on
  // the bucket.
  const std::size_t length = pb::encoded_len(WithPadding<Record>{record, {}}, padded_fields);
  if (length > max_padded_size) {
    return fail(std::string(name) + " too large to publish: " + std::to_string(length) + " bytes");
  }
  std::size_t padding = 0;
  // A gap that cannot be filled moves on to the next bucket. A length of 1,022 leaves 2 bytes to
  // 1,024, so it goes to 2,048, where 1,023 zeros plus three bytes of key and length fill the gap
  // of 1,026.
  for (std::size_t bucket = bucket_for(length); length != bucket; bucket = next_bucket(bucket)) {
    if (auto count = padding_filling(bucket - length)) {
      padding = *count;
      break;
    }
    // There is no larger bucket to try, and next_bucket would return this one forever.
    if (bucket == max_padded_size) break;
  }
  const Bytes zeros(padding, 0);
  return pb::encode(WithPadding<Record>{record, zeros}, padded_fields);
}

}  // namespace

// Unlike the measurement in encode_padded, this includes the padding the page itself holds.
std::size_t protobuf_encoded_len(const PageV1& page) { return pb::encoded_len(page, page_v1_fields); }
std::size_t protobuf_encoded_len(const RootV1& root) { return pb::encoded_len(root, root_v1_fields); }

Bytes encode_page_v1(const PageV1& page) { return pb::encode(page, page_v1_fields); }

// Padding is kept in the decoded page and takes part in operator==, so a page read from its padded
// form differs from the same page with empty padding.
RecordResult<PageV1> decode_page_v1(ByteView input) { return pb::decode<PageV1>(input, "PageV1", page_v1_field); }

Bytes encode_root_v1(const RootV1& root) { return pb::encode(root, root_v1_fields); }

RecordResult<RootV1> decode_root_v1(ByteView input) { return pb::decode<RootV1>(input, "RootV1", root_v1_field); }

Result<Bytes> encode_page_v1_padded(const PageV1& page) { return encode_padded(page, "PageV1", padded_page_v1_fields); }

Result<Bytes> encode_root_v1_padded(const RootV1& root) { return encode_padded(root, "RootV1", padded_root_v1_fields); }

}  // namespace corvetail::core
