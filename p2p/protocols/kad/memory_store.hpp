#pragma once
// MemoryStore: the node's Kademlia records in memory, value records one per key and provider
// records as a list per key, nearest provider first. Every insertion passes, in order, a size
// limit on values, an admission rule per kind, count limits and one byte cap shared by both
// kinds; records the local node publishes or provides pass the rule and the cap unchecked. The
// store never drops a record for having expired: that is its callers' test.
//
// Everything here can be grown by other peers, so every map is bounded: records by
// `max_records`, provider keys by `max_provided_keys`, each list by `max_providers_per_key`,
// and all of it together by `max_bytes`.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "p2p/identity/peer_id.hpp"
#include "p2p/protocols/kad/record.hpp"

namespace corvetail::p2p::kad {

enum class RecordStoreError { MaxRecords, MaxProvidedKeys, ValueTooLarge, MaxBytes, NotAdmitted };

std::string_view record_store_error_name(RecordStoreError error);

/// The byte cap for a machine: an eighth of its memory, kept within 64 MiB and 512 MiB;
/// 128 MiB when the memory size is unknown (0).
std::uint64_t max_bytes_for_memory(std::uint64_t total_physical_memory);
/// This machine's physical memory in bytes, 0 when it cannot be read.
std::uint64_t total_physical_memory();

struct MemoryStoreConfig {
  std::function<bool(const Record&)> record_filter = [](const Record&) { return true; };
  std::function<bool(const ProviderRecord&)> provider_filter = [](const ProviderRecord&) { return true; };
  std::size_t max_records = 65'536;
  std::size_t max_value_bytes = 66'560;  // a value must be shorter than this
  std::size_t max_providers_per_key = 20;
  std::size_t max_provided_keys = 65'536;
  std::uint64_t max_bytes = 134'217'728;
};

class MemoryStore {
 public:
  MemoryStore(PeerId local_peer_id, MemoryStoreConfig config)
      : local_peer_id_(std::move(local_peer_id)), config_(std::move(config)) {}

  /// The stored record, expired or not.
  const Record* get(ByteView key) const;
  /// Inserts or replaces the record of its key; a failure leaves the store unchanged.
  tl::expected<void, RecordStoreError> put(Record record);
  void remove(ByteView key);
  std::vector<const Record*> records() const;

  /// Inserts, updates or (when the list is full of nearer providers) ignores a provider.
  tl::expected<void, RecordStoreError> add_provider(ProviderRecord record);
  /// The key's providers, nearest to the key first.
  std::vector<ProviderRecord> providers(ByteView key) const;
  /// The local node's own provider records.
  std::vector<const ProviderRecord*> provided() const;
  void remove_provider(ByteView key, const PeerId& provider);

  /// The accounted bytes of all records and provider lists.
  std::uint64_t total_bytes() const { return record_bytes_ + provider_bytes_; }

 private:
  using ProviderList = std::vector<ProviderRecord>;
  struct BytesLess {
    using is_transparent = void;
    bool operator()(ByteView a, ByteView b) const { return as_text(a) < as_text(b); }
  };

  std::uint64_t list_charge(ByteView key, const ProviderList& list) const;
  bool too_many_bytes(std::uint64_t old_charge, std::uint64_t new_charge, bool local) const;

  PeerId local_peer_id_;
  MemoryStoreConfig config_;
  std::map<Bytes, Record, BytesLess> records_;
  std::map<Bytes, ProviderList, BytesLess> providers_;
  std::map<Bytes, ProviderRecord, BytesLess> provided_;  // the provider is always the local node
  std::uint64_t record_bytes_ = 0;
  std::uint64_t provider_bytes_ = 0;
};

}  // namespace corvetail::p2p::kad
