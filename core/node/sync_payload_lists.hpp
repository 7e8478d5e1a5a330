#pragma once
// The record lists inside a history page: frames back to back, each a big-endian u32
// length and one protocol-buffer record. Readers never fail; a damaged blob gives the
// records that could be read.
#include <cstddef>
#include <span>
#include <vector>

#include "core/crypto/key_event_records.hpp"
#include "core/records/chat_message.hpp"
#include "core/records/moderation.hpp"
#include "core/store/group_keys.hpp"

namespace corvetail::core {

/// Frames that do not decode are skipped.
std::vector<ContentLike> unpack_likes(ByteView blob);
std::vector<ContentReport> unpack_reports(ByteView blob);
std::vector<ChatMessage> unpack_messages(ByteView blob);
std::vector<DeleteMediaSignal> unpack_deletions(ByteView blob);

/// One row per event, with its first wrap; events without a wrap are skipped, and the
/// first frame that does not decode ends the list.
std::vector<KeyEventRow> unpack_key_events(ByteView blob);
/// The events whole, every wrap kept; the first frame that does not decode ends the list.
std::vector<KeyEventData> unpack_key_event_records(ByteView blob);

/// The length of the longest start of `blob` made of whole frames.
std::size_t whole_frames_length(ByteView blob);

/// Appends one frame: the record's length as a big-endian u32, then the record.
void append_frame(Bytes& blob, ByteView record);

/// Frames each of `records`, in order, that still fits the blob within `budget` bytes, passing
/// over one that does not; how many went in. Unlike a page of messages, such a list may stay
/// empty.
std::size_t append_frames_within(Bytes& blob, std::span<const Bytes> records, std::size_t budget);

struct PackedMessagePage {
  Bytes blob;
  std::size_t count = 0;
};

/// Packs messages in order while the blob stays within `budget` bytes; the first message
/// always goes in, so a page is never empty while messages remain.
PackedMessagePage pack_message_page(std::span<const ChatMessage> messages, std::size_t budget);

}  // namespace corvetail::core
