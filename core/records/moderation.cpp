/*
 * Converts moderation records between structs and protobuf bytes. Each encoder hands `pb::encode`
 * a lambda that writes the members in field order, and each decoder hands `pb::decode` a switch
 * that reads a field by its number, so the two must agree on number and type. Likes, reports,
 * tombstones and media withdrawals read their strings and bytes through `capped`, which turns an
 * oversized value into a decode error. Signatures are carried as plain bytes here; checking them
 * is a separate step on the decoded record.
 */
#include "core/records/moderation.hpp"

#include "p2p/protobuf/reader.hpp"
#include "p2p/protobuf/writer.hpp"

namespace corvetail::core {
namespace pb = p2p::protobuf;
namespace {

// A field read whole, then refused when past its cap; the failure names the record and field.
template <class Value>
pb::Status capped(pb::Status read, std::string_view record, std::string_view name, const Value& value,
                  std::size_t cap) {
  // A failed read is returned before the size is looked at, so its own error survives. The cap is
  // inclusive: with `kSignalIdCap` at 128, an id of 128 bytes passes and one of 129 fails with
  // "longer than 128 bytes".
  if (!read || value.size() <= cap) return read;
  return tl::unexpected(pb::DecodeError{"longer than " + std::to_string(cap) + " bytes",
                                        {{std::string(record), std::string(name)}}});
}

constexpr auto content_like_fields = [](auto& out, const ContentLike& l) {
  out.string(1, l.id);
  out.string(2, l.message_id);
  out.string(3, l.group_id);
  out.bytes(4, l.voter_peer_id);
  out.float64(5, l.voter_score);
  out.int64(6, l.timestamp);
  out.bytes(7, l.signature);
  out.bytes(8, l.member_proof);
};

pb::Status content_like_field(pb::Field& f, ContentLike& l) {
  constexpr std::string_view r = "ContentLike";
  switch (f.number()) {
    // `capped` takes the member by reference, so its size is measured after the read has filled
    // it, whatever order the arguments are evaluated in. Passing `l.id.size()` instead could
    // measure the member before the read.
    case 1: return capped(f.string("id", l.id), r, "id", l.id, kSignalIdCap);
    case 2: return capped(f.string("message_id", l.message_id), r, "message_id", l.message_id, kSignalIdCap);
    case 3: return capped(f.string("group_id", l.group_id), r, "group_id", l.group_id, kSignalGroupIdCap);
    case 4:
      return capped(f.bytes("voter_peer_id", l.voter_peer_id), r, "voter_peer_id", l.voter_peer_id, kSignalPeerIdCap);
    // Numbers have a bounded size on the wire, eight bytes for a double and at most ten for a
    // varint, so scores and times need no cap.
    case 5: return f.float64("voter_score", l.voter_score);
    case 6: return f.int64("timestamp", l.timestamp);
    case 7: return capped(f.bytes("signature", l.signature), r, "signature", l.signature, kSignalSignatureCap);
    // The cap is an upper bound only, so an empty proof decodes as well as a full 32-byte one.
    case 8:
      return capped(f.bytes("member_proof", l.member_proof), r, "member_proof", l.member_proof, kLikeProofCap);
    default: return f.skip();
  }
}

constexpr auto content_report_fields = [](auto& out, const ContentReport& r) {
  out.string(1, r.id);
  out.string(2, r.message_id);
  out.string(3, r.group_id);
  out.bytes(4, r.reporter_peer_id);
  out.float64(5, r.reporter_score);
  out.string(6, r.reason);
  out.int64(7, r.timestamp);
  out.bytes(8, r.signature);
};

pb::Status content_report_field(pb::Field& f, ContentReport& r) {
  constexpr std::string_view n = "ContentReport";
  switch (f.number()) {
    case 1: return capped(f.string("id", r.id), n, "id", r.id, kSignalIdCap);
    case 2: return capped(f.string("message_id", r.message_id), n, "message_id", r.message_id, kSignalIdCap);
    case 3: return capped(f.string("group_id", r.group_id), n, "group_id", r.group_id, kSignalGroupIdCap);
    case 4:
      return capped(f.bytes("reporter_peer_id", r.reporter_peer_id), n, "reporter_peer_id", r.reporter_peer_id,
                    kSignalPeerIdCap);
    case 5: return f.float64("reporter_score", r.reporter_score);
    // The cap counts bytes, not characters: 341 three-byte UTF-8 characters make 1023 bytes and
    // pass, while 342 make 1026 and fail the whole report.
    case 6: return capped(f.string("reason", r.reason), n, "reason", r.reason, kReportReasonCap);
    case 7: return f.int64("timestamp", r.timestamp);
    case 8: return capped(f.bytes("signature", r.signature), n, "signature", r.signature, kSignalSignatureCap);
    default: return f.skip();
  }
}

// No writer lambda pairs with this switch, so its numbers must follow what the publishing nodes
// send.
pb::Status content_tombstone_field(pb::Field& f, ContentTombstone& t) {
  constexpr std::string_view r = "ContentTombstone";
  switch (f.number()) {
    case 1: return capped(f.string("message_id", t.message_id), r, "message_id", t.message_id, kSignalIdCap);
    case 2: return capped(f.string("group_id", t.group_id), r, "group_id", t.group_id, kSignalGroupIdCap);
    case 3: return f.float64("weighted_report_sum", t.weighted_report_sum);
    case 4: return f.int64("hidden_at", t.hidden_at);
    default: return f.skip();
  }
}

// Deletions, archive registrations and leaves share this shape, so the bytes alone do not tell
// which one a record is; the envelope type and the signing text do.
constexpr auto delete_group_signal_fields = [](auto& out, const DeleteGroupSignal& s) {
  out.string(1, s.group_id);
  out.bytes(2, s.creator_peer_id);
  out.int64(3, s.timestamp);
  out.bytes(4, s.signature);
};

pb::Status delete_group_signal_field(pb::Field& f, DeleteGroupSignal& s) {
  switch (f.number()) {
    case 1: return f.string("group_id", s.group_id);
    case 2: return f.bytes("creator_peer_id", s.creator_peer_id);
    case 3: return f.int64("timestamp", s.timestamp);
    case 4: return f.bytes("signature", s.signature);
    default: return f.skip();
  }
}

constexpr auto delete_media_signal_fields = [](auto& out, const DeleteMediaSignal& s) {
  out.string(1, s.message_id);
  out.string(2, s.group_id);
  out.string(3, s.media_cid);
  out.bytes(4, s.sender_peer_id);
  out.int64(5, s.timestamp);
  out.bytes(6, s.signature);
};

pb::Status delete_media_signal_field(pb::Field& f, DeleteMediaSignal& s) {
  constexpr std::string_view r = "DeleteMediaSignal";
  switch (f.number()) {
    case 1: return capped(f.string("message_id", s.message_id), r, "message_id", s.message_id, kSignalIdCap);
    case 2: return capped(f.string("group_id", s.group_id), r, "group_id", s.group_id, kSignalGroupIdCap);
    case 3: return capped(f.string("media_cid", s.media_cid), r, "media_cid", s.media_cid, kSignalIdCap);
    case 4:
      return capped(f.bytes("sender_peer_id", s.sender_peer_id), r, "sender_peer_id", s.sender_peer_id,
                    kSignalPeerIdCap);
    case 5: return f.int64("timestamp", s.timestamp);
    case 6: return capped(f.bytes("signature", s.signature), r, "signature", s.signature, kSignalSignatureCap);
    default: return f.skip();
  }
}

}  // namespace

Bytes encode_content_like(const ContentLike& like) { return pb::encode(like, content_like_fields); }

// Success means only that the fields parse and fit their caps; `verify_like` tells whether the
// voter signed, and `dated_ahead` whether the time lies too far ahead.
RecordResult<ContentLike> decode_content_like(ByteView input) {
  return pb::decode<ContentLike>(input, "ContentLike", content_like_field);
}

Bytes encode_content_report(const ContentReport& report) { return pb::encode(report, content_report_fields); }

RecordResult<ContentReport> decode_content_report(ByteView input) {
  return pb::decode<ContentReport>(input, "ContentReport", content_report_field);
}

RecordResult<ContentTombstone> decode_content_tombstone(ByteView input) {
  return pb::decode<ContentTombstone>(input, "ContentTombstone", content_tombstone_field);
}

Bytes encode_delete_group_signal(const DeleteGroupSignal& signal) {
  return pb::encode(signal, delete_group_signal_fields);
}

// One decoder serves all three uses of the record, so the caller must pick the matching check
// among `verify_delete_group`, `verify_archive_registration` and `verify_member_leave`.
RecordResult<DeleteGroupSignal> decode_delete_group_signal(ByteView input) {
  return pb::decode<DeleteGroupSignal>(input, "DeleteGroupSignal", delete_group_signal_field);
}

Bytes encode_delete_media_signal(const DeleteMediaSignal& signal) {
  return pb::encode(signal, delete_media_signal_fields);
}

RecordResult<DeleteMediaSignal> decode_delete_media_signal(ByteView input) {
  return pb::decode<DeleteMediaSignal>(input, "DeleteMediaSignal", delete_media_signal_field);
}

}  // namespace corvetail::core
