/*
 * Turns the opaque record lists of a history page into typed records, and builds such lists from
 * records. The unpackers share one walk over the frames and differ in what a frame that does not
 * decode does: the plain lists go on to the next one, the key event lists stop there. On the
 * writing side both packers go through append_frame.
 */
#include "core/node/sync_payload_lists.hpp"

#include "p2p/util/byte_order.hpp"

namespace corvetail::core {
namespace {

// Calls `on_frame(record bytes)` for each complete frame until it answers false.
template <class OnFrame>
void for_each_frame(ByteView blob, OnFrame on_frame) {
  std::size_t offset = 0;
  while (blob.size() - offset >= 4) {
    const std::uint32_t length = load_be32(blob.data() + offset);
    // Compared by subtraction, so a huge length cannot wrap a sum. With 10 bytes left a length of
    // 7 ends the walk, as only 6 follow the prefix.
    if (length > blob.size() - offset - 4) return;
    if (!on_frame(blob.subspan(offset + 4, length))) return;
    offset += 4 + length;
  }
}

template <class Record, class Decode>
std::vector<Record> unpack_skipping(ByteView blob, Decode decode) {
  std::vector<Record> records;
  for_each_frame(blob, [&](ByteView frame) {
    if (auto record = decode(frame)) records.push_back(std::move(*record));
    return true;
  });
  return records;
}

// Moves strings and bytes out of the event, which is used up afterwards. Needs at least one wrap,
// since front() has no meaning on an empty list.
KeyEventRow row_of(KeyEventData& event) {
  auto& wrap = event.wrapped_for.front();
  return KeyEventRow{std::move(event.group_id), event.key_version,      std::move(event.created_by),
                     event.timestamp,           std::move(wrap.recipient), std::move(wrap.eph_pub),
                     std::move(wrap.nonce),     std::move(wrap.sealed),    std::move(event.signature)};
}

}  // namespace

std::vector<ContentLike> unpack_likes(ByteView blob) {
  return unpack_skipping<ContentLike>(blob, decode_content_like);
}

std::vector<ContentReport> unpack_reports(ByteView blob) {
  return unpack_skipping<ContentReport>(blob, decode_content_report);
}

std::vector<ChatMessage> unpack_messages(ByteView blob) {
  return unpack_skipping<ChatMessage>(blob, decode_chat_message);
}

std::vector<DeleteMediaSignal> unpack_deletions(ByteView blob) {
  return unpack_skipping<DeleteMediaSignal>(blob, decode_delete_media_signal);
}

std::vector<KeyEventRow> unpack_key_events(ByteView blob) {
  std::vector<KeyEventRow> rows;
  for_each_frame(blob, [&](ByteView frame) {
    auto event = decode_key_event(frame);
    if (!event) return false;
    if (!event->wrapped_for.empty()) rows.push_back(row_of(*event));
    return true;
  });
  return rows;
}

std::vector<KeyEventData> unpack_key_event_records(ByteView blob) {
  std::vector<KeyEventData> events;
  for_each_frame(blob, [&](ByteView frame) {
    auto event = decode_key_event(frame);
    if (event) events.push_back(std::move(*event));
    return event.has_value();
  });
  return events;
}

std::size_t whole_frames_length(ByteView blob) {
  std::size_t length = 0;
  for_each_frame(blob, [&](ByteView frame) {
    // The frame's end counted from the blob's start, so the last frame wins: records of 3 and 5
    // bytes, then 2 stray bytes, give 7 and then 16.
    length = static_cast<std::size_t>(frame.data() - blob.data()) + frame.size();
    return true;
  });
  return length;
}

void append_frame(Bytes& blob, ByteView record) {
  append_be32(blob, static_cast<std::uint32_t>(record.size()));
  blob.insert(blob.end(), record.begin(), record.end());
}

// The budget includes what the blob already holds and each prefix. From an empty blob with budget
// 100, records of 50, 60 and 20 bytes give 54, a skip (118) and 78, so the result is 2.
std::size_t append_frames_within(Bytes& blob, std::span<const Bytes> records, std::size_t budget) {
  std::size_t count = 0;
  for (const auto& record : records) {
    // One that does not fit is passed over, not an end: an oversized record from anyone must
    // not keep every later one from going.
    if (blob.size() + 4 + record.size() > budget) continue;
    append_frame(blob, record);
    ++count;
  }
  return count;
}

PackedMessagePage pack_message_page(std::span<const ChatMessage> messages, std::size_t budget) {
  PackedMessagePage page;
  for (const auto& message : messages) {
    auto encoded = encode_chat_message(message);
    // Stopping at the first misfit leaves no gap, so messages[count] is the first one left out.
    if (!page.blob.empty() && page.blob.size() + 4 + encoded.size() > budget) break;
    append_frame(page.blob, encoded);
    ++page.count;
  }
  return page;
}

}  // namespace corvetail::core
