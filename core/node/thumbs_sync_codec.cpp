/*
 * Reads and writes the thumbnail batch messages field by field on a substream. Each reader is a
 * small state machine: poll_field reads the field of the current step, and its callback stores the
 * value, picks the next step and answers whether the message is complete. The fill functions put
 * the fields in the order the readers expect, so a change on one side needs the same change on the
 * other.
 */
#include "core/node/thumbs_sync_codec.hpp"

#include <algorithm>

#include "core/node/sync_codec.hpp"
#include "core/node/wire_message.hpp"

namespace corvetail::core {
namespace {

using p2p::Context;
using p2p::IoErrorKind;
using p2p::IoResult;
using p2p::PollIo;

constexpr std::string_view kCidTooLong = "thumb cid too long";

class ThumbsSyncRequestReader final : public WireMessageReader<ThumbsSyncRequest> {
 public:
  using WireMessageReader::WireMessageReader;

 private:
  PollIo<bool> poll_field(Context& cx) override {
    auto& request = message();
    switch (step()) {
      case 0:
        return on_field(fields().poll_text(cx, kSyncGroupIdCap, "group_id too long"), [&](std::string id) {
          request.group_id = std::move(id);
          return next_step();
        });
      case 1:
        return on_field(fields().poll_count(cx, kThumbCidsCap, "too many thumb cids"), [&](std::uint32_t count) {
          count_ = count;
          request.cids.reserve(count);
          next_step();
          // An empty list ends the message here; otherwise the default step would wait for a cid
          // that was not announced.
          return count == 0;
        });
      default:
        return on_field(fields().poll_text(cx, kThumbCidCap, kCidTooLong), [&](std::string cid) {
          request.cids.push_back(std::move(cid));
          // The step stays where it is, so each further cid comes through this case until the
          // announced count is reached.
          return request.cids.size() == count_;
        });
    }
  }

  std::uint32_t count_ = 0;
};

// Runs Count once, then Cid, DataLength and Data for each item. The item is appended when its cid
// arrives, so the two later steps work on items.back().
class ThumbsSyncResponseReader final : public WireMessageReader<ThumbsSyncResponse> {
 public:
  using WireMessageReader::WireMessageReader;

 private:
  enum class Step { Count, Cid, DataLength, Data };

  PollIo<bool> poll_field(Context& cx) override {
    auto& items = message();
    switch (step_) {
      case Step::Count:
        return on_field(fields().poll_count(cx, kThumbItemsCap, "too many thumb items"), [&](std::uint32_t count) {
          count_ = count;
          // The count alone costs the peer 4 bytes: room grows with the items that arrive.
          items.reserve(std::min<std::uint32_t>(count, 256));
          step_ = Step::Cid;
          return count == 0;
        });
      case Step::Cid:
        return on_field(fields().poll_text(cx, kThumbCidCap, kCidTooLong), [&](std::string cid) {
          items.emplace_back().cid = std::move(cid);
          step_ = Step::DataLength;
          return false;
        });
      case Step::DataLength:
        return on_field(fields().poll_count(cx, kThumbDataCap, "thumb too large"),
                        [&](std::uint32_t length) -> IoResult<bool> {
                          // The 8 is the two u32 length prefixes, of the cid and of the data. A
                          // first item with a 46-byte cid and 1000 bytes of data adds 1054, taking
                          // the total from 4 to 1058.
                          size_ += 8 + items.back().cid.size() + length;
                          // Tested on the announced length, before the Data step makes room for
                          // it. Thumbnails of 1 MiB each pass their own cap, but the eighth breaks
                          // this one, since prefixes and cids come on top of the 8 MiB.
                          if (size_ > kThumbsResponseCap) {
                            return p2p::io_fail(IoErrorKind::InvalidData, "thumbs response too large");
                          }
                          data_length_ = length;
                          step_ = Step::Data;
                          return false;
                        });
      default:  // Step::Data
        // A length of 0 finishes without reading from the stream and leaves the item with empty
        // data.
        return on_field(fields().poll_exact(cx, data_length_), [&](Bytes data) {
          items.back().data = std::move(data);
          step_ = Step::Cid;
          return items.size() == count_;
        });
    }
  }

  Step step_ = Step::Count;
  std::uint32_t count_ = 0;
  std::uint32_t data_length_ = 0;
  std::uint64_t size_ = 4;  // the count itself
};

void fill_thumbs_request(WireFieldWriter& out, const ThumbsSyncRequest& request) {
  out.text(request.group_id);
  out.u32(static_cast<std::uint32_t>(request.cids.size()));
  for (const auto& cid : request.cids) out.text(cid);
}

void fill_thumbs_response(WireFieldWriter& out, const ThumbsSyncResponse& items) {
  out.u32(static_cast<std::uint32_t>(items.size()));
  for (const auto& item : items) {
    out.text(item.cid);
    // The writer keeps a view of the data, not a copy, so the items must stay in place until the
    // send is over.
    out.bytes(item.data);
  }
}

}  // namespace

p2p::BoxFuture<IoResult<ThumbsSyncRequest>> ThumbsSyncCodec::read_request(p2p::AsyncStream& stream) const {
  return std::make_unique<ThumbsSyncRequestReader>(stream);
}

p2p::BoxFuture<IoResult<ThumbsSyncResponse>> ThumbsSyncCodec::read_response(p2p::AsyncStream& stream) const {
  return std::make_unique<ThumbsSyncResponseReader>(stream);
}

p2p::BoxFuture<IoResult<void>> ThumbsSyncCodec::write_request(p2p::AsyncStream& stream,
                                                              ThumbsSyncRequest request) const {
  return write_wire_message(stream, std::move(request), fill_thumbs_request);
}

p2p::BoxFuture<IoResult<void>> ThumbsSyncCodec::write_response(p2p::AsyncStream& stream,
                                                               ThumbsSyncResponse response) const {
  return write_wire_message(stream, std::move(response), fill_thumbs_response);
}

}  // namespace corvetail::core
