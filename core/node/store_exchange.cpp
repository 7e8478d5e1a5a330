#include "core/node/store_exchange.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <vector>

#include "p2p/util/base64url.hpp"

namespace corvetail::core::store_wire {

namespace {

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

struct Page {
  std::uint64_t after = 0;
  std::uint32_t limit = 0;
};

std::optional<Page> inbox_page(std::string_view query) {
  constexpr std::string_view kAfter = "after=";
  constexpr std::string_view kLimit = "&limit=";
  if (!query.starts_with(kAfter)) return std::nullopt;
  query.remove_prefix(kAfter.size());
  const std::size_t cut = query.find(kLimit);
  if (cut == std::string_view::npos) return std::nullopt;
  const auto after = parse_canonical_u64(query.substr(0, cut));
  const auto limit = parse_canonical_u64(query.substr(cut + kLimit.size()));
  if (!after || !limit || *limit > UINT32_MAX) return std::nullopt;
  return Page{*after, static_cast<std::uint32_t>(*limit)};
}

std::optional<std::uint64_t> index_version(std::string_view query) {
  if (!query.starts_with("v=")) return std::nullopt;
  return parse_canonical_u64(query.substr(2));
}

struct SplitPath {
  std::vector<std::string_view> segments;
  std::optional<std::string_view> query;
};

/// The path proper cut at every "/", and the query after the first "?"; nothing when the
/// path does not begin with "/".
std::optional<SplitPath> split_path(std::string_view path) {
  const std::size_t question = path.find('?');
  SplitPath parts{split(path.substr(0, question), '/'),
                  question == std::string_view::npos ? std::nullopt : std::optional(path.substr(question + 1))};
  if (parts.segments.empty() || !parts.segments[0].empty()) return std::nullopt;
  return parts;
}

std::optional<StoreRoute> route_of(const std::string& method, const std::vector<std::string_view>& segments) {
  const std::size_t count = segments.size();
  const auto is = [&](std::size_t index, std::string_view text) { return count > index && segments[index] == text; };
  if (method == "GET" && count == 3 && is(1, "index")) return StoreRoute::IndexGet;
  if (method == "GET" && count == 3 && is(1, "contact")) return StoreRoute::Slot;
  if (method == "GET" && count == 4 && is(1, "inbox") && is(3, "delivery")) return StoreRoute::Addressed;
  if (method == "GET" && count == 4 && is(1, "inbox") && is(3, "items")) return StoreRoute::InboxList;
  if (method == "PUT" && count == 4 && is(1, "inbox") && is(3, "delivery")) return StoreRoute::DeliveryPut;
  if (method == "PUT" && count == 3 && is(1, "index")) return StoreRoute::IndexPut;
  if (method == "PUT" && count == 3 && is(1, "contact")) return StoreRoute::ContactPut;
  if (method == "DELETE" && count == 5 && is(1, "inbox") && is(3, "items")) return StoreRoute::InboxDelete;
  if (method == "DELETE" && count == 3 && is(1, "contact")) return StoreRoute::ContactDelete;
  if (method == "POST" && count == 3 && is(1, "inbox")) return StoreRoute::InboxPost;
  return std::nullopt;
}

/// The operation a request's route, path and headers name, before its form is compared.
std::optional<StoreOp> pick_operation(StoreRoute route, const std::vector<std::string_view>& segments,
                                      std::optional<std::string_view> query, const Headers& headers, ByteView body) {
  const Bytes content(body.begin(), body.end());
  const std::optional<OwnerAuth> auth = auth_from_headers(headers);
  if (store_route_signed(route) ? !auth : !headers.empty()) return std::nullopt;
  const std::string second(segments[2]);
  const std::string query_text(query.value_or(""));

  switch (route) {
    case StoreRoute::IndexGet: return IndexGet{second, *auth};
    case StoreRoute::Slot: return Slot{second};
    case StoreRoute::Addressed: return Addressed{second};
    case StoreRoute::InboxList: {
      const auto page = inbox_page(query_text);
      if (!page) return std::nullopt;
      return InboxList{second, page->after, page->limit, *auth};
    }
    case StoreRoute::DeliveryPut: return DeliveryPut{second, content, *auth};
    case StoreRoute::IndexPut: {
      const auto version = index_version(query_text);
      if (!version) return std::nullopt;
      return IndexPut{second, *version, content, *auth};
    }
    case StoreRoute::ContactPut: return ContactPut{second, content, *auth};
    case StoreRoute::InboxDelete: return InboxDelete{second, std::string(segments[4]), *auth};
    case StoreRoute::ContactDelete: return ContactDelete{second, *auth};
    case StoreRoute::InboxPost: return InboxPost{second, content};
  }
  return std::nullopt;
}

bool same_headers(const Headers& built, const Headers& given) {
  if (built.size() != given.size()) return false;
  return std::all_of(built.begin(), built.end(), [&](const Header& header) {
    return std::any_of(given.begin(), given.end(), [&](const Header& other) {
      return other.second == header.second && same_header_name(other.first, header.first);
    });
  });
}

}  // namespace

std::optional<StoreRoute> store_route(std::string_view method, std::string_view path) {
  const auto parts = split_path(path);
  if (!parts) return std::nullopt;
  return route_of(upper(method), parts->segments);
}

bool store_route_signed(StoreRoute route) {
  return route != StoreRoute::Slot && route != StoreRoute::Addressed && route != StoreRoute::InboxPost;
}

std::size_t store_route_body_max(StoreRoute route) {
  switch (route) {
    case StoreRoute::InboxPost: return kInboxItemMax;
    case StoreRoute::DeliveryPut:
    case StoreRoute::ContactPut: return kRecordMax;
    case StoreRoute::IndexPut: return kIndexBlobMax;
    default: return 0;
  }
}

std::optional<StoreOp> store_exchange(std::string_view method, std::string_view path, const Headers& headers,
                                      ByteView body) {
  const std::string wanted_method = upper(method);
  const auto parts = split_path(path);
  if (!parts) return std::nullopt;
  const auto route = route_of(wanted_method, parts->segments);
  if (!route) return std::nullopt;

  auto op = pick_operation(*route, parts->segments, parts->query, headers, body);
  if (!op || !encode_store_request(*op)) return std::nullopt;
  // Only the exact form the owner signed stands for the operation.
  const auto built = store_op_request_form(*op);
  if (!built || built->method != wanted_method || built->path != path || !same_headers(built->headers, headers) ||
      !std::equal(built->body.begin(), built->body.end(), body.begin(), body.end())) {
    return std::nullopt;
  }
  return op;
}

HttpShapedAnswer store_answer_to_json(const Answer& answer, const StoreOp& answered) {
  HttpShapedAnswer out;
  out.status = answer.status;
  if (answer.retry_after) out.headers.push_back({"retry-after", std::to_string(*answer.retry_after)});
  // nlohmann's object keeps its members sorted by name, which is the order wanted here.
  nlohmann::json object = nlohmann::json::object();
  if (!answer.error.empty()) object["error"] = answer.error;
  if (answer.id) object["id"] = *answer.id;
  if (!answer.items.empty() || (std::holds_alternative<InboxList>(answered) && answer.status == 200)) {
    nlohmann::json items = nlohmann::json::array();
    for (const auto& item : answer.items) {
      items.push_back({{"blob", base64url_encode(item.blob)}, {"id", item.id}, {"ts", item.ts}});
    }
    object["items"] = std::move(items);
  }
  if (answer.version) object["version"] = *answer.version;
  if (answer.blob) object["blob"] = base64url_encode(*answer.blob);
  if (answer.updated_at) object["updated_at"] = *answer.updated_at;
  if (answer.ts) object["ts"] = *answer.ts;
  if (!object.empty()) {
    const std::string text = object.dump();
    out.body.assign(text.begin(), text.end());
  }
  return out;
}

}  // namespace corvetail::core::store_wire
