/*
 * Turns the census's questions into commands on the network task's queue, and their replies into
 * verdicts the pass can act on. Each command carries the sending half of a oneshot, while a
 * CommandCall waits on the other half under a time limit; map_future then folds the call's failure
 * and the peer's own error into one result. A copy test reads this node's bytes on the blocking
 * pool first, asks the peer for the same range and compares the two. Failed requests are sorted by
 * their message text into Unanswered and Refuted.
 */
#include "app/roles/replication_exchanges.hpp"

#include <nlohmann/json.hpp>
#include <sodium.h>

#include "app/downloads/ledger/chunk_reply_delivery.hpp"
#include "app/network_queues/command_call.hpp"
#include "app/runtime/blocking_pool.hpp"

namespace corvetail::app::roles {
namespace {

// A clock set before 1970 reads as 0; cast to unsigned, its negative count would become a huge
// time, past any push pause.
std::uint64_t exchanges_unix_now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return since.count() < 0 ? 0 : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

// The tested copy's answer must come within the same time as the other questions of a pass.
constexpr std::chrono::seconds kCopyTestLimit{10};
// Both written and matched in this file: range_asker puts it in the error, and
// says_nothing_of_the_copy looks for it.
constexpr const char* kNoAnswerInTime = "no answer in time";
// What a node that serves media answers to requests beyond its rate.
constexpr const char* kRateLimited = "rate limited";

// Drawn anew for each test, so a node holding only part of a piece cannot foresee which range it
// must show.
std::uint64_t random_draw() {
  std::uint64_t draw = 0;
  randombytes_buf(&draw, sizeof draw);
  return draw;
}

// The two layers of failure stay distinguishable: a call that fails becomes kNoAnswerInTime, while
// an error inside the reply passes through unchanged, for its text decides the verdict later.
AskRange range_asker(const AppState& state) {
  return [state](std::string cid, p2p::PeerId peer, std::uint64_t offset, std::uint32_t length) {
    auto [reply, answer] = p2p::oneshot<Result<Bytes>>();
    SwarmCommand command{
        command::RequestChunkRange{std::move(cid), std::move(peer), offset, 0, std::move(reply), length, kCopyTestLimit}};
    auto call = std::make_unique<CommandCall<Result<Bytes>>>(state.swarm_tx, std::move(command), std::move(answer),
                                                             state.timers, std::nullopt, kCopyTestLimit);
    return p2p::map_future(p2p::BoxFuture<tl::expected<Result<Bytes>, CallFailure>>(std::move(call)),
                           [](tl::expected<Result<Bytes>, CallFailure> taken) -> Result<Bytes> {
                             if (!taken) return fail(kNoAnswerInTime);
                             return std::move(*taken);
                           });
  };
}

// A node's failure to give back what it claims: silence, or its answer that it has none.
CopyCheck verdict_of(const Error& failure) {
  return says_nothing_of_the_copy(failure) ? CopyCheck::Unanswered : CopyCheck::Refuted;
}

// The node's length of the piece, from its media answer (META), in a copy test's time.
std::function<p2p::BoxFuture<LengthGiven>(p2p::PeerId, std::string)> length_asker(const AppState& state) {
  return [state](p2p::PeerId peer, std::string cid) {
    auto [reply, answer] = p2p::oneshot<Result<core::MediaV2Meta>>();
    SwarmCommand command{command::RequestMediaChunk{std::move(cid), std::move(peer), std::move(reply)}};
    // The command itself carries no time limit here, unlike the range request, so the call's limit
    // is what bounds the wait.
    auto call = std::make_unique<CommandCall<Result<core::MediaV2Meta>>>(
        state.swarm_tx, std::move(command), std::move(answer), state.timers, std::nullopt, kCopyTestLimit);
    return p2p::map_future(p2p::BoxFuture<tl::expected<Result<core::MediaV2Meta>, CallFailure>>(std::move(call)),
                           [](tl::expected<Result<core::MediaV2Meta>, CallFailure> taken) -> LengthGiven {
                             if (!taken) return tl::unexpected(CopyCheck::Unanswered);
                             if (!*taken) return tl::unexpected(verdict_of(taken->error()));
                             // The length is only the node's word; the pass checks it against the
                             // recorded size before asking for ranges.
                             return (*taken)->size;
                           });
  };
}

ReadOwnRange own_range_reader(PieceSources sources) {
  return [sources = std::move(sources)](std::string cid, std::uint64_t offset, std::uint32_t length) {
    return on_blocking_pool<std::optional<Bytes>>(
        [sources, cid = std::move(cid), offset, length] { return read_own_piece_range(sources, cid, offset, length); },
        std::nullopt);
  };
}

// The parameters are taken by value because the coroutine keeps them across its suspensions, when
// the caller's own copies may be gone.
p2p::Task<CopyCheck> test_claim_here(AskRange ask, ReadOwnRange own, PieceSources sources, p2p::PeerId peer,
                                     std::string cid) {
  auto measuring = on_blocking_pool<std::optional<std::uint64_t>>(
      [sources, cid] { return own_piece_length(sources, cid); }, std::nullopt);
  const auto length = co_await std::move(measuring);
  if (!length) co_return CopyCheck::Untested;
  // The empty third argument means that nobody is told when the own bytes cannot be read.
  auto testing = test_claimed_copy(std::move(ask), std::move(own), {}, std::move(peer), std::move(cid), *length,
                                   random_draw());
  co_return co_await std::move(testing);
}

}  // namespace

// The match is on exact text, so rewording one of these messages turns a silence into Refuted, and
// in a pass that withdraws every copy counted for the node.
bool says_nothing_of_the_copy(const Error& failure) {
  return failure.message == kNoAnswerInTime || failure.message == downloads::kChunkRequestFailed ||
         failure.message == kRateLimited;
}

// With size 10000 the length is 4096 and the span 5905, so a draw of 20000 gives offset 2285 and
// the range ends at 6381, inside the piece. A piece of 4096 bytes or fewer has span 1 and starts
// at 0. The span is never 0, so the remainder is defined for an empty piece too.
std::uint64_t copy_test_offset(std::uint64_t size, std::uint64_t draw) {
  const std::uint64_t length = std::min<std::uint64_t>(size, kCopyTestBytes);
  const std::uint64_t span = size - length + 1;  // offsets 0 … size − length
  return draw % span;
}

p2p::Task<CopyCheck> test_claimed_copy(AskRange ask_range, ReadOwnRange own, OwnUnreadable unreadable, p2p::PeerId peer,
                                       std::string cid, std::uint64_t size, std::uint64_t draw) {
  const auto length = static_cast<std::uint32_t>(std::min<std::uint64_t>(size, kCopyTestBytes));
  // The pass gives size 0 for a piece it has no disk entry for, so that case ends here as well,
  // with no request sent.
  if (length == 0) co_return CopyCheck::Untested;
  const std::uint64_t offset = copy_test_offset(size, draw);
  // The id is copied here, since it is needed again for `unreadable` and for the request, which
  // takes it by move.
  auto reading = own(cid, offset, length);
  const auto expected = co_await std::move(reading);
  if (!expected) {
    if (unreadable) unreadable(cid);
    co_return CopyCheck::Untested;
  }
  auto asking = ask_range(std::move(cid), std::move(peer), offset, length);
  const auto answer = co_await std::move(asking);
  // The whole buffers are compared, so an answer of the wrong length is refuted like one with
  // different bytes.
  if (answer) co_return *answer == *expected ? CopyCheck::Shown : CopyCheck::Refuted;
  co_return verdict_of(answer.error());
}

ClaimTest claim_test(const AppState& state, PieceSources sources) {
  return [ask = range_asker(state), own = own_range_reader(sources), sources](p2p::PeerId peer, std::string cid) {
    return p2p::boxed(test_claim_here(ask, own, sources, std::move(peer), std::move(cid)));
  };
}

p2p::BoxFuture<PushResult> push_backup_notify(SwarmCommandSender commands, std::shared_ptr<p2p::TimerSource> timers,
                                              ReplicationCells cells, EmitEvent emit, PushJob job,
                                              std::uint64_t unix_now_ms) {
  // The deadline itself is no longer paused: with a deadline of 5000, a push at 4999 is skipped
  // and one at 5000 goes out.
  if (unix_now_ms < cells.push_pause_until->load()) return p2p::ready_future(PushResult::Skipped);
  // Noted before the command is queued, and not taken back if the push then fails.
  cells.push_started_at->note(job.cid, timers->now());
  auto [reply, answer] = p2p::oneshot<bool>();
  SwarmCommand command{command::LetheNotify{job.peer, {job.cid, job.size, job.mime}, std::move(reply)}};
  auto call = std::make_unique<CommandCall<bool>>(std::move(commands), std::move(command), std::move(answer), timers,
                                                  std::nullopt, std::chrono::seconds(6));
  return p2p::map_future(p2p::BoxFuture<tl::expected<bool, CallFailure>>(std::move(call)),
                         [emit = std::move(emit), cid = job.cid, own = job.own](tl::expected<bool, CallFailure> taken) {
                           // Runs once the call has ended, so with a silent node the event comes
                           // when the 6 s are up. The id is sent as a quoted JSON string.
                           if (own && emit) emit("backup-push-started", nlohmann::json(cid).dump());
                           // A reply of false and a missing reply both count as Failed, after
                           // which the pass holds back pushes to that node for 30 s.
                           return taken && *taken ? PushResult::Accepted : PushResult::Failed;
                         });
}

// The braces fill the fields by position, so these callables must keep the order in which
// CensusExchanges declares them.
CensusExchanges census_exchanges(const AppState& state, EmitEvent emit, PieceSources sources) {
  return {[state](p2p::PeerId peer, std::vector<std::string> cids) {
            return state.lethe_has_cids(std::move(cids), std::move(peer));
          },
          [state, emit = std::move(emit)](PushJob job) {
            return push_backup_notify(state.swarm_tx, state.timers, state.replication, emit, std::move(job),
                                      exchanges_unix_now_ms());
          },
          [answers = state.replication.lethe_answers, timers = state.timers](const p2p::PeerId& peer) {
            answers->note(peer, timers->now());
          },
          [ask = range_asker(state), own = own_range_reader(sources), presence = state.replication.presence,
           timers = state.timers, sources](p2p::PeerId peer, std::string cid, std::uint64_t size) {
            // A file the user moved or deleted since the last presence check: looked for again,
            // so that the census stops looking after a piece it no longer has.
            OwnUnreadable recheck = [presence, timers, sources](const std::string& cid) {
              // Not waited for: the test returns Untested while the recheck runs on its own.
              // Everything it needs is captured by value, and the time is read when it runs.
              spawn_blocking([presence, timers, sources, cid] { recheck_own_piece(sources, *presence, cid, timers->now()); });
            };
            return p2p::boxed(test_claimed_copy(ask, own, std::move(recheck), std::move(peer), std::move(cid), size,
                                                random_draw()));
          },
          length_asker(state),
          [ask = range_asker(state)](p2p::PeerId peer, std::string cid, std::uint64_t offset, std::uint32_t length) {
            // No comparison is made here, as there is no whole file to compare with; the pass
            // checks the number of bytes and hashes them.
            return p2p::map_future(ask(std::move(cid), std::move(peer), offset, length), [](Result<Bytes> bytes) -> RangeGiven {
              if (!bytes) return tl::unexpected(verdict_of(bytes.error()));
              return std::move(*bytes);
            });
          },
          [timers = state.timers] { return timers->now(); }};
}

}  // namespace corvetail::app::roles
