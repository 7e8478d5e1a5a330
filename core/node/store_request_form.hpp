#pragma once
// The request form of each store operation: method, path, the three owner credential headers
// and the body. It is what the owner signs, so each operation has exactly one form; the
// peer-to-peer carrier accepts a request only when it is byte for byte the form of a valid
// operation.
//
// The path formatters insert their arguments as they are: the key shapes the store protocol
// accepts (32 URL-safe base64 characters, 32 lower-case hex digits) need no escaping.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/node/store_wire.hpp"

namespace corvetail::core::store_wire {

using Header = std::pair<std::string, std::string>;
using Headers = std::vector<Header>;

struct RequestForm {
  std::string method;  // "GET", "POST", "PUT" or "DELETE"
  std::string path;
  Headers headers;
  Bytes body;
  bool operator==(const RequestForm&) const = default;
};

inline constexpr std::string_view kHeaderPk = "X-Pc-Pk";
inline constexpr std::string_view kHeaderTs = "X-Pc-Ts";
inline constexpr std::string_view kHeaderSig = "X-Pc-Sig";

/// The form of `op`; nothing for `Hello`, `Push` and the unknown operation.
std::optional<RequestForm> store_op_request_form(const StoreOp& op);

/// "X-Pc-Pk", "X-Pc-Ts", "X-Pc-Sig" with the key and signature in unpadded URL-safe base64.
Headers auth_headers(const OwnerAuth& auth);

/// Header names compare ignoring ASCII case.
bool same_header_name(std::string_view a, std::string_view b);

/// The credential of exactly three headers (names compared ignoring ASCII case); nothing when
/// one is missing or its value does not read.
std::optional<OwnerAuth> auth_from_headers(const Headers& headers);

/// A decimal number without sign or leading zero that fits in 64 bits.
std::optional<std::uint64_t> parse_canonical_u64(std::string_view text);

std::string store_path_inbox(std::string_view addr);
std::string store_path_inbox_items_page(std::string_view addr, std::uint64_t after, std::uint32_t limit);
std::string store_path_inbox_item(std::string_view addr, std::string_view id);
std::string store_path_inbox_delivery(std::string_view addr);
std::string store_path_contact(std::string_view k);
std::string store_path_index(std::string_view key);
std::string store_path_index_version(std::string_view key, std::uint64_t version);

/// The text the owner signs for a request form: "pchat/v1", the method, the path, the
/// signing time and the body's SHA-256 in lower-case hex, joined by line feeds.
std::string owner_signed_text(std::string_view method, std::string_view path, std::uint64_t time, ByteView body);

}  // namespace corvetail::core::store_wire
