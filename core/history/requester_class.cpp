#include "core/history/requester_class.hpp"

#include <spdlog/spdlog.h>

#include "core/history/history_settings.hpp"

namespace corvetail::core {

std::string_view requester_class_label(RequesterClass klass) {
  switch (klass) {
    case RequesterClass::Hermano: return "hermano";
    case RequesterClass::Infra: return "infra";
    case RequesterClass::Miembro: return "miembro";
    case RequesterClass::Otro: break;
  }
  return "otro";
}

std::string_view audience_label(const RequesterAudience& audience) {
  return audience.own_device ? "hermano" : "otro";
}

// A member catching up pages through a group much as an own device does; its answers keep the
// size of anybody's, as they travel in the same form.
ClassPolicy page_policy(RequesterClass klass) {
  switch (klass) {
    case RequesterClass::Hermano: return {4, 120};
    case RequesterClass::Infra: return {16, 120};
    case RequesterClass::Miembro: return {4, 120};
    case RequesterClass::Otro: break;
  }
  return {2, 12};
}

ClassPolicy round_policy(RequesterClass klass) {
  switch (klass) {
    case RequesterClass::Hermano: return {8, 600};
    case RequesterClass::Infra: return {16, 600};
    case RequesterClass::Miembro:
    case RequesterClass::Otro: break;
  }
  return {2, 60};
}

AnswerCaps answer_caps(RequesterClass klass) {
  if (klass == RequesterClass::Otro || klass == RequesterClass::Miembro) return {500, 1'048'576};
  return {2000, 4'194'304};
}

Requester classify_requester(const RequesterFacts& facts, const p2p::PeerId& requester, std::uint64_t now_unix,
                             std::string_view group_id, ByteView member_proof) {
  Requester out;
  if (facts.is_sibling && facts.is_sibling(requester)) {
    out.klass = RequesterClass::Hermano;
  } else if ((facts.is_nerve && facts.is_nerve(requester)) || (facts.is_bootstrap && facts.is_bootstrap(requester))) {
    out.klass = RequesterClass::Infra;
  } else if (!group_id.empty()) {
    // The proof is checked even for a member by its rows: a private chat goes to its partner on
    // the key alone.
    out.audience.key_proven = !member_proof.empty() && facts.proves_member &&
                              facts.proves_member(requester, group_id, member_proof);
    if (out.audience.key_proven || (facts.is_member && facts.is_member(requester, group_id))) {
      out.klass = RequesterClass::Miembro;
    }
  }
  // The registry is the strong proof: a sibling map entry alone never opens the own-device form.
  if (requester != facts.own_peer && facts.account_of && facts.own_account) {
    const auto account = facts.account_of(requester, now_unix);
    if (account == *facts.own_account) {
      out.audience.own_device = true;
      out.audience.account = account;
    }
  }
  out.audience.member = out.klass == RequesterClass::Miembro;
  out.audience.person = facts.person_of ? facts.person_of(requester) : requester;
  out.audience.asker = requester;
  if ((out.klass == RequesterClass::Hermano) != out.audience.own_device) {
    spdlog::debug(
        "[SYNC-SERVE] {} clase {} y audiencia {}: la forma la decide la prueba fuerte (el directorio ahora), los "
        "límites el conjunto",
        peer_short(requester), requester_class_label(out.klass), audience_label(out.audience));
  }
  return out;
}

}  // namespace corvetail::core
