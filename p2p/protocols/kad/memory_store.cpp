#include "p2p/protocols/kad/memory_store.hpp"

#include <unistd.h>

#include <algorithm>

#include "p2p/protocols/kad/key.hpp"

namespace corvetail::p2p::kad {
namespace {

constexpr std::uint64_t kRecordOverhead = 192;
constexpr std::uint64_t kProviderKeyOverhead = 3'088;
constexpr std::uint64_t kAddressOverhead = 48;
constexpr std::uint64_t kLongListEntryOverhead = 152;
constexpr std::size_t kLongListFrom = 21;

std::uint64_t record_charge(const Record& record) { return record.value.size() + record.key.size() + kRecordOverhead; }

std::uint64_t provider_charge(const ProviderRecord& record) {
  std::uint64_t charge = record.key.size();
  for (const auto& address : record.addresses) charge += address.bytes().size() + kAddressOverhead;
  return charge;
}

}  // namespace

std::string_view record_store_error_name(RecordStoreError error) {
  switch (error) {
    case RecordStoreError::MaxRecords: return "MaxRecords";
    case RecordStoreError::MaxProvidedKeys: return "MaxProvidedKeys";
    case RecordStoreError::ValueTooLarge: return "ValueTooLarge";
    case RecordStoreError::MaxBytes: return "MaxBytes";
    case RecordStoreError::NotAdmitted: return "NotAdmitted";
  }
  return "";
}

std::uint64_t max_bytes_for_memory(std::uint64_t total_physical_memory) {
  constexpr std::uint64_t kMiB = 1024 * 1024;
  if (total_physical_memory == 0) return 128 * kMiB;
  return std::clamp<std::uint64_t>(total_physical_memory / 8, 64 * kMiB, 512 * kMiB);
}

std::uint64_t total_physical_memory() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) return 0;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
}

// ---- value records -----------------------------------------------------------------------

const Record* MemoryStore::get(ByteView key) const {
  auto found = records_.find(key);
  return found == records_.end() ? nullptr : &found->second;
}

bool MemoryStore::too_many_bytes(std::uint64_t old_charge, std::uint64_t new_charge, bool local) const {
  // What does not raise the total is never refused, even while the total is above the cap.
  if (local || new_charge <= old_charge) return false;
  return total_bytes() - old_charge + new_charge > config_.max_bytes;
}

tl::expected<void, RecordStoreError> MemoryStore::put(Record record) {
  if (record.value.size() >= config_.max_value_bytes) return tl::unexpected(RecordStoreError::ValueTooLarge);
  const bool local = record.publisher == local_peer_id_;
  if (!local && !config_.record_filter(record)) return tl::unexpected(RecordStoreError::NotAdmitted);
  const std::uint64_t charge = record_charge(record);
  auto found = records_.find(record.key);
  if (found == records_.end()) {
    if (records_.size() >= config_.max_records) return tl::unexpected(RecordStoreError::MaxRecords);
    if (too_many_bytes(0, charge, local)) return tl::unexpected(RecordStoreError::MaxBytes);
    Bytes key = record.key;
    records_.emplace(std::move(key), std::move(record));
    record_bytes_ += charge;
    return {};
  }
  const std::uint64_t old_charge = record_charge(found->second);
  if (too_many_bytes(old_charge, charge, local)) return tl::unexpected(RecordStoreError::MaxBytes);
  found->second = std::move(record);
  record_bytes_ = record_bytes_ - old_charge + charge;
  return {};
}

void MemoryStore::remove(ByteView key) {
  auto found = records_.find(key);
  if (found == records_.end()) return;
  record_bytes_ -= record_charge(found->second);
  records_.erase(found);
}

std::vector<const Record*> MemoryStore::records() const {
  std::vector<const Record*> out;
  out.reserve(records_.size());
  for (const auto& [key, record] : records_) out.push_back(&record);
  return out;
}

// ---- provider records --------------------------------------------------------------------

std::uint64_t MemoryStore::list_charge(ByteView key, const ProviderList& list) const {
  if (list.empty()) return 0;
  std::uint64_t charge = key.size() + kProviderKeyOverhead;
  for (const auto& entry : list) charge += provider_charge(entry);
  if (list.size() >= kLongListFrom) charge += kLongListEntryOverhead * list.size();
  return charge;
}

tl::expected<void, RecordStoreError> MemoryStore::add_provider(ProviderRecord record) {
  const bool local = record.provider == local_peer_id_;
  if (!local && !config_.provider_filter(record)) return tl::unexpected(RecordStoreError::NotAdmitted);
  auto found = providers_.find(record.key);
  if (found == providers_.end()) {
    if (providers_.size() >= config_.max_provided_keys) return tl::unexpected(RecordStoreError::MaxProvidedKeys);
    if (config_.max_providers_per_key == 0) return {};
  }
  const ProviderList empty;
  const ProviderList& current = found == providers_.end() ? empty : found->second;

  // The list as it would be afterwards; at most a handful of entries are copied.
  ProviderList next = current;
  std::optional<ProviderRecord> pushed_out;
  bool adds_entry = true;
  auto same = std::find_if(next.begin(), next.end(), [&](const auto& e) { return e.provider == record.provider; });
  if (same != next.end()) {
    *same = record;
    adds_entry = false;
  } else {
    const KeyHash key_hash = sha256_key_hash(record.key);
    const Distance distance = hash_distance(key_hash, sha256_key_hash(record.provider.to_bytes()));
    auto farther = std::find_if(next.begin(), next.end(), [&](const auto& e) {
      return hash_distance(key_hash, sha256_key_hash(e.provider.to_bytes())) > distance;
    });
    if (farther == next.end() && next.size() >= config_.max_providers_per_key) return {};  // all nearer: ignored
    next.insert(farther, record);
    if (next.size() > config_.max_providers_per_key) {
      pushed_out = std::move(next.back());
      next.pop_back();
    }
  }

  const std::uint64_t old_charge = list_charge(record.key, current);
  const std::uint64_t new_charge = list_charge(record.key, next);
  if (too_many_bytes(old_charge, new_charge, local)) return tl::unexpected(RecordStoreError::MaxBytes);

  if (local && adds_entry) provided_.insert_or_assign(record.key, record);
  if (pushed_out && pushed_out->provider == local_peer_id_) provided_.erase(pushed_out->key);
  provider_bytes_ = provider_bytes_ - old_charge + new_charge;
  if (found == providers_.end()) {
    providers_.emplace(record.key, std::move(next));
  } else {
    found->second = std::move(next);
  }
  return {};
}

std::vector<ProviderRecord> MemoryStore::providers(ByteView key) const {
  auto found = providers_.find(key);
  return found == providers_.end() ? std::vector<ProviderRecord>{} : found->second;
}

std::vector<const ProviderRecord*> MemoryStore::provided() const {
  std::vector<const ProviderRecord*> out;
  out.reserve(provided_.size());
  for (const auto& [key, record] : provided_) out.push_back(&record);
  return out;
}

void MemoryStore::remove_provider(ByteView key, const PeerId& provider) {
  auto found = providers_.find(key);
  if (found == providers_.end()) return;
  ProviderList& list = found->second;
  auto entry = std::find_if(list.begin(), list.end(), [&](const auto& e) { return e.provider == provider; });
  if (entry == list.end()) return;
  const std::uint64_t old_charge = list_charge(key, list);
  list.erase(entry);
  if (provider == local_peer_id_) provided_.erase(found->first);
  provider_bytes_ = provider_bytes_ - old_charge + list_charge(key, list);
  if (list.empty()) providers_.erase(found);
}

}  // namespace corvetail::p2p::kad
