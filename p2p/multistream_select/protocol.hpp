#pragma once
// The multistream-select 1.0.0 message layer: protocol names, the messages with their exact
// payload bytes, and the error of this layer.
//
//   Bytes payload;
//   MultistreamMessage(MultistreamMessage::Header{}).encode(payload);   // "/multistream/1.0.0\n"
//   auto message = MultistreamMessage::decode(payload);                  // or a ProtocolError
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <variant>
#include <vector>

#include "p2p/core/io_error.hpp"
#include "p2p/util/bytes.hpp"

namespace corvetail::p2p {

class ProtocolError {
 public:
  enum class Kind : std::uint8_t { IoError, InvalidMessage, InvalidProtocol, TooManyProtocols };

  static ProtocolError io(IoError error) { return ProtocolError(Kind::IoError, std::move(error)); }
  static ProtocolError invalid_message() { return ProtocolError(Kind::InvalidMessage, std::nullopt); }
  static ProtocolError invalid_protocol() { return ProtocolError(Kind::InvalidProtocol, std::nullopt); }
  static ProtocolError too_many_protocols() { return ProtocolError(Kind::TooManyProtocols, std::nullopt); }

  Kind kind() const { return kind_; }
  /// The wrapped I/O error of `IoError`, else null.
  const IoError* io_error() const { return io_ ? &*io_ : nullptr; }

  std::string to_string() const;
  std::string debug() const;
  /// `IoError` gives back the wrapped error; every other kind a bare InvalidData error.
  IoError into_io_error() const;

  bool operator==(const ProtocolError&) const = default;

 private:
  ProtocolError(Kind kind, std::optional<IoError> io) : kind_(kind), io_(std::move(io)) {}
  Kind kind_;
  std::optional<IoError> io_;
};

/// A protocol name: at least one character, the first "/", UTF-8 when made from bytes.
class ProtocolName {
 public:
  static tl::expected<ProtocolName, ProtocolError> from_text(std::string text);
  static tl::expected<ProtocolName, ProtocolError> from_bytes(ByteView bytes);

  const std::string& text() const { return text_; }
  bool operator==(const ProtocolName&) const = default;

 private:
  explicit ProtocolName(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

class MultistreamMessage {
 public:
  struct Header {
    bool operator==(const Header&) const = default;
  };
  struct Protocol {
    ProtocolName name;
    bool operator==(const Protocol&) const = default;
  };
  struct ListProtocols {
    bool operator==(const ListProtocols&) const = default;
  };
  struct Protocols {
    std::vector<ProtocolName> names;
    bool operator==(const Protocols&) const = default;
  };
  struct NotAvailable {
    bool operator==(const NotAvailable&) const = default;
  };
  using Variant = std::variant<Header, Protocol, ListProtocols, Protocols, NotAvailable>;

  template <class T>
    requires std::is_constructible_v<Variant, T&&>
  MultistreamMessage(T&& value) : value_(std::forward<T>(value)) {}

  template <class T>
  bool is() const {
    return std::holds_alternative<T>(value_);
  }
  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&value_);
  }
  const Variant& value() const { return value_; }

  /// Appends the payload bytes.
  void encode(Bytes& out) const;
  static tl::expected<MultistreamMessage, ProtocolError> decode(ByteView payload);
  std::string debug() const;

  bool operator==(const MultistreamMessage&) const = default;

 private:
  Variant value_;
};

inline constexpr std::string_view kMultistreamHeader = "/multistream/1.0.0";
/// The most names a received list may hold.
inline constexpr std::size_t kMaxProtocols = 1000;

}  // namespace corvetail::p2p
