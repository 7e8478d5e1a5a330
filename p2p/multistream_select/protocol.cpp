#include "p2p/multistream_select/protocol.hpp"

#include <algorithm>

#include "p2p/util/utf8.hpp"
#include "p2p/util/varint.hpp"

namespace corvetail::p2p {

namespace {

constexpr std::uint8_t kLineFeed = 0x0A;

bool payload_is(ByteView payload, std::string_view text_without_lf) {
  return payload.size() == text_without_lf.size() + 1 && payload.back() == kLineFeed &&
         as_text(payload.first(text_without_lf.size())) == text_without_lf;
}

// The texts this protocol gives for a bad list entry length.
std::string_view list_varint_text(VarintError error) {
  switch (error) {
    case VarintError::Truncated: return "not enough input bytes";
    case VarintError::Overlong: return "input bytes exceed maximum";
    case VarintError::NotMinimal: return "encoding is not minimal";
  }
  return "invalid varint";
}

tl::expected<MultistreamMessage, ProtocolError> decode_list(ByteView rest) {
  std::vector<ProtocolName> names;
  for (;;) {
    if (rest.size() == 1 && rest[0] == kLineFeed) return MultistreamMessage::Protocols{std::move(names)};
    if (names.size() == kMaxProtocols) return tl::unexpected(ProtocolError::too_many_protocols());
    ByteView after = rest;
    auto length = read_uvarint(after, kMaxU64VarintBytes);
    if (!length) {
      return tl::unexpected(
          ProtocolError::io(IoError(IoErrorKind::InvalidData, std::string(list_varint_text(length.error())))));
    }
    if (*length == 0 || *length > after.size() || after[*length - 1] != kLineFeed) {
      return tl::unexpected(ProtocolError::invalid_message());
    }
    auto name = ProtocolName::from_bytes(after.first(*length - 1));
    if (!name) return tl::unexpected(name.error());
    names.push_back(std::move(*name));
    rest = after.subspan(*length);
  }
}

}  // namespace

std::string ProtocolError::to_string() const {
  switch (kind_) {
    case Kind::IoError: return "I/O error: " + io_->to_string();
    case Kind::InvalidMessage: return "Received an invalid message.";
    case Kind::InvalidProtocol: return "A protocol (name) is invalid.";
    case Kind::TooManyProtocols: return "Too many protocols received.";
  }
  return {};
}

std::string ProtocolError::debug() const {
  switch (kind_) {
    case Kind::IoError: return "IoError(" + io_->debug() + ")";
    case Kind::InvalidMessage: return "InvalidMessage";
    case Kind::InvalidProtocol: return "InvalidProtocol";
    case Kind::TooManyProtocols: return "TooManyProtocols";
  }
  return {};
}

IoError ProtocolError::into_io_error() const {
  if (io_) return *io_;
  return IoError(IoErrorKind::InvalidData);
}

tl::expected<ProtocolName, ProtocolError> ProtocolName::from_text(std::string text) {
  if (text.empty() || text.front() != '/') return tl::unexpected(ProtocolError::invalid_protocol());
  return ProtocolName(std::move(text));
}

tl::expected<ProtocolName, ProtocolError> ProtocolName::from_bytes(ByteView bytes) {
  if (!is_utf8(bytes)) return tl::unexpected(ProtocolError::invalid_protocol());
  return from_text(std::string(as_text(bytes)));
}

void MultistreamMessage::encode(Bytes& out) const {
  struct Encoder {
    Bytes& out;
    void put_line(std::string_view text) {
      out.reserve(out.size() + text.size() + 1);
      append(out, as_bytes(text));
      out.push_back(kLineFeed);
    }
    void operator()(const Header&) { put_line(kMultistreamHeader); }
    void operator()(const Protocol& message) { put_line(message.name.text()); }
    void operator()(const ListProtocols&) { put_line("ls"); }
    void operator()(const NotAvailable&) { put_line("na"); }
    void operator()(const Protocols& message) {
      std::size_t size = 1;
      for (const auto& name : message.names) {
        size += uvarint_size(name.text().size() + 1) + name.text().size() + 1;
      }
      out.reserve(out.size() + size);
      for (const auto& name : message.names) {
        write_uvarint(out, name.text().size() + 1);
        append(out, as_bytes(name.text()));
        out.push_back(kLineFeed);
      }
      out.push_back(kLineFeed);
    }
  };
  std::visit(Encoder{out}, value_);
}

tl::expected<MultistreamMessage, ProtocolError> MultistreamMessage::decode(ByteView payload) {
  if (payload_is(payload, kMultistreamHeader)) return Header{};
  if (payload_is(payload, "na")) return NotAvailable{};
  if (payload_is(payload, "ls")) return ListProtocols{};
  if (!payload.empty() && payload.front() == '/' && payload.back() == kLineFeed) {
    ByteView name_bytes = payload.first(payload.size() - 1);
    bool single_line = std::find(name_bytes.begin(), name_bytes.end(), kLineFeed) == name_bytes.end();
    if (single_line) {
      auto name = ProtocolName::from_bytes(name_bytes);
      if (!name) return tl::unexpected(name.error());
      return Protocol{std::move(*name)};
    }
  }
  return decode_list(payload);
}

std::string MultistreamMessage::debug() const {
  struct Printer {
    std::string operator()(const Header&) const { return "Header(V1)"; }
    std::string operator()(const Protocol& message) const { return "Protocol(\"" + message.name.text() + "\")"; }
    std::string operator()(const ListProtocols&) const { return "ListProtocols"; }
    std::string operator()(const NotAvailable&) const { return "NotAvailable"; }
    std::string operator()(const Protocols& message) const {
      std::string text = "Protocols([";
      for (std::size_t i = 0; i < message.names.size(); ++i) {
        if (i > 0) text += ", ";
        text += "\"" + message.names[i].text() + "\"";
      }
      return text + "])";
    }
  };
  return std::visit(Printer{}, value_);
}

}  // namespace corvetail::p2p
