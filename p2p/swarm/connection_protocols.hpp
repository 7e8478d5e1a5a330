#pragma once
// Protocol names of substreams and changes of protocol sets, as a connection tells its
// handler about them.
//
//   auto name = StreamProtocol::try_from_owned("/crvt3/sync/1.0.0");   // error unless "/..."
//   auto changes = ProtocolsChange::from_full_sets(local, handler_names);  // Added, then Removed
// Copies of a StreamProtocol share one buffer; equality and hashing look at the text only.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "p2p/util/result.hpp"

namespace corvetail::p2p {

class StreamProtocol {
 public:
  /// Fails with "invalid protocol: string does not start with a forward slash".
  static Result<StreamProtocol> try_from_owned(std::string text);

  std::string_view as_str() const { return *text_; }
  bool operator==(const StreamProtocol& other) const { return as_str() == other.as_str(); }

 private:
  explicit StreamProtocol(std::shared_ptr<const std::string> text) : text_(std::move(text)) {}
  std::shared_ptr<const std::string> text_;
};

struct StreamProtocolHash {
  std::size_t operator()(const StreamProtocol& protocol) const noexcept {
    return std::hash<std::string_view>{}(protocol.as_str());
  }
};

using ProtocolSet = std::unordered_set<StreamProtocol, StreamProtocolHash>;

/// Names newly in a set (`Added`) or no longer in it (`Removed`).
struct ProtocolsChange {
  enum class Kind { Added, Removed };
  Kind kind;
  std::vector<StreamProtocol> protocols;

  /// `Added` with every acceptable name, in order (also when none is).
  static ProtocolsChange from_initial_protocols(const std::vector<std::string>& names);
  /// Brings `known` (name -> mark, the marks are working space) up to `names` and reports
  /// what changed: `Added` first, then `Removed`; nothing when the set is the same. Names
  /// that are not valid protocol names are tracked but never reported.
  static std::vector<ProtocolsChange> from_full_sets(std::map<std::string, bool>& known,
                                                     const std::vector<std::string>& names);
  /// The names of `to_add` that `known` lacks; `known` is left as it is.
  static std::optional<ProtocolsChange> add(const ProtocolSet& known, ProtocolSet to_add);
  /// Takes the names of `to_remove` out of `known`; reports those that were in it.
  static std::optional<ProtocolsChange> remove(ProtocolSet& known, ProtocolSet to_remove);
};

}  // namespace corvetail::p2p
