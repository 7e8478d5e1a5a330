/*
 * Turns a decoded store reply into one line of text. `store_reply_text` picks the format by the
 * variant's type and builds each field with the small helpers above it, which quote strings, wrap
 * optionals and cut binary data. The helpers keep no state and return new strings, so the result
 * does not refer to the reply.
 */
#include "app/downloads/store_reply_text.hpp"

#include <spdlog/fmt/fmt.h>

namespace corvetail::app::downloads {
namespace {

namespace wire = core::store_wire;
constexpr std::size_t kHexBytesMax = 64;

std::string quoted_text(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

/// "<length> B" and at most 64 bytes of lower-case hex, "…" when cut.
std::string bytes_text(ByteView bytes) {
  std::string hex;
  for (std::size_t i = 0; i < bytes.size() && i < kHexBytesMax; ++i) hex += fmt::format("{:02x}", bytes[i]);
  return fmt::format("{} B [{}{}]", bytes.size(), hex, bytes.size() > kHexBytesMax ? "…" : "");
}

// `show` must return a string and is called for a present value alone: 30 gives "Some(30)", an
// empty optional "None".
template <class T, class Show>
std::string optional_text(const std::optional<T>& value, Show show) {
  return value ? "Some(" + show(*value) + ")" : std::string("None");
}

std::string number(std::uint64_t value) { return std::to_string(value); }

/// The items as their count and at most 64 bytes of their blobs, in order.
std::string items_text(const std::vector<wire::Item>& items) {
  Bytes head;
  for (const auto& item : items) {
    for (auto byte : item.blob) {
      // Collects one byte more than is shown, purely to know whether to print "…". The break
      // leaves the inner loop, and later items stop at the same check. Blobs of 40 and 30 bytes
      // fill `head` to 65, so the 40 and the first 24 are shown, then "…"; exactly 64 bytes get no
      // mark.
      if (head.size() == kHexBytesMax + 1) break;
      head.push_back(byte);
    }
  }
  std::string hex;
  for (std::size_t i = 0; i < head.size() && i < kHexBytesMax; ++i) hex += fmt::format("{:02x}", head[i]);
  return fmt::format("{} items [{}{}]", items.size(), hex, head.size() > kHexBytesMax ? "…" : "");
}

// A value outside the listed ones also reads "Rejected". With no default case, compilers can warn
// when an enumerator is added.
std::string_view outcome_text(wire::PushOutcome outcome) {
  switch (outcome) {
    case wire::PushOutcome::Stored: return "Stored";
    case wire::PushOutcome::AlreadyHad: return "AlreadyHad";
    case wire::PushOutcome::NotArchived: return "NotArchived";
    case wire::PushOutcome::Rejected: break;
  }
  return "Rejected";
}

// Reasons without a name of their own keep their number, so code 7 gives "Other(7)".
std::string reason_text(const wire::Refused& refused) {
  switch (refused.reason) {
    case wire::RefuseReason::UnknownOperation: return "UnknownOperation";
    case wire::RefuseReason::NotServed: return "NotServed";
    case wire::RefuseReason::Busy: return "Busy";
    case wire::RefuseReason::Internal: return "Internal";
    case wire::RefuseReason::Other: break;
  }
  return fmt::format("Other({})", static_cast<std::uint32_t>(refused.other_code));
}

std::string bool_text(bool value) { return value ? "true" : "false"; }

}  // namespace

std::string store_reply_text(const core::store_wire::StoreReply& reply) {
  return std::visit(
      [](const auto& variant) -> std::string {
        using V = std::decay_t<decltype(variant)>;
        if constexpr (std::is_same_v<V, wire::HelloReply>) {
          return fmt::format("Hello {{ inbox: {}, archive: {} }}", bool_text(variant.inbox), bool_text(variant.archive));
        } else if constexpr (std::is_same_v<V, wire::Answer>) {
          return fmt::format(
              "Answer(Answer {{ status: {}, error: {}, retry_after: {}, id: {}, items: {}, blob: {}, updated_at: {}, "
              "version: {}, ts: {} }})",
              variant.status, quoted_text(variant.error), optional_text(variant.retry_after, number),
              optional_text(variant.id, [](const std::string& id) { return quoted_text(id); }), items_text(variant.items),
              optional_text(variant.blob, [](const Bytes& blob) { return bytes_text(blob); }),
              optional_text(variant.updated_at, number), optional_text(variant.version, number),
              optional_text(variant.ts, number));
        } else if constexpr (std::is_same_v<V, wire::Pushed>) {
          return fmt::format("Pushed {{ outcome: {}, reason: {} }}", outcome_text(variant.outcome),
                             quoted_text(variant.reason));
        } else if constexpr (std::is_same_v<V, wire::Refused>) {
          return fmt::format("Refused {{ reason: {}, transient: {} }}", reason_text(variant),
                             bool_text(variant.transient));
        } else {
          // Catches every alternative not named above, so a new reply type compiles and prints
          // this until it gets a branch.
          return "Unsupported";
        }
      },
      reply);
}

}  // namespace corvetail::app::downloads
