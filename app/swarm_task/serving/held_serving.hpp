#pragma once
// Answering the peers' held asks ("/crvt3/held/1.0.0", core/node/held_codec.hpp): which of the
// listed sends of a group or private chat the store holds as messages. Only an asker whose member
// proof checks against the key of that id held here, or a device of this node's own account, is
// answered, with this node's own proof; on a private chat's id, of those with the proof only the
// person the chat was made with or a device whose certificate names that person, as the live
// members count them (`held_asker_test`). Anyone else gets the empty answer, the same as for an id
// not held, so a stranger, or a second identity holding a chat's key, learns nothing. The store is
// read off the network task, on the blocking pool, one statement per 500 ids; at most `kPerPeer`
// asks of one peer and `kInFlight` in all are read at once, and an ask past them goes unanswered
// (its asker asks again later).
//
//   serving.serve(peer, std::move(request), std::move(channel));
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "app/swarm_task/swarm_task_context.hpp"
#include "core/node/node_behaviour_event.hpp"
#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::app::swarm_task {

using HeldAskerTest = std::function<bool(const p2p::PeerId&, const std::string& group_id, ByteView proof)>;

/// Who is answered, over the context's own-device test, people book and device registry: a
/// device of this node's own account (not this node) on its own road; anyone else once its proof
/// checks for the id (the book records it), and on an id the book does not hold as a group's only
/// the chat's partner or one of that person's devices. `now` is the book's clock.
HeldAskerTest held_asker_test(const SwarmTaskContext& context, const p2p::PeerId& own_peer,
                              std::function<p2p::Instant()> now);

struct HeldServingParts {
  core::SqliteStorePtr store;
  /// Runs a job on the blocking pool.
  std::function<void(std::function<void()>)> spawn;
  /// Whether the asker is answered: its proof checks for the id (recorded when it does) or it
  /// is a device of this node's own account. Called on the network task.
  HeldAskerTest may_ask;
  /// This node's proof for the id; empty when it holds no key there.
  std::function<Bytes(const std::string& group_id)> own_proof;
};

class HeldServing {
 public:
  static constexpr std::size_t kPerPeer = 4;
  static constexpr std::size_t kInFlight = 64;
  using Channel = p2p::request_response::ResponseChannel<core::HeldResponse>;

  explicit HeldServing(HeldServingParts parts) : parts_(std::move(parts)) {}

  void serve(const p2p::PeerId& peer, core::HeldRequest request, Channel channel);

 private:
  struct Busy {
    std::mutex mutex;
    std::map<p2p::PeerId, std::size_t> peers;
    std::size_t total = 0;
  };
  /// Takes a place for the peer's read; false when none is free.
  bool take_place(const p2p::PeerId& peer);

  HeldServingParts parts_;
  std::shared_ptr<Busy> busy_ = std::make_shared<Busy>();
};

}  // namespace corvetail::app::swarm_task
