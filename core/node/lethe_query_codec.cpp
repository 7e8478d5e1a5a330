/*
 * Reads and writes the query messages as a tag byte followed by the chosen variant's fields.
 * Reading is a resumable state machine: the tag selects an empty alternative, and later polls fill
 * it in place, one field at a time. Writing goes the other way: the whole message is checked and
 * laid out when the writer is constructed, and polling then only moves bytes to the stream. Both
 * directions must agree on field order and caps, so a change to a reader needs the matching change
 * in its layout function.
 */
#include "core/node/lethe_query_codec.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <utility>

#include "core/node/wire_message.hpp"

namespace corvetail::core {
namespace {

using p2p::Context;
using p2p::IoError;
using p2p::IoErrorKind;
using p2p::IoResult;
using p2p::PollIo;

constexpr std::string_view kStringTooLong = "string too long";
constexpr std::string_view kByteSliceTooLong = "byte slice too long";

IoError invalid(std::string_view text) { return IoError(IoErrorKind::InvalidData, std::string(text)); }

/// The variant's alternative for a tag already known to be in range (tag = index + 1).
template <class Variant, std::size_t... I>
Variant alternative_for(std::uint8_t tag, std::index_sequence<I...>) {
  // A table of constructors, indexed at run time. The unary plus turns each captureless lambda
  // into a plain function pointer so that they all fit one array type.
  static constexpr std::array<Variant (*)(), sizeof...(I)> make = {
      +[]() -> Variant { return std::variant_alternative_t<I, Variant>{}; }...};
  return make[tag - 1]();
}

template <class Variant>
IoResult<Variant> variant_for_tag(std::uint8_t tag, std::string_view unknown) {
  constexpr std::size_t count = std::variant_size_v<Variant>;
  // With six alternatives, tags 1 to 6 pass, while 0 and 7 are refused. The check must come before
  // the table lookup, which does no range check. As the tag is the position in the variant,
  // reordering the alternatives changes the wire format.
  if (tag < 1 || tag > count) return tl::unexpected(invalid(unknown));
  return alternative_for<Variant>(tag, std::make_index_sequence<count>{});
}

/// One attestation record, resumable field by field inside an enclosing message.
class AttestationReader {
 public:
  /// True once the record is complete; `take` then hands it over and starts afresh.
  PollIo<bool> poll(WireFieldReader& in, Context& cx) {
    // This counter is separate from the enclosing message's step, which stays where it is while
    // the record's five fields come in.
    switch (step_) {
      case 0:
        // Any version byte is stored here; verify_attestation is what refuses those other than 1.
        return on_field(in.poll_byte(cx), [&](std::uint8_t version) { return store(value_.version, version); });
      case 1:
        return on_field(in.poll_bytes(cx, kAttestationContentIdCap, kByteSliceTooLong),
                        [&](Bytes cid) { return store(value_.content_id, std::move(cid)); });
      case 2:
        return on_field(in.poll_bytes(cx, kAttestationAttesterCap, kByteSliceTooLong),
                        [&](Bytes key) { return store(value_.attester, std::move(key)); });
      case 3:
        return on_field(in.poll_u64(cx), [&](std::uint64_t ns) { return store(value_.timestamp_ns, ns); });
      default:
        // The last field leaves the counter at 4, so take must be called before another record is
        // read with this reader.
        return on_field(in.poll_bytes(cx, kAttestationSignatureCap, kByteSliceTooLong), [&](Bytes signature) {
          value_.signature = std::move(signature);
          return true;
        });
    }
  }

  Attestation take() {
    step_ = 0;
    // Leaves a default record behind, so nothing from this one carries over into the next in a
    // list.
    return std::exchange(value_, Attestation{});
  }

 private:
  // Returns false because a further field always follows the ones stored through here; the
  // signature, which ends the record, is stored separately.
  template <class T, class V>
  bool store(T& field, V&& value) {
    field = std::forward<V>(value);
    ++step_;
    return false;
  }

  int step_ = 0;
  Attestation value_;
};

/// Step 0 reads the tag; the variant's own steps follow from 1.
template <class Message>
class TaggedReader : public WireMessageReader<Message> {
 public:
  TaggedReader(p2p::AsyncStream& stream, std::string_view unknown)
      : WireMessageReader<Message>(stream), unknown_(unknown) {}

 protected:
  // The result is true once the message is complete and false when more fields are to be read. The
  // tag has to be handled first, since it decides which poll_body overload the visit below
  // reaches.
  PollIo<bool> poll_field(Context& cx) final {
    if (this->step() == 0) {
      return on_field(this->fields().poll_byte(cx), [&](std::uint8_t tag) -> IoResult<bool> {
        auto chosen = variant_for_tag<Message>(tag, unknown_);
        if (!chosen) return tl::unexpected(chosen.error());
        // Puts a default-constructed body of the chosen type into the message; the polls that
        // follow write into that same object, so fields already read survive a pending poll.
        this->message() = std::move(*chosen);
        return this->next_step();
      });
    }
    return std::visit([&](auto& body) { return poll_body(cx, body); }, this->message());
  }

  PollIo<std::string> poll_cid(Context& cx) { return this->fields().poll_text(cx, kLetheCidCap, kStringTooLong); }

  /// The list count at step 1 (checked against 1,000 with `too_many`), then the elements.
  template <class T, class ReadOne>
  PollIo<bool> poll_list(Context& cx, std::vector<T>& list, std::string_view too_many, ReadOne read_one) {
    if (this->step() == 1) {
      return on_field(this->fields().poll_count(cx, kLetheListCap, too_many), [&](std::uint32_t count) {
        // Kept in a member because the elements arrive in later polls, after this call has
        // returned.
        count_ = count;
        // The count has already passed the cap, so a peer's number can't ask for an unbounded
        // reservation.
        list.reserve(count);
        this->next_step();
        // An empty list is complete at once; going on to read_one would wait for an element that
        // was never sent.
        return count == 0;
      });
    }
    return read_one();
  }

  // The step stays at 2 for all the elements, and the list's own size tells when to stop: with a
  // count of 3, the CIDs return false, false and true.
  PollIo<bool> poll_cids(Context& cx, std::vector<std::string>& cids, std::string_view too_many) {
    return poll_list(cx, cids, too_many, [&] {
      return on_field(poll_cid(cx), [&](std::string cid) {
        cids.push_back(std::move(cid));
        return cids.size() == count_;
      });
    });
  }

  // Meaningful only once step 1 has read the list count.
  std::uint32_t count_ = 0;
  AttestationReader attestation_;

 private:
  // One overload for each alternative, chosen by the type the variant holds. A further alternative
  // in the variant needs its own overload here, or the visit in poll_field won't compile.
  virtual PollIo<bool> poll_body(Context& cx, std::variant_alternative_t<0, Message>& body) = 0;
  virtual PollIo<bool> poll_body(Context& cx, std::variant_alternative_t<1, Message>& body) = 0;
  virtual PollIo<bool> poll_body(Context& cx, std::variant_alternative_t<2, Message>& body) = 0;
  virtual PollIo<bool> poll_body(Context& cx, std::variant_alternative_t<3, Message>& body) = 0;
  virtual PollIo<bool> poll_body(Context& cx, std::variant_alternative_t<4, Message>& body) = 0;
  virtual PollIo<bool> poll_body(Context& cx, std::variant_alternative_t<5, Message>& body) = 0;

  // A view, not a copy, so the text must outlive the reader; both derived readers pass string
  // literals.
  std::string_view unknown_;
};

class RequestReader final : public TaggedReader<LetheQueryRequest> {
 public:
  explicit RequestReader(p2p::AsyncStream& stream)
      : TaggedReader(stream, "unknown lethe-query request variant") {}

 private:
  PollIo<bool> poll_body(Context& cx, lethe_request::HasCid& body) override {
    return on_field(poll_cid(cx), [&](std::string cid) {
      body.cid = std::move(cid);
      return true;
    });
  }

  // Each field but the last moves to the next step; the last returns true and leaves the step
  // alone, since nothing is read after it.
  PollIo<bool> poll_body(Context& cx, lethe_request::ListByShard& body) override {
    switch (step()) {
      case 1:
        return on_field(fields().poll_text(cx, kLetheShardPrefixCap, kStringTooLong), [&](std::string prefix) {
          body.shard_prefix = std::move(prefix);
          return next_step();
        });
      case 2:
        return on_field(fields().poll_byte(cx), [&](std::uint8_t bits) {
          body.shard_bits = bits;
          return next_step();
        });
      case 3:
        return on_field(fields().poll_u64(cx), [&](std::uint64_t since) {
          body.since = since;
          return next_step();
        });
      default:
        // A limit over the cap is an error on this side, whereas lay_out_request lowers it before
        // sending: a caller's 5,000 goes out as 1,000 and is accepted here.
        return on_field(fields().poll_count(cx, kLetheListCap, "limit too large"), [&](std::uint32_t limit) {
          body.limit = limit;
          return true;
        });
    }
  }

  PollIo<bool> poll_body(Context& cx, lethe_request::Notify& body) override {
    switch (step()) {
      case 1:
        return on_field(poll_cid(cx), [&](std::string cid) {
          body.cid = std::move(cid);
          return next_step();
        });
      case 2:
        return on_field(fields().poll_u64(cx), [&](std::uint64_t size) {
          body.size = size;
          return next_step();
        });
      default:
        // The MIME text shares the CID's cap, as it does in check_request.
        return on_field(fields().poll_text(cx, kLetheCidCap, kStringTooLong), [&](std::string mime) {
          body.mime = std::move(mime);
          return true;
        });
    }
  }

  PollIo<bool> poll_body(Context& cx, lethe_request::HasCids& body) override {
    return poll_cids(cx, body.cids, "batch too large");
  }

  // The message stays at step 1 for the whole record, and attestation_ remembers which field is
  // next. The record is moved into the body only when its signature has arrived.
  PollIo<bool> poll_body(Context& cx, lethe_request::AttestationPush& body) override {
    return on_field(attestation_.poll(fields(), cx), [&](bool complete) {
      if (complete) body.attestation = attestation_.take();
      return complete;
    });
  }

  PollIo<bool> poll_body(Context& cx, lethe_request::AttestationQuery& body) override {
    return poll_cids(cx, body.cids, "attestation query batch too large");
  }
};

class ResponseReader final : public TaggedReader<LetheQueryResponse> {
 public:
  explicit ResponseReader(p2p::AsyncStream& stream)
      : TaggedReader(stream, "unknown lethe-query response variant") {}

 private:
  PollIo<bool> poll_body(Context& cx, lethe_response::HasCid& body) override {
    if (step() == 1) {
      return on_field(fields().poll_flag(cx), [&](bool has) {
        body.has = has;
        return next_step();
      });
    }
    return on_field(fields().poll_u16(cx), [&](std::uint16_t reserved) {
      body.reserved16 = reserved;
      return true;
    });
  }

  // The step counter can't tell the end of the list from its middle, as it stays at 2 throughout,
  // so two flags track the rest. With a count of 2 the reads are count, CID, CID, more,
  // next_since; with a count of 0, listed_ is set as soon as the count is read.
  PollIo<bool> poll_body(Context& cx, lethe_response::ListByShardResp& body) override {
    // Steps 1 and 2 are the count and the CIDs; the page's two trailing fields come after.
    if (listed_) {
      if (!more_read_) {
        return on_field(fields().poll_flag(cx), [&](bool more) {
          body.more = more;
          more_read_ = true;
          return false;
        });
      }
      return on_field(fields().poll_u64(cx), [&](std::uint64_t since) {
        body.next_since = since;
        return true;
      });
    }
    auto polled = poll_cids(cx, body.cids, "response cid count too large");
    return on_field(std::move(polled), [&](bool complete) {
      // The list's completion is noted but not passed on: returning true here would end the
      // message before its two trailing fields.
      listed_ = complete;
      return false;
    });
  }

  PollIo<bool> poll_body(Context& cx, lethe_response::NotifyAck& body) override {
    return on_field(fields().poll_flag(cx), [&](bool accepted) {
      body.accepted = accepted;
      return true;
    });
  }

  PollIo<bool> poll_body(Context& cx, lethe_response::HasCidsResp& body) override {
    return poll_list(cx, body.have, "batch response too large", [&] {
      // Unlike the other lists, the flags are taken as one block of count_ bytes, so this runs
      // once. A count of 0 never gets here, because poll_list has already finished.
      return on_field(fields().poll_exact(cx, count_), [&](Bytes flags) {
        // Any nonzero byte counts as true.
        for (auto flag : flags) body.have.push_back(flag != 0);
        return true;
      });
    });
  }

  PollIo<bool> poll_body(Context& cx, lethe_response::AttestationPushAck& body) override {
    return on_field(fields().poll_flag(cx), [&](bool accepted) {
      body.accepted = accepted;
      return true;
    });
  }

  PollIo<bool> poll_body(Context& cx, lethe_response::AttestationResponse& body) override {
    return poll_list(cx, body.attestations, "attestation response batch too large", [&] {
      return on_field(attestation_.poll(fields(), cx), [&](bool complete) {
        if (complete) body.attestations.push_back(attestation_.take());
        // Also evaluated after a field that doesn't finish a record. That is harmless, as the size
        // stays below count_ until the last record is added.
        return body.attestations.size() == count_;
      });
    });
  }

  // These flags are never reset, so a reader serves one message; read_response makes a new one for
  // each call.
  bool listed_ = false;
  bool more_read_ = false;
};

/// Lays out the fields of one message; a refusal stops the layout where it was found, and
/// the fields laid out before it are still written.
using Refusal = std::optional<IoError>;

// Sends one message whose bytes are laid out in the constructor. A refusal found there is held
// back until the fields laid out before it have been written, and only then reported.
class TaggedWriter final : public p2p::Future<IoResult<void>> {
 public:
  template <class Message, class Fill>
  TaggedWriter(p2p::AsyncStream& stream, Message message, Fill fill) : stream_(stream) {
    auto kept = std::make_shared<Message>(std::move(message));  // the writer's segments point into it
    refusal_ = fill(fields_, *kept);
    // Moving the shared_ptr leaves the message at the same address, so the segments stay valid.
    // Holding it as const void frees the class from the message type, while the pointer still
    // destroys the message correctly.
    keep_ = std::move(kept);
  }

  p2p::Poll<IoResult<void>> poll(Context& cx) override {
    if (!refusal_) return fields_.poll_send(stream_, cx);
    auto wrote = fields_.poll_write(stream_, cx);
    if (wrote.is_pending()) return p2p::pending;
    // A failed write takes precedence over the refusal, which is then not reported.
    if (auto done = wrote.take(); !done) return done;
    return tl::unexpected(*refusal_);
  }

 private:
  p2p::AsyncStream& stream_;
  // Declared before fields_, so it is destroyed after it and the message outlives the segments
  // that point into it.
  std::shared_ptr<const void> keep_;
  WireFieldWriter fields_;
  Refusal refusal_;
};

// The inverse of variant_for_tag: the first alternative has index 0 and is sent as 1.
std::uint8_t tag_of(const auto& message) { return static_cast<std::uint8_t>(message.index() + 1); }

// All three lengths are checked before the first field is laid out, so a refused record adds
// nothing itself, though records before it in a list remain. The field order must match the steps
// of AttestationReader.
Refusal lay_out(WireFieldWriter& out, const Attestation& record) {
  if (record.content_id.size() > kAttestationContentIdCap) return invalid("attestation content_id too long");
  if (record.attester.size() > kAttestationAttesterCap) return invalid("attestation attester too long");
  if (record.signature.size() > kAttestationSignatureCap) return invalid("attestation signature too long");
  out.byte(record.version);
  out.bytes(record.content_id);
  out.bytes(record.attester);
  out.u64(record.timestamp_ns);
  out.bytes(record.signature);
  return std::nullopt;
}

/// The count, then each CID checked just before it is laid out.
Refusal lay_out_cids(WireFieldWriter& out, const std::vector<std::string>& cids, std::string_view too_long) {
  // The callers have checked the size against the list cap, so the cast loses nothing. The count
  // goes out before any CID is checked: if the third of five is too long, the count of 5 and two
  // CIDs are still written.
  out.u32(static_cast<std::uint32_t>(cids.size()));
  for (const auto& cid : cids) {
    if (cid.size() > kLetheCidCap) return invalid(too_long);
    out.text(cid);
  }
  return std::nullopt;
}

// Covers what can be refused before the tag is laid out. The length of each CID in a batch and the
// sizes inside an attestation are left to the layout itself, so those refusals come after part of
// the message.
Refusal check_request(const LetheQueryRequest& request) {
  using namespace lethe_request;
  auto too_long = [](const std::string& text, std::uint32_t cap, std::string_view refusal) -> Refusal {
    if (text.size() > cap) return invalid(refusal);
    return std::nullopt;
  };
  auto too_many = [](std::size_t count, std::string_view refusal) -> Refusal {
    if (count > kLetheListCap) return invalid(refusal);
    return std::nullopt;
  };
  return std::visit(
      [&](const auto& body) -> Refusal {
        using Body = std::decay_t<decltype(body)>;
        // Only the branch for the body's own type is compiled in; a type without a branch, such as
        // AttestationPush, falls through to no refusal.
        if constexpr (std::is_same_v<Body, HasCid>) return too_long(body.cid, kLetheCidCap, "cid too long");
        if constexpr (std::is_same_v<Body, ListByShard>) {
          return too_long(body.shard_prefix, kLetheShardPrefixCap, "shard_prefix too long");
        }
        if constexpr (std::is_same_v<Body, Notify>) {
          if (auto refused = too_long(body.cid, kLetheCidCap, "cid too long")) return refused;
          return too_long(body.mime, kLetheCidCap, "mime too long");
        }
        if constexpr (std::is_same_v<Body, HasCids>) return too_many(body.cids.size(), "batch too large");
        if constexpr (std::is_same_v<Body, AttestationQuery>) {
          return too_many(body.cids.size(), "attestation query batch too large");
        }
        return std::nullopt;
      },
      request);
}

Refusal lay_out_request(WireFieldWriter& out, const LetheQueryRequest& request) {
  using namespace lethe_request;
  // Must precede the tag: a request refused here has laid out no fields at all.
  if (auto refused = check_request(request)) return refused;
  out.byte(tag_of(request));
  return std::visit(
      [&](const auto& body) -> Refusal {
        using Body = std::decay_t<decltype(body)>;
        if constexpr (std::is_same_v<Body, HasCid>) out.text(body.cid);
        if constexpr (std::is_same_v<Body, ListByShard>) {
          out.text(body.shard_prefix);
          out.byte(body.shard_bits);
          out.u64(body.since);
          // A caller asking for more gets the most a page may hold, not a refusal.
          out.u32(std::min(body.limit, kLetheListCap));
        }
        if constexpr (std::is_same_v<Body, Notify>) {
          out.text(body.cid);
          out.u64(body.size);
          out.text(body.mime);
        }
        if constexpr (std::is_same_v<Body, HasCids> || std::is_same_v<Body, AttestationQuery>) {
          // Batch refusals share this text for both request types, though their refusals for too
          // many entries differ.
          return lay_out_cids(out, body.cids, "cid too long");
        }
        if constexpr (std::is_same_v<Body, AttestationPush>) return lay_out(out, body.attestation);
        return std::nullopt;
      },
      request);
}

// Checks list counts only. A response of 1,001 CIDs is refused with nothing laid out, while an
// overlong CID inside a permitted list is found later, by lay_out_cids.
Refusal check_response(const LetheQueryResponse& response) {
  using namespace lethe_response;
  return std::visit(
      [&](const auto& body) -> Refusal {
        using Body = std::decay_t<decltype(body)>;
        if constexpr (std::is_same_v<Body, ListByShardResp>) {
          if (body.cids.size() > kLetheListCap) return invalid("response cid count too large");
        }
        if constexpr (std::is_same_v<Body, HasCidsResp>) {
          if (body.have.size() > kLetheListCap) return invalid("batch response too large");
        }
        if constexpr (std::is_same_v<Body, AttestationResponse>) {
          if (body.attestations.size() > kLetheListCap) return invalid("attestation response batch too large");
        }
        return std::nullopt;
      },
      response);
}

Refusal lay_out_response(WireFieldWriter& out, const LetheQueryResponse& response) {
  using namespace lethe_response;
  if (auto refused = check_response(response)) return refused;
  out.byte(tag_of(response));
  return std::visit(
      [&](const auto& body) -> Refusal {
        using Body = std::decay_t<decltype(body)>;
        if constexpr (std::is_same_v<Body, HasCid>) {
          out.flag(body.has);
          out.u16(body.reserved16);
        }
        if constexpr (std::is_same_v<Body, ListByShardResp>) {
          // Returning at once keeps the trailing fields out after a cut-off list, where they would
          // stand in the place of the next CID.
          if (auto refused = lay_out_cids(out, body.cids, "cid in response too long")) return refused;
          out.flag(body.more);
          out.u64(body.next_since);
        }
        if constexpr (std::is_same_v<Body, NotifyAck> || std::is_same_v<Body, AttestationPushAck>) {
          out.flag(body.accepted);
        }
        if constexpr (std::is_same_v<Body, HasCidsResp>) {
          out.u32(static_cast<std::uint32_t>(body.have.size()));
          // One flag for each entry, in order; ResponseReader takes them back as a single block.
          for (bool have : body.have) out.flag(have);
        }
        if constexpr (std::is_same_v<Body, AttestationResponse>) {
          out.u32(static_cast<std::uint32_t>(body.attestations.size()));
          for (const auto& record : body.attestations) {
            // Records before the refused one stay laid out, after a count that includes them all.
            if (auto refused = lay_out(out, record)) return refused;
          }
        }
        return std::nullopt;
      },
      response);
}

}  // namespace

p2p::BoxFuture<IoResult<LetheQueryRequest>> LetheQueryCodec::read_request(p2p::AsyncStream& stream) const {
  return std::make_unique<RequestReader>(stream);
}

p2p::BoxFuture<IoResult<LetheQueryResponse>> LetheQueryCodec::read_response(p2p::AsyncStream& stream) const {
  return std::make_unique<ResponseReader>(stream);
}

// The message is checked and laid out during this call, but a refusal surfaces only when the
// future is polled. The writer holds a reference to the stream, which must outlive the future; the
// request itself is moved in, so the caller needn't keep it.
p2p::BoxFuture<IoResult<void>> LetheQueryCodec::write_request(p2p::AsyncStream& stream,
                                                              LetheQueryRequest request) const {
  return std::make_unique<TaggedWriter>(stream, std::move(request), lay_out_request);
}

p2p::BoxFuture<IoResult<void>> LetheQueryCodec::write_response(p2p::AsyncStream& stream,
                                                               LetheQueryResponse response) const {
  return std::make_unique<TaggedWriter>(stream, std::move(response), lay_out_response);
}

}  // namespace corvetail::core
