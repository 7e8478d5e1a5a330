#pragma once
// HTTP requests to an inbox node as the store operations they stand for, and the answers back:
// one serving path for both carriers. A request is the request form of an operation (method,
// path, the three credential headers, body); the other headers a client sends (Host, Accept,
// Content-Length…) are not part of the form and are set aside before `store_exchange` reads
// it. "GET /health" stands for `Hello`.
//
//   auto head = store_http_head(method, target, declared_length);     // before any body byte
//   auto op = store_http_operation(method, target, headers, body);    // after the body
//   ... serve *op ...; auto answer = store_http_answer(reply, *op, peer_id_text);
//
// Answers without a store operation: a route no operation has, 404 with an empty body; a
// body declared longer than its route's form allows, 413 "too_large" before it is read; no
// declared length, 411 "length_required"; an owner route without a credential that reads,
// 401 "bad_signature"; any other request that is not exactly a valid form, 400 "bad_request".
#include <cstddef>
#include <optional>
#include <string_view>
#include <variant>

#include "core/node/store_exchange.hpp"

namespace corvetail::core::store_wire {

inline constexpr std::string_view kHealthPath = "/health";

/// The number of body bytes to read, or the answer that refuses the request on its head alone.
/// `declared_length` is none when the head declares no length that reads (a chunked body).
std::variant<std::size_t, HttpShapedAnswer> store_http_head(std::string_view method, std::string_view target,
                                                            std::optional<std::size_t> declared_length);

/// The owner credential among all of a request's headers (its "X-Pc-" ones, read as
/// `auth_from_headers` reads them); none when there is none or it does not read.
std::optional<OwnerAuth> store_http_credential(const Headers& headers);

/// The operation the whole request stands for, or the answer to one that stands for none.
std::variant<StoreOp, HttpShapedAnswer> store_http_operation(std::string_view method, std::string_view target,
                                                             const Headers& headers, ByteView body);

/// The HTTP answer to the reply the node gave `op`; `peer_id` names the node in the health
/// answer {"inbox":…,"peer_id":…,"status":"ok","store":1}.
HttpShapedAnswer store_http_answer(const StoreReply& reply, const StoreOp& op, std::string_view peer_id);

}  // namespace corvetail::core::store_wire
