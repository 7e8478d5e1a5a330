#pragma once
// The Nostr records the rest of the node reads: the client once it runs (the live-album
// commands publish through it), the user's Nostr public key, and the relay status that
// `get_nostr_status` answers. Each cell has one mutex, held only to copy or replace a value.
#include <memory>
#include <mutex>
#include <string>

#include "app/records/network_records.hpp"

namespace corvetail::app::nostr {

class NostrClient;

struct NostrStatusCell {
  std::mutex mutex;
  NostrStatus record;
};

/// Empty until the Nostr client task has built the client.
class NostrClientSlot {
 public:
  void set(std::shared_ptr<NostrClient> client) {
    std::lock_guard lock(mutex_);
    client_ = std::move(client);
  }
  std::shared_ptr<NostrClient> get() const {
    std::lock_guard lock(mutex_);
    return client_;
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<NostrClient> client_;
};

/// The user's Nostr public key as 64 lower-case hex digits; empty until derived.
class OwnNostrPubkey {
 public:
  void set(std::string text) {
    std::lock_guard lock(mutex_);
    text_ = std::move(text);
  }
  std::string get() const {
    std::lock_guard lock(mutex_);
    return text_;
  }

 private:
  mutable std::mutex mutex_;
  std::string text_;
};

struct NostrCells {
  std::shared_ptr<NostrStatusCell> status = std::make_shared<NostrStatusCell>();
  std::shared_ptr<NostrClientSlot> client = std::make_shared<NostrClientSlot>();
  std::shared_ptr<OwnNostrPubkey> own_pubkey = std::make_shared<OwnNostrPubkey>();
};

}  // namespace corvetail::app::nostr
