#include "core/node/kad_behaviour.hpp"

#include "core/node/address_rules.hpp"
#include "core/node/kad_records.hpp"

namespace corvetail::core {

namespace {

using namespace std::chrono_literals;
constexpr auto kKadRecordTtl = 86'400s;
constexpr auto kKadPublicationInterval = 28'800s;

}  // namespace

p2p::kad::MemoryStoreConfig kad_store_config() {
  p2p::kad::MemoryStoreConfig config;
  config.record_filter = [](const p2p::kad::Record& record) { return kad_group_card_filter(record.key, record.value); };
  config.provider_filter = [](const p2p::kad::ProviderRecord& record) { return kad_key_shape_filter(record.key); };
  config.max_records = kKadMaxRecords;
  config.max_value_bytes = kKadMaxValueBytes;
  config.max_providers_per_key = kKadMaxProvidersPerKey;
  config.max_provided_keys = kKadMaxProvidedKeys;
  config.max_bytes = kad_store_byte_cap(machine_total_memory());
  return config;
}

p2p::kad::KadConfig kad_config(const NodeFlags& flags, const SwarmProfile& profile) {
  p2p::kad::KadConfig config;
  config.record_ttl = kKadRecordTtl;
  config.record_publication_interval = kKadPublicationInterval;
  config.provider_ttl = kKadRecordTtl;
  config.provider_publication_interval = kKadPublicationInterval;
  config.insert_policy = p2p::kad::InsertPolicy::Manual;
  if (!profile.kad_periodic_jobs) {
    config.record_replication_interval.reset();
    config.record_publication_interval.reset();
    config.provider_publication_interval.reset();
  }
  config.bootstrap_interval = std::chrono::duration_cast<p2p::Duration>(profile.kad_bootstrap_interval);
  if (!flags.public_addressing) config.address_filter = kad_address_filter;
  return config;
}

p2p::kad::Mode kad_mode(const NodeFlags& flags, const SwarmProfile& profile) {
  return flags.public_addressing && profile.kad_server_mode ? p2p::kad::Mode::Server : p2p::kad::Mode::Client;
}

p2p::kad::Behaviour build_kad_behaviour(const p2p::PeerId& local_peer, const NodeFlags& flags,
                                        const SwarmProfile& profile, std::shared_ptr<p2p::TimerSource> timers) {
  p2p::kad::Behaviour behaviour(local_peer, p2p::kad::MemoryStore(local_peer, kad_store_config()),
                                kad_config(flags, profile), std::move(timers));
  behaviour.set_mode(kad_mode(flags, profile));
  return behaviour;
}

}  // namespace corvetail::core
