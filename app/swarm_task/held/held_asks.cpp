#include "app/swarm_task/held/held_asks.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "app/swarm_task/messages/gossip_commands.hpp"
#include "core/identity/topics.hpp"
#include "p2p/core/log_budget.hpp"
#include "p2p/core/task.hpp"
#include "p2p/util/short_id.hpp"

namespace corvetail::app::swarm_task {
namespace {

// Peers choose what they answer, and they answer often.
p2p::LogBudget answer_log{"[LIVE]", "held answer"};

std::string peer_text(const p2p::PeerId& peer) { return std::string(last_chars(peer.to_base58())); }

p2p::Task<void> wake_at(std::shared_ptr<p2p::TimerSource> timers, p2p::Instant at, std::function<void()> wake) {
  co_await timers->sleep_until(at);
  wake();
}

}  // namespace

void HeldAsks::arm(p2p::Instant at) {
  if (!parts_.timers || !parts_.spawn_task || !parts_.wake) return;
  // An earlier wake-up still to come covers this one: the tick it brings arms the next.
  if (armed_ && *armed_ <= at) return;
  armed_ = at;
  parts_.spawn_task(p2p::boxed(wake_at(parts_.timers, at, parts_.wake)));
}

void HeldAsks::soon(p2p::Instant now) {
  latest_ = std::max(latest_.value_or(now), now + kAskDelay);
  arm(now + kAskDelay);
}

void HeldAsks::tick(GossipPort& gossip, p2p::Instant now) {
  if (armed_ && *armed_ <= now) armed_.reset();
  auto& outbox = *parts_.outbox;
  const p2p::Instant ready_by = now - kAskDelay;
  std::optional<p2p::Instant> next;
  // One just proven is asked about sends up to now: its topic may hold none older.
  const bool fresh = std::any_of(pairs_.begin(), pairs_.end(), [](const auto& entry) { return entry.second.fresh; });
  const auto topics = outbox.ask_topics(fresh ? now : ready_by);
  // What no topic asks about any more is forgotten, save an ask still out and a stranger's wait.
  std::erase_if(pairs_, [&](const auto& entry) {
    const bool gone = !entry.second.in_flight && std::none_of(topics.begin(), topics.end(), [&](const auto& topic) {
      return topic.topic == entry.first.first;
    });
    if (gone) keep_quiet(entry.first, entry.second);
    return gone;
  });
  for (const auto& topic : topics) {
    const auto group_id = core::group_id_from_topic(topic.topic);
    if (!group_id) continue;
    const auto ids = outbox.unanswered(topic.topic, ready_by, core::kHeldIdsCap);
    std::optional<std::vector<std::string>> fresh_ids;
    std::optional<Bytes> proof;
    std::size_t asked = 0;
    auto peers = gossip.topic_peers(topic.topic);
    const std::size_t on_topic = peers.size();
    // Where nobody on the topic who counts answers (one whose asks go unanswered, a program killed
    // with its connection left open, does not), one who counts and is connected elsewhere (the
    // other person's program that lost the chat) is asked whether it holds the sends, and the
    // conversation at all: a program that does not is no reason to wait for ever.
    const bool answered_there = std::any_of(peers.begin(), peers.end(), [&](const p2p::PeerId& peer) {
      if (!parts_.answers(peer) || !outbox.counts_on(topic.topic, topic.audience, peer)) return false;
      const auto pair = pairs_.find({topic.topic, peer});
      return pair == pairs_.end() || pair->second.silent_asks == 0;
    });
    if (!answered_there && parts_.connected) {
      for (const auto& peer : parts_.connected()) {
        if (std::find(peers.begin(), peers.begin() + static_cast<std::ptrdiff_t>(on_topic), peer) ==
                peers.begin() + static_cast<std::ptrdiff_t>(on_topic) &&
            outbox.counts_on(topic.topic, topic.audience, peer)) {
          peers.push_back(peer);
        }
      }
    }
    for (std::size_t at = 0; at < peers.size(); ++at) {
      const auto& peer = peers[at];
      if (asked == kPeersPerTopic) break;
      if (!parts_.answers(peer)) continue;
      if (topic.audience == LiveAudience::PrivateChat && parts_.is_own_device(peer)) continue;
      auto& pair = pair_of({topic.topic, peer});
      if (pair.in_flight) continue;
      if (now < pair.next_at) {
        next = next ? std::min(*next, pair.next_at) : pair.next_at;
        continue;
      }
      const auto& due = !pair.fresh ? ids
                        : fresh_ids ? *fresh_ids
                                    : fresh_ids.emplace(outbox.unanswered(topic.topic, ready_by, core::kHeldIdsCap, now));
      // A peer that counts already is asked only about sends, unless it is not on the topic;
      // one that does not may prove it does where sends wait for someone who counts, once the
      // minute its last answer earned is over.
      const bool counts = outbox.counts_on(topic.topic, topic.audience, peer);
      if (!counts && now < pair.quiet_until) {
        next = next ? std::min(*next, pair.quiet_until) : pair.quiet_until;
        continue;
      }
      if (counts ? due.empty() && at < on_topic : !topic.waiting) continue;
      if (!proof) proof = parts_.own_proof(*group_id);
      if (proof->empty()) {
        // Without the key here no answer can be checked: the sends settle as they always did.
        outbox.unanswerable(topic.topic);
        break;
      }
      ++asked;
      auto asking = counts ? due : std::vector<std::string>{};
      const auto request = parts_.send(peer, core::HeldRequest{*group_id, asking, *proof});
      if (!asking.empty()) outbox.asked_about(topic.topic, asking);
      if (!counts && !due.empty()) {
        // Its answer proves it a member or nothing; the sends go into the next ask.
        spdlog::debug("[LIVE] se pide a {} su prueba de {}", peer_text(peer), first_chars(*group_id));
      }
      pair.in_flight = request;
      pair.asked_at = now;
      pair.fresh = false;
      asked_.insert_or_assign(request, Asked{topic.topic, *group_id, topic.audience, peer, std::move(asking),
                                             at >= on_topic});
    }
  }
  if (next) arm(*next);
  // A wake-up asked for after the one that brought this tick still has to come.
  if (latest_ && *latest_ > now) {
    arm(*latest_);
  } else {
    latest_.reset();
  }
}

void HeldAsks::peer_back(const std::optional<std::string>& topic, const p2p::PeerId& peer, p2p::Instant now) {
  bool any = false;
  for (auto& [pair, state] : pairs_) {
    if (pair.second != peer || (topic && pair.first != *topic)) continue;
    // An ask still out on the connection it left may never be answered: it no longer holds the
    // next one back (its answer, should it come, still counts). A stranger's minute stays: its
    // empty answers would otherwise earn it an ask a second after every SUBSCRIBE.
    state.in_flight.reset();
    state.next_at = now + kAskDelay;
    any = true;
  }
  if (topic && !any) pair_of({*topic, peer}).next_at = now + kAskDelay;
  parts_.outbox->look_again(topic, peer);
  arm(now + kAskDelay);
}

void HeldAsks::proven(const std::string& topic, const p2p::PeerId& peer, p2p::Instant now) {
  auto& pair = pair_of({topic, peer});
  pair.fresh = true;
  pair.next_at = now;
  parts_.outbox->look_again(topic, peer);
  arm(now);
}

void HeldAsks::heard_from(const p2p::PeerId& peer, p2p::Instant now) {
  bool any = false;
  for (auto& [pair, state] : pairs_) {
    if (pair.second != peer || !state.in_flight || now - state.asked_at < kStaleAsk) continue;
    // Sent while the link was down: lost, or late. Its answer, should it come, still counts.
    state.in_flight.reset();
    state.next_at = now;
    any = true;
  }
  if (any) arm(now);
}

void HeldAsks::peer_gone(const p2p::PeerId& peer) {
  answered_at_.erase(peer);
  std::erase_if(pairs_, [&](const auto& entry) {
    const bool gone = entry.first.second == peer && !entry.second.in_flight;
    if (gone) keep_quiet(entry.first, entry.second);
    return gone;
  });
}

HeldAsks::PairState& HeldAsks::pair_of(const Pair& key) {
  auto [pair, fresh] = pairs_.try_emplace(key);
  if (fresh) {
    if (auto kept = quiet_.find(key); kept != quiet_.end()) {
      pair->second.quiet_until = kept->second;
      quiet_.erase(kept);
    }
  }
  return pair->second;
}

void HeldAsks::keep_quiet(const Pair& key, const PairState& state) {
  if (state.quiet_until == p2p::Instant{}) return;
  quiet_.insert_or_assign(key, state.quiet_until);
  if (quiet_.size() <= kQuietKept) return;
  // Fresh ids by the thousand each bring a wait of their own: the one that ends soonest (one over
  // already, at first) gives way, which costs at most an ask sooner than its minute.
  quiet_.erase(std::min_element(quiet_.begin(), quiet_.end(),
                                [](const auto& a, const auto& b) { return a.second < b.second; }));
}

void HeldAsks::again_at(const Asked& asked, std::uint64_t request, p2p::Instant at) {
  auto pair = pairs_.find({asked.topic, asked.peer});
  if (pair == pairs_.end()) return;
  if (pair->second.in_flight == request) pair->second.in_flight.reset();
  pair->second.next_at = std::max(pair->second.next_at, at);
  arm(at);
}

void HeldAsks::answered(GossipPort& gossip, std::uint64_t request, const core::HeldResponse& response,
                        p2p::Instant now) {
  auto found = asked_.find(request);
  if (found == asked_.end()) return;
  const Asked asked = std::move(found->second);
  asked_.erase(found);
  answered_at_[asked.peer] = now;
  auto& outbox = *parts_.outbox;
  if (response.held.size() != asked.ids.size()) {
    spdlog::debug("[LIVE] {} respondió {} marcas a {} envío(s) de {}: no vale", peer_text(asked.peer),
                  response.held.size(), asked.ids.size(), first_chars(asked.group_id));
    if (outbox.counts_on(asked.topic, asked.audience, asked.peer)) went_unanswered(asked, now);
    return again_at(asked, request, now + kAfterFailure);
  }
  // The proof says the answerer holds the key: its word on what its store holds.
  const bool holder =
      !response.member_proof.empty() && parts_.proves(asked.peer, asked.group_id, response.member_proof);
  if (!outbox.counts_on(asked.topic, asked.audience, asked.peer)) {
    if (auto pair = pairs_.find({asked.topic, asked.peer}); pair != pairs_.end()) {
      pair->second.quiet_until = now + kNotCounting;
    }
    return again_at(asked, request, now + kNotCounting);
  }
  if (holder) reset_silence(asked.topic);
  std::vector<std::string> held;
  std::vector<std::string> lacking;
  for (std::size_t i = 0; i < asked.ids.size(); ++i) (response.held[i] ? held : lacking).push_back(asked.ids[i]);
  const auto done = outbox.answered(gossip, asked.topic, asked.peer, held, lacking, judged_by(asked, now), holder);
  if ((done.confirmed > 0 || done.resent > 0) && answer_log.allow()) {
    spdlog::info("[LIVE] {} guarda {} de {} envío(s) preguntados de {}; {} salieron otra vez",
                 peer_text(asked.peer), done.confirmed, asked.ids.size(), first_chars(asked.group_id), done.resent);
  }
  if (done.given_up > 0) {
    spdlog::warn("[LIVE] {} envío(s) de {} se abandonan: {} sigue sin guardarlos tras {} reenvíos", done.given_up,
                 first_chars(asked.group_id), peer_text(asked.peer), kLiveLackingRounds);
  }
  if (done.found > 0) {
    spdlog::info("[LIVE] {} guarda {} envío(s) de {} que se habían abandonado", peer_text(asked.peer), done.found,
                 first_chars(asked.group_id));
  }
  // One who just proved it counts may take what waited for someone like it.
  flush_live_outbox(gossip, outbox, asked.topic);
  if (!holder) {
    const std::uint32_t silent = went_unanswered(asked, now);
    const auto wait =
        silent == 0 ? kSilentAgain : std::min<p2p::Duration>(kSilentAgain, kAskAgain * (1u << std::min(silent - 1, 4u)));
    return again_at(asked, request, now + wait);
  }
  // It holds the conversation without being on the topic: its subscription, should it come,
  // brings it back sooner.
  if (asked.off_topic) return again_at(asked, request, now + kNotCounting);
  const bool more = !outbox.unanswered(asked.topic, now, 1).empty();
  again_at(asked, request, more ? now + kAskAgain : now);
}

void HeldAsks::failed(std::uint64_t request, bool silent, p2p::Instant now) {
  auto found = asked_.find(request);
  if (found == asked_.end()) return;
  const Asked asked = std::move(found->second);
  asked_.erase(found);
  if (silent) {
    if (auto pair = pairs_.find({asked.topic, asked.peer}); pair != pairs_.end() && !pair->second.outage_since) {
      // Never answered since it connected: anything taken may have gone into the outage.
      const auto last = answered_at_.find(asked.peer);
      pair->second.outage_since = last == answered_at_.end() ? p2p::Instant{} : last->second;
      pair->second.recovering_until.reset();
    }
    if (parts_.outbox->counts_on(asked.topic, asked.audience, asked.peer)) went_unanswered(asked, now);
  }
  again_at(asked, request, now + kAfterFailure);
}

p2p::Instant HeldAsks::judged_by(const Asked& asked, p2p::Instant now) {
  const p2p::Instant usual = now - kResendAge;
  auto pair = pairs_.find({asked.topic, asked.peer});
  if (pair == pairs_.end() || !pair->second.outage_since) return usual;
  auto& state = pair->second;
  if (!state.recovering_until) state.recovering_until = now + kLiveSettleTime;
  if (now >= *state.recovering_until) {
    state.outage_since.reset();
    state.recovering_until.reset();
    return usual;
  }
  return std::min(usual, *state.outage_since);
}

std::uint32_t HeldAsks::went_unanswered(const Asked& asked, p2p::Instant now) {
  auto pair = pairs_.find({asked.topic, asked.peer});
  if (pair == pairs_.end()) return 0;
  auto& state = pair->second;
  if (state.silent_asks == 0) state.silent_since = now;
  ++state.silent_asks;
  if (state.silent_asks < kSilentAsks || now - state.silent_since < kSilentSpan) return state.silent_asks;
  const std::size_t given = parts_.outbox->give_up_unanswered(asked.topic);
  if (given > 0) {
    spdlog::warn("[LIVE] {} envío(s) de {} quedan sin confirmar: {} no respondió por ellos en {} preguntas",
                 given, first_chars(asked.group_id), peer_text(asked.peer), state.silent_asks);
  }
  const std::uint32_t silent = state.silent_asks;
  reset_silence(asked.topic);
  return silent;
}

void HeldAsks::reset_silence(const std::string& topic) {
  for (auto& [pair, state] : pairs_) {
    if (pair.first == topic) state.silent_asks = 0;
  }
}

bool HeldAsks::settle(GossipPort& gossip, const core::HeldEvent& event, p2p::Instant now) {
  using Event = core::HeldEvent;
  if (const auto* message = std::get_if<Event::Message>(&event.value)) {
    const auto* response = std::get_if<1>(&message->message.value);
    if (response == nullptr) return false;
    heard_from(message->peer, now);
    answered(gossip, response->request_id.value, response->response, now);
    return true;
  }
  if (const auto* failure = std::get_if<Event::OutboundFailure>(&event.value)) {
    spdlog::debug("[LIVE] la pregunta a {} no obtuvo respuesta: {}", peer_text(failure->peer),
                  failure->error.display());
    failed(failure->request_id.value,
           failure->error.kind == p2p::request_response::OutboundFailure::Kind::Timeout, now);
    return true;
  }
  // Inbound failures and sent answers are the serving's.
  return false;
}

}  // namespace corvetail::app::swarm_task
