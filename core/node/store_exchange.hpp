#pragma once
// Between the private chat's requests to store nodes, prepared in request form, and the
// peer-to-peer store protocol: `store_exchange` takes a request only when it is exactly the
// form of one valid operation (so the operation stands for the very request the owner
// signed), and `store_answer_to_json` gives an answer back the shape of an HTTP response.
// `store_route` is the table both sides share: which operation a method and path name by
// their shape alone, before the contents, headers and body are read.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/node/store_request_form.hpp"

namespace corvetail::core::store_wire {

enum class StoreRoute {
  IndexGet,
  Slot,
  Addressed,
  InboxList,
  DeliveryPut,
  IndexPut,
  ContactPut,
  InboxDelete,
  ContactDelete,
  InboxPost,
};

/// The route of the method (any letter case) and the path (with its query) by the number of
/// its segments and their fixed texts; nothing when no operation has that shape.
std::optional<StoreRoute> store_route(std::string_view method, std::string_view path);
/// Whether the route's form carries the owner's credential headers.
bool store_route_signed(StoreRoute route);
/// The largest body of the route's form (0 for the routes without one).
std::size_t store_route_body_max(StoreRoute route);

std::optional<StoreOp> store_exchange(std::string_view method, std::string_view path, const Headers& headers,
                                      ByteView body);

struct HttpShapedAnswer {
  std::uint16_t status = 0;
  Headers headers;
  Bytes body;
  bool operator==(const HttpShapedAnswer&) const = default;
};

/// The status, a "retry-after" header when the answer carries one, and a compact JSON body
/// with the answer's members in name order (empty when there are none).
HttpShapedAnswer store_answer_to_json(const Answer& answer, const StoreOp& answered);

}  // namespace corvetail::core::store_wire
