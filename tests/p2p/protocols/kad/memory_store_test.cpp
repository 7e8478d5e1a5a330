#include "p2p/protocols/kad/memory_store.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "p2p/protocols/kad/key.hpp"

namespace corvetail::p2p::kad {
namespace {

const PeerId kLocal = PeerId::random();

Record record_of(std::string_view key, std::size_t value_size, std::optional<PeerId> publisher = std::nullopt) {
  return Record{to_bytes(key), Bytes(value_size, 0x61), std::move(publisher), std::nullopt};
}

MemoryStoreConfig only_grp_records() {
  MemoryStoreConfig config;
  config.record_filter = [](const Record& r) { return as_text(r.key).starts_with("grp:"); };
  config.provider_filter = [](const ProviderRecord& r) { return as_text(r.key).starts_with("media:"); };
  return config;
}

TEST(KadMemoryStore, DefaultLimits) {
  const MemoryStoreConfig config;
  EXPECT_EQ(config.max_records, 65'536u);
  EXPECT_EQ(config.max_value_bytes, 66'560u);
  EXPECT_EQ(config.max_providers_per_key, 20u);
  EXPECT_EQ(config.max_provided_keys, 65'536u);
  constexpr std::uint64_t MiB = 1024 * 1024;
  EXPECT_EQ(max_bytes_for_memory(16 * 1024 * MiB), 512 * MiB);
  EXPECT_EQ(max_bytes_for_memory(1024 * MiB), 128 * MiB);
  EXPECT_EQ(max_bytes_for_memory(256 * MiB), 64 * MiB);
  EXPECT_EQ(max_bytes_for_memory(0), 128 * MiB);
  EXPECT_GT(total_physical_memory(), 0u);
}

TEST(KadMemoryStore, PutChecksInOrder) {
  struct Case {
    std::string name;
    Record record;
    std::optional<RecordStoreError> error;
  };
  const Case cases[] = {
      {"a value at the size limit", record_of("grp:a", 66'560), RecordStoreError::ValueTooLarge},
      {"size is tested before admission", record_of("media:a", 66'560), RecordStoreError::ValueTooLarge},
      {"a value just below the limit", record_of("grp:a", 66'559), std::nullopt},
      {"a key the rule does not admit", record_of("media:a", 10), RecordStoreError::NotAdmitted},
      {"the same record published by the local node", record_of("media:a", 10, kLocal), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryStore store(kLocal, only_grp_records());
    const auto result = store.put(c.record);
    EXPECT_EQ(result.has_value(), !c.error);
    if (c.error) {
      EXPECT_EQ(result.error(), *c.error);
      EXPECT_EQ(store.get(c.record.key), nullptr);
      EXPECT_EQ(store.total_bytes(), 0u);
    } else {
      EXPECT_EQ(*store.get(c.record.key), c.record);
      EXPECT_EQ(store.total_bytes(), c.record.key.size() + c.record.value.size() + 192);
    }
  }
}

TEST(KadMemoryStore, CountAndByteCapsOnRecords) {
  MemoryStoreConfig config;
  config.max_records = 2;
  config.max_bytes = 2 * (5 + 100 + 192);  // room for two records of 100 bytes under 5-byte keys
  MemoryStore store(kLocal, config);
  ASSERT_TRUE(store.put(record_of("key:1", 100)));
  ASSERT_TRUE(store.put(record_of("key:2", 100)));
  EXPECT_EQ(store.put(record_of("key:3", 1)).error(), RecordStoreError::MaxRecords);
  EXPECT_EQ(store.put(record_of("key:3", 1, kLocal)).error(), RecordStoreError::MaxRecords);
  EXPECT_TRUE(store.put(record_of("key:1", 100)));  // a replacement needs no room for a count

  // Local records may go over the cap; then only what does not grow the total gets in.
  EXPECT_TRUE(store.put(record_of("key:1", 500, kLocal)));
  EXPECT_GT(store.total_bytes(), config.max_bytes);
  EXPECT_TRUE(store.put(record_of("key:2", 50)));
  EXPECT_EQ(store.put(record_of("key:2", 60)).error(), RecordStoreError::MaxBytes);
  EXPECT_EQ(store.get(to_bytes("key:2"))->value.size(), 50u);

  store.remove(to_bytes("key:1"));
  EXPECT_EQ(store.total_bytes(), 5 + 50 + 192u);
  EXPECT_TRUE(store.put(record_of("key:3", 1)));
}

TEST(KadMemoryStore, GetReturnsExpiredRecords) {
  MemoryStore store(kLocal, {});
  Record record = record_of("k", 1);
  record.expires = Instant{};
  ASSERT_TRUE(store.put(record));
  EXPECT_TRUE(store.get(record.key)->is_expired(Instant{} + std::chrono::seconds(1)));
}

// Providers of the key "media:x", sorted by their distance to it.
std::vector<PeerId> peers_by_distance(std::size_t count) {
  const KeyHash key = sha256_key_hash(as_bytes("media:x"));
  std::vector<PeerId> peers;
  for (std::size_t i = 0; i < count; ++i) peers.push_back(PeerId::random());
  std::sort(peers.begin(), peers.end(), [&](const PeerId& a, const PeerId& b) {
    return hash_distance(key, sha256_key_hash(a.to_bytes())) < hash_distance(key, sha256_key_hash(b.to_bytes()));
  });
  return peers;
}

ProviderRecord provider(const PeerId& peer, std::vector<Multiaddr> addresses = {}) {
  return ProviderRecord{to_bytes("media:x"), peer, std::nullopt, std::move(addresses)};
}

std::vector<PeerId> listed(const MemoryStore& store) {
  std::vector<PeerId> out;
  for (const auto& entry : store.providers(as_bytes("media:x"))) out.push_back(entry.provider);
  return out;
}

TEST(KadMemoryStore, ProviderListsStayNearestFirstAndBounded) {
  MemoryStoreConfig config = only_grp_records();
  config.max_providers_per_key = 3;
  const auto peers = peers_by_distance(6);  // 0 nearest … 5 farthest
  MemoryStore store(peers[0], config);      // the nearest is the local node
  for (std::size_t i : {4, 1, 2}) ASSERT_TRUE(store.add_provider(provider(peers[i])));
  EXPECT_EQ(listed(store), (std::vector<PeerId>{peers[1], peers[2], peers[4]}));

  EXPECT_TRUE(store.add_provider(provider(peers[5])));  // farther than all of a full list: ignored
  EXPECT_EQ(listed(store), (std::vector<PeerId>{peers[1], peers[2], peers[4]}));

  const auto address = *Multiaddr::parse("/ip4/10.0.0.1/tcp/1");
  EXPECT_TRUE(store.add_provider(provider(peers[2], {address})));  // the same provider again: in place
  EXPECT_EQ(listed(store), (std::vector<PeerId>{peers[1], peers[2], peers[4]}));
  EXPECT_EQ(store.providers(as_bytes("media:x"))[1].addresses, std::vector<Multiaddr>{address});

  EXPECT_TRUE(store.add_provider(provider(peers[0])));  // nearer: pushes the farthest out
  EXPECT_EQ(listed(store), (std::vector<PeerId>{peers[0], peers[1], peers[2]}));
  EXPECT_EQ(store.provided().size(), 1u);
  store.remove_provider(as_bytes("media:x"), peers[0]);
  EXPECT_TRUE(store.provided().empty());

  EXPECT_EQ(store.add_provider(ProviderRecord{to_bytes("grp:x"), peers[3], std::nullopt, {}}).error(),
            RecordStoreError::NotAdmitted);
}

TEST(KadMemoryStore, ProvidedKeysAndBytesAreCapped) {
  MemoryStoreConfig config;
  config.max_provided_keys = 1;
  MemoryStore store(kLocal, config);
  const PeerId remote = PeerId::random();
  ASSERT_TRUE(store.add_provider(provider(remote)));
  EXPECT_EQ(store.total_bytes(), 7 + 3'088 + 7u);
  EXPECT_EQ(store.add_provider(ProviderRecord{to_bytes("media:y"), remote, std::nullopt, {}}).error(),
            RecordStoreError::MaxProvidedKeys);
  EXPECT_TRUE(store.add_provider(provider(PeerId::random())));  // a key that has a list is no new key

  // Emptying a list frees its key, for the count and for the bytes.
  for (const auto& entry : store.providers(as_bytes("media:x"))) store.remove_provider(entry.key, entry.provider);
  EXPECT_EQ(store.total_bytes(), 0u);
  EXPECT_TRUE(store.add_provider(ProviderRecord{to_bytes("media:y"), remote, std::nullopt, {}}));

  MemoryStoreConfig tight;
  tight.max_bytes = 3'100;
  MemoryStore small(kLocal, tight);
  const auto address = *Multiaddr::parse("/ip4/10.0.0.1/tcp/1");  // 8 bytes, charged 56
  EXPECT_EQ(small.add_provider(provider(remote, {address})).error(), RecordStoreError::MaxBytes);
  EXPECT_TRUE(small.add_provider(provider(kLocal, {address})));
  EXPECT_EQ(small.total_bytes(), 7 + 3'088 + 7 + 56u);
}

}  // namespace
}  // namespace corvetail::p2p::kad
