#include "p2p/swarm/connection_protocols.hpp"

namespace corvetail::p2p {

Result<StreamProtocol> StreamProtocol::try_from_owned(std::string text) {
  if (text.empty() || text.front() != '/') return fail("invalid protocol: string does not start with a forward slash");
  return StreamProtocol(std::make_shared<const std::string>(std::move(text)));
}

ProtocolsChange ProtocolsChange::from_initial_protocols(const std::vector<std::string>& names) {
  ProtocolsChange change{Kind::Added, {}};
  for (const auto& name : names) {
    if (auto protocol = StreamProtocol::try_from_owned(name)) change.protocols.push_back(std::move(*protocol));
  }
  return change;
}

std::vector<ProtocolsChange> ProtocolsChange::from_full_sets(std::map<std::string, bool>& known,
                                                             const std::vector<std::string>& names) {
  for (auto& entry : known) entry.second = false;
  std::vector<StreamProtocol> added;
  std::size_t count = 0;
  for (const auto& name : names) {
    ++count;
    auto [entry, inserted] = known.try_emplace(name, true);
    entry->second = true;
    if (!inserted) continue;
    if (auto protocol = StreamProtocol::try_from_owned(name)) added.push_back(std::move(*protocol));
  }
  if (count == known.size() && added.empty()) return {};
  std::vector<StreamProtocol> removed;
  for (auto entry = known.begin(); entry != known.end();) {
    if (entry->second) {
      ++entry;
      continue;
    }
    if (auto protocol = StreamProtocol::try_from_owned(entry->first)) removed.push_back(std::move(*protocol));
    entry = known.erase(entry);
  }
  std::vector<ProtocolsChange> changes;
  if (!added.empty()) changes.push_back({Kind::Added, std::move(added)});
  if (!removed.empty()) changes.push_back({Kind::Removed, std::move(removed)});
  return changes;
}

std::optional<ProtocolsChange> ProtocolsChange::add(const ProtocolSet& known, ProtocolSet to_add) {
  ProtocolsChange change{Kind::Added, {}};
  for (const auto& protocol : to_add) {
    if (!known.contains(protocol)) change.protocols.push_back(protocol);
  }
  if (change.protocols.empty()) return std::nullopt;
  return change;
}

std::optional<ProtocolsChange> ProtocolsChange::remove(ProtocolSet& known, ProtocolSet to_remove) {
  ProtocolsChange change{Kind::Removed, {}};
  for (const auto& protocol : to_remove) {
    if (known.erase(protocol) > 0) change.protocols.push_back(protocol);
  }
  if (change.protocols.empty()) return std::nullopt;
  return change;
}

}  // namespace corvetail::p2p
