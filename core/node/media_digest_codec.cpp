#include "core/node/media_digest_codec.hpp"

#include "core/node/wire_message.hpp"

namespace corvetail::core {
namespace {

using p2p::Context;
using p2p::IoErrorKind;
using p2p::IoResult;
using p2p::PollIo;

/// A digest list of `Element`s whose number lives in `NumberField`.
template <class Element, std::uint64_t Element::*NumberField>
class DigestListReader final : public WireMessageReader<std::vector<Element>> {
 public:
  DigestListReader(p2p::AsyncStream& stream, std::string_view too_many)
      : WireMessageReader<std::vector<Element>>(stream), too_many_(too_many) {}

 private:
  PollIo<bool> poll_field(Context& cx) override {
    auto& fields = this->fields();
    auto& list = this->message();
    switch (step_) {
      case Step::Count:
        return on_field(fields.poll_count(cx, kDigestListCap, too_many_), [&](std::uint32_t count) {
          count_ = count;
          list.reserve(count);
          step_ = Step::GroupId;
          return count == 0;
        });
      case Step::GroupId:
        return on_field(fields.poll_text(cx, kDigestGroupIdCap, kOutOfRange), [&](std::string id) -> IoResult<bool> {
          if (id.empty()) return p2p::io_fail(IoErrorKind::InvalidData, std::string(kOutOfRange));
          list.emplace_back().group_id = std::move(id);
          step_ = Step::Number;
          return false;
        });
      default:  // Step::Number
        return on_field(fields.poll_u64(cx), [&](std::uint64_t number) {
          list.back().*NumberField = number;
          step_ = Step::GroupId;
          return list.size() == count_;
        });
    }
  }

  static constexpr std::string_view kOutOfRange = "group_id length out of range";
  enum class Step { Count, GroupId, Number };
  std::string_view too_many_;
  Step step_ = Step::Count;
  std::uint32_t count_ = 0;
};

template <class Element, std::uint64_t Element::*NumberField>
void fill_list(WireFieldWriter& out, const std::vector<Element>& list) {
  out.u32(static_cast<std::uint32_t>(list.size()));
  for (const auto& element : list) {
    out.text(element.group_id);
    out.u64(element.*NumberField);
  }
}

}  // namespace

p2p::BoxFuture<IoResult<MediaDigestRequest>> MediaDigestCodec::read_request(p2p::AsyncStream& stream) const {
  return std::make_unique<DigestListReader<DigestEntry, &DigestEntry::read_ts>>(stream, "too many digest entries");
}

p2p::BoxFuture<IoResult<MediaDigestResponse>> MediaDigestCodec::read_response(p2p::AsyncStream& stream) const {
  return std::make_unique<DigestListReader<DigestCount, &DigestCount::count>>(stream, "too many digest counts");
}

p2p::BoxFuture<IoResult<void>> MediaDigestCodec::write_request(p2p::AsyncStream& stream,
                                                               MediaDigestRequest request) const {
  return write_wire_message(stream, std::move(request), fill_list<DigestEntry, &DigestEntry::read_ts>);
}

p2p::BoxFuture<IoResult<void>> MediaDigestCodec::write_response(p2p::AsyncStream& stream,
                                                                MediaDigestResponse response) const {
  return write_wire_message(stream, std::move(response), fill_list<DigestCount, &DigestCount::count>);
}

}  // namespace corvetail::core
