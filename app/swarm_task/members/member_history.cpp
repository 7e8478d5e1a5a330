/*
 * Ranks the peers that may hold a group's history and turns one chosen member into a history
 * request. Facts gathered beforehand give each peer a standing, and sorting, cutting off and the
 * log text then work on that value alone. Membership goes the other way, through closures that ask
 * the people book and the device registry afresh on each call. Requests start on the caller's
 * thread, read the store in a spawned job and come back as a queued command, so callers should
 * make the membership check before asking.
 */
#include "app/swarm_task/members/member_history.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>

#include "app/program/log_text.hpp"
#include "app/state/network/device_certificate_check.hpp"
#include "core/history/backfill_run.hpp"
#include "core/store/messages_read.hpp"

namespace corvetail::app::swarm_task {

std::string_view holder_standing_label(HolderStanding standing) {
  // Indexed by the enum's numeric value, so the order here must follow HolderStanding. A new
  // standing needs a label here and a larger `counts` in `holder_counts_text`, or the index runs
  // past the end.
  static constexpr std::array<std::string_view, 6> labels{"dispositivo", "miembro", "archivo",
                                                          "visto",       "en el tema", "desconocido"};
  return labels[static_cast<std::size_t>(standing)];
}

// A device proves its account, and the account's standing is the device's; a peer that proved
// none stands for itself.
HolderStanding holder_standing(const HolderFacts& facts, const p2p::PeerId& peer) {
  // The checks run from best standing to worst and the first match wins: a peer both seen in the
  // group and on its topic is Seen.
  if (facts.is_device(peer)) return HolderStanding::Device;
  const auto account = facts.account_of(peer);
  // Both ids are tried because the sets may name a person by account or by bare peer id.
  const auto is = [&](const std::set<p2p::PeerId>& people) { return people.contains(account) || people.contains(peer); };
  if (is(facts.people.members)) return HolderStanding::Member;
  if (facts.is_archive(peer)) return HolderStanding::Archive;
  if (is(facts.people.seen)) return HolderStanding::Seen;
  if (facts.on_topic.contains(peer)) return HolderStanding::OnTopic;
  return HolderStanding::Unknown;
}

std::function<p2p::PeerId(const p2p::PeerId&)> account_of_device(std::shared_ptr<SharedDeviceRegistry> registry,
                                                                 std::function<std::int64_t()> unix_now) {
  return [registry = std::move(registry), unix_now = std::move(unix_now)](const p2p::PeerId& peer) {
    if (!registry) return peer;
    // A clock before 1970 is clamped to 0; cast directly, -1 would become the largest unsigned
    // value and lie past every date.
    const auto now = static_cast<std::uint64_t>(std::max<std::int64_t>(unix_now(), 0));
    std::lock_guard lock(registry->mutex);
    return registry->registry.account_of(peer, now);
  };
}

GroupMemberTest member_or_its_account(std::shared_ptr<GroupPeopleBook> people,
                                      std::function<p2p::PeerId(const p2p::PeerId&)> account_of) {
  return [people = std::move(people), account_of = std::move(account_of)](const std::string& group_id,
                                                                           const p2p::PeerId& peer, p2p::Instant now) {
    // The peer's own id is tried first, so the account lookup, which may take the registry's lock,
    // runs only when that fails.
    return people && (people->is_member(group_id, peer, now) || people->is_member(group_id, account_of(peer), now));
  };
}

GroupMemberTest partner_or_its_device(std::shared_ptr<GroupPeopleBook> people,
                                      std::function<p2p::PeerId(const p2p::PeerId&)> account_of) {
  return [people = std::move(people), account_of = std::move(account_of)](const std::string& chat_id,
                                                                           const p2p::PeerId& peer, p2p::Instant now) {
    const auto partner = people ? people->partner_of(chat_id, now) : std::nullopt;
    // With no partner known the answer is false, so a group's id matches nobody here.
    return partner && (peer == *partner || account_of(peer) == *partner);
  };
}

std::vector<Holder> holders_by_standing(const HolderFacts& facts, const std::vector<p2p::PeerId>& peers) {
  std::vector<Holder> holders;
  holders.reserve(peers.size());
  for (const auto& peer : peers) holders.push_back({peer, holder_standing(facts, peer)});
  // Stable, so that peers of equal standing keep the caller's order.
  std::stable_sort(holders.begin(), holders.end(),
                   [](const Holder& a, const Holder& b) { return a.standing < b.standing; });
  return holders;
}

std::vector<p2p::PeerId> holders_up_to(const std::vector<Holder>& holders, HolderStanding worst) {
  std::vector<p2p::PeerId> peers;
  for (const auto& holder : holders) {
    // A lower value is a better standing: with `worst` at Archive (2), Device, Member and Archive
    // pass and Seen (3) does not.
    if (holder.standing <= worst) peers.push_back(holder.peer);
  }
  return peers;
}

std::string holder_counts_text(const std::vector<Holder>& holders) {
  // Two members and one peer on the topic count as {0, 2, 0, 0, 1, 0} and read "2 miembro, 1 en el
  // tema".
  std::array<std::size_t, 6> counts{};
  for (const auto& holder : holders) ++counts[static_cast<std::size_t>(holder.standing)];
  std::string text;
  for (std::size_t i = 0; i < counts.size(); ++i) {
    if (counts[i] == 0) continue;
    if (!text.empty()) text += ", ";
    text += std::to_string(counts[i]) + " " + std::string(holder_standing_label(static_cast<HolderStanding>(i)));
  }
  return text.empty() ? "nadie" : text;
}

std::int64_t arriving_member_after(std::optional<std::int64_t> newest, std::optional<std::int64_t> watermark) {
  // No history counts as second 0, which also wins over a later watermark: none and 90 give 0,
  // while 100 and 90 give 90.
  const auto newest_second = newest.value_or(0);
  return core::from_second_on(watermark ? std::min(newest_second, *watermark) : newest_second);
}

bool member_or_own_device(const SwarmTaskContext& context, const std::string& group_id, const p2p::PeerId& peer) {
  // Comes before the book is looked at, so own devices pass even where there is no book.
  if (context.is_sibling_device(peer)) return true;
  if (!context.group_people) return false;
  const auto member = member_or_its_account(context.group_people,
                                            account_of_device(context.device_registry, context.now_seconds));
  return member(group_id, peer, context.group_people->now());
}

void ask_member_history(const SwarmTaskContext& context, const std::string& group_id, const p2p::PeerId& member,
                        std::string_view how) {
  if (!context.store || !context.commands) return;
  // The job may outlive this call, so it captures copies, including `how` as a string of its own,
  // rather than references to the context or arguments.
  context.spawn([store = context.store, recheck = context.live_recheck, horizon = context.wake_horizon,
                 commands = *context.commands, now = context.now_seconds(), group_id, member,
                 how = std::string(how)]() mutable {
    auto end = core::history_end_before(*store, group_id, horizon->history_up_to(now));
    const auto after = arriving_member_after(end ? std::optional<std::int64_t>(*end) : std::nullopt,
                                             recheck->watermark_for(group_id));
    spdlog::info("[SYNC] {} en el grupo abierto {} ({}): se le pide el historial after_ts={}", peer_id_short(member),
                 truncate_utf8(group_id, 8), how, after);
    command::RequestHistory asked{command::HistoryToSaver{}, group_id, member, static_cast<std::uint64_t>(after)};
    if (!commands.try_send(SwarmCommand{std::move(asked)})) {
      spdlog::warn("[SYNC] cola de comandos llena: sin petición de historial a {}", member.to_base58());
    }
  });
}

}  // namespace corvetail::app::swarm_task
