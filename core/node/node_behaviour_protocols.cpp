#include "core/node/node_behaviour_protocols.hpp"

#include <algorithm>
#include <string>

#include "p2p/core/program_fault.hpp"

namespace corvetail::core {

namespace {

using std::chrono::seconds;

const std::vector<RequestResponseSettings>& table() {
  static const std::vector<RequestResponseSettings> rows = {
      {NodeMember::MediaV1, {"/crvt3/media/1.0.0"}, ProtocolSupport::Full, seconds(60), 1000},
      {NodeMember::MediaV2, {"/crvt3/media/2.0.0"}, ProtocolSupport::Full, seconds(60), 1000},
      {NodeMember::HistorySync, {"/crvt3/sync/1.0.0"}, ProtocolSupport::Full, seconds(60), 1000},
      {NodeMember::ThumbsSync, {"/crvt3/thumbs/1.0.0"}, ProtocolSupport::Full, seconds(30), 1000},
      {NodeMember::ReplQuery, {"/crvt3/repl-query/1.0.0"}, ProtocolSupport::Full, seconds(15), 1000},
      {NodeMember::DirSync, {"/crvt3/dir-sync/1.0.0"}, ProtocolSupport::Full, seconds(30), 1000},
      {NodeMember::PinRequest, {"/crvt3/pin-request/1.0.0"}, ProtocolSupport::Full, seconds(15), 1000},
      {NodeMember::MediaDigest, {"/crvt3/media-digest/1.0.0"}, ProtocolSupport::Full, seconds(15), 1000},
      {NodeMember::Held, {"/crvt3/held/1.0.0"}, ProtocolSupport::Full, seconds(10), 1000},
      {NodeMember::LetheQuery,
       {"/crvt3/lethe-query/1.0.0", "/crvt3/lethe-query/1.1.0"},
       ProtocolSupport::Full,
       seconds(10),
       1000},
      {NodeMember::NerveSync, {"/crvt3/nerve-sync/1.0.0"}, ProtocolSupport::Full, seconds(300), 1000},
      {NodeMember::Recon, {"/crvt3/recon/1.0.0"}, ProtocolSupport::Full, seconds(60), 8},
      {NodeMember::Store, {"/crvt3/store/1.0.0"}, ProtocolSupport::Inbound, seconds(60), 8},
  };
  return rows;
}

p2p::StreamProtocol protocol(std::string_view name) {
  auto parsed = p2p::StreamProtocol::try_from_owned(std::string(name));
  if (!parsed) p2p::program_fault(parsed.error().message);
  return *parsed;
}

}  // namespace

std::span<const RequestResponseSettings> node_request_response_table() { return table(); }

const RequestResponseSettings& request_response_settings(NodeMember member) {
  const auto& rows = table();
  auto row = std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return r.member == member; });
  if (row == rows.end()) p2p::program_fault("not a request-response member");
  return *row;
}

std::vector<std::pair<p2p::StreamProtocol, ProtocolSupport>> request_response_protocols(
    const RequestResponseSettings& settings) {
  std::vector<std::pair<p2p::StreamProtocol, ProtocolSupport>> protocols;
  for (auto name : settings.protocols) protocols.emplace_back(protocol(name), settings.support);
  return protocols;
}

p2p::request_response::RequestResponseConfig request_response_config(const RequestResponseSettings& settings) {
  p2p::request_response::RequestResponseConfig config;
  config.request_timeout = settings.request_timeout;
  config.max_concurrent_streams = settings.max_concurrent_streams;
  return config;
}

}  // namespace corvetail::core
