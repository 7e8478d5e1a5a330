/*
 * Turns a store operation into the method, path, headers and body its signature covers, and reads
 * credential headers back. `store_op_request_form` picks the path formatter and the body for each
 * alternative, `form` adds the headers of a credential, and `owner_signed_text` joins the parts
 * into the text to sign. Signer and verifier must build that text alike: one changed byte in a
 * path makes the signatures over that form fail.
 */
#include "core/node/store_request_form.hpp"

#include <algorithm>

#include "core/crypto/sha256.hpp"
#include "p2p/util/base64url.hpp"
#include "p2p/util/hex.hpp"
#include "p2p/util/overloaded.hpp"

namespace corvetail::core::store_wire {

namespace {

using std::to_string;

// A null `auth` leaves the header list empty, so an unsigned form never equals one that carries
// credentials.
RequestForm form(std::string method, std::string path, const OwnerAuth* auth, Bytes body = {}) {
  return {std::move(method), std::move(path), auth != nullptr ? auth_headers(*auth) : Headers{}, std::move(body)};
}

// The pointer goes into `headers` and holds only while that vector is alive and unchanged.
const std::string* header_value(const Headers& headers, std::string_view name) {
  const auto found = std::find_if(headers.begin(), headers.end(),
                                  [&](const Header& header) { return same_header_name(header.first, name); });
  return found == headers.end() ? nullptr : &found->second;
}

// Takes a null `text` so that a missing header and an unreadable one fail alike; `out` is written
// only once the decoded length is exactly N.
template <std::size_t N>
bool decode_exact(const std::string* text, std::array<std::uint8_t, N>& out) {
  if (text == nullptr) return false;
  auto bytes = base64url_decode(*text);
  if (!bytes || bytes->size() != N) return false;
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return true;
}

}  // namespace

// Folds A to Z by hand, so the result does not depend on the process locale. The sizes are
// compared first because this `std::equal` reads as many bytes of `b` as `a` has.
bool same_header_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

std::string store_path_inbox(std::string_view addr) { return "/inbox/" + std::string(addr); }
// For address A, `after` 5 and `limit` 100 this gives "/inbox/A/items?after=5&limit=100". The
// query is signed with the path, so both parameters are written in this order even when zero.
std::string store_path_inbox_items_page(std::string_view addr, std::uint64_t after, std::uint32_t limit) {
  return "/inbox/" + std::string(addr) + "/items?after=" + to_string(after) + "&limit=" + to_string(limit);
}
std::string store_path_inbox_item(std::string_view addr, std::string_view id) {
  return "/inbox/" + std::string(addr) + "/items/" + std::string(id);
}
std::string store_path_inbox_delivery(std::string_view addr) { return "/inbox/" + std::string(addr) + "/delivery"; }
std::string store_path_contact(std::string_view k) { return "/contact/" + std::string(k); }
std::string store_path_index(std::string_view key) { return "/index/" + std::string(key); }
// With the version in the path, the owner's signature binds it to the blob: the same blob under
// version 8 needs another signature than under version 7.
std::string store_path_index_version(std::string_view key, std::uint64_t version) {
  return "/index/" + std::string(key) + "?v=" + to_string(version);
}

// The visitor names each alternative without a catch-all, so a new operation does not compile
// until its form is decided here.
std::optional<RequestForm> store_op_request_form(const StoreOp& op) {
  return std::visit(
      Overloaded{
          [](const UnknownOp&) -> std::optional<RequestForm> { return std::nullopt; },
          [](const Hello&) -> std::optional<RequestForm> { return std::nullopt; },
          [](const Push&) -> std::optional<RequestForm> { return std::nullopt; },
          [](const InboxPost& o) -> std::optional<RequestForm> {
            return form("POST", store_path_inbox(o.addr), nullptr, o.item);
          },
          [](const InboxList& o) -> std::optional<RequestForm> {
            return form("GET", store_path_inbox_items_page(o.addr, o.after, o.limit), &o.auth);
          },
          [](const InboxDelete& o) -> std::optional<RequestForm> {
            return form("DELETE", store_path_inbox_item(o.addr, o.id), &o.auth);
          },
          [](const DeliveryPut& o) -> std::optional<RequestForm> {
            return form("PUT", store_path_inbox_delivery(o.addr), &o.auth, o.record);
          },
          [](const Addressed& o) -> std::optional<RequestForm> {
            return form("GET", store_path_inbox_delivery(o.addr), nullptr);
          },
          [](const ContactPut& o) -> std::optional<RequestForm> {
            return form("PUT", store_path_contact(o.k), &o.auth, o.blob);
          },
          [](const Slot& o) -> std::optional<RequestForm> { return form("GET", store_path_contact(o.k), nullptr); },
          [](const ContactDelete& o) -> std::optional<RequestForm> {
            return form("DELETE", store_path_contact(o.k), &o.auth);
          },
          [](const IndexPut& o) -> std::optional<RequestForm> {
            return form("PUT", store_path_index_version(o.addr, o.version), &o.auth, o.blob);
          },
          [](const IndexGet& o) -> std::optional<RequestForm> {
            return form("GET", store_path_index(o.addr), &o.auth);
          },
      },
      op);
}

Headers auth_headers(const OwnerAuth& auth) {
  return {{std::string(kHeaderPk), base64url_encode(auth.pk)},
          {std::string(kHeaderTs), to_string(auth.ts)},
          {std::string(kHeaderSig), base64url_encode(auth.sig)}};
}

std::optional<OwnerAuth> auth_from_headers(const Headers& headers) {
  // Three headers and three lookups by different names leave no room for extras or duplicates: a
  // repeated name means another one is missing.
  if (headers.size() != 3) return std::nullopt;
  OwnerAuth auth;
  if (!decode_exact(header_value(headers, kHeaderPk), auth.pk)) return std::nullopt;
  if (!decode_exact(header_value(headers, kHeaderSig), auth.sig)) return std::nullopt;
  const std::string* time = header_value(headers, kHeaderTs);
  // Twelve digits stay far below the value at which `std::stoull` throws, and the digit test rules
  // out the signs and leading spaces it would accept.
  if (time == nullptr || time->empty() || time->size() > 12 ||
      !std::all_of(time->begin(), time->end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  auth.ts = std::stoull(*time);
  return auth;
}

std::optional<std::uint64_t> parse_canonical_u64(std::string_view text) {
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Checked before multiplying, since the sum would wrap silently. With `value` at
    // 1844674407370955161, a digit 5 gives exactly UINT64_MAX and passes, while for 6 the quotient
    // is 1844674407370955160 and the number is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// The body enters only as its hash, so the text stays short whatever the blob's size, and an empty
// body still has a last line: the hash of zero bytes.
std::string owner_signed_text(std::string_view method, std::string_view path, std::uint64_t time, ByteView body) {
  return "pchat/v1\n" + std::string(method) + "\n" + std::string(path) + "\n" + to_string(time) + "\n" +
         hex_encode(sha256(body));
}

}  // namespace corvetail::core::store_wire
