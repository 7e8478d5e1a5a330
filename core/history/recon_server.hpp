#pragma once
// The reconciliation server ("/crvt3/recon/1.0.0"): the devices of one account compare their
// copies of a group's history, a round ("ronda") at a time, then fetch ("pedir") the rows they
// lack. Only proven devices of this account are served. Unlike history pages, a refused request
// is always answered, with the reason's code. Rounds and fetches are admitted by the limits of
// their requester's class (fetches share the page limiter with history pages) and prepared
// behind the node's single preparation permit.
#include <functional>
#include <optional>
#include <string>

#include "core/history/history_page_server.hpp"
#include "core/history/page_decision.hpp"
#include "core/recon/recon_envelope.hpp"

namespace corvetail::core {

struct ReconAnswerSink {
  std::function<bool()> waiting;
  std::function<void(recon::Response)> answer;
};

/// The first thing wrong with the request, in the order it is checked: the scope's class, its
/// id's encoding, then the operation.
std::optional<recon::RefusalReason> check_recon_request(const recon::Request& request);

/// What a prepared answer says of itself, for the served line.
struct PreparedRecon {
  recon::Response response;
  std::uint64_t rows = 0, asked = 0, missing = 0, total = 0, bytes = 0;
  bool truncated = false;
};

/// In which form a scope goes to the asker: a group whole to an own device, a private chat
/// re-sealed to an own device that holds it (page_decision.hpp), else nothing.
struct ServedForm {
  PageDecision decision;
  Bytes account;                          // the asking account's peer id, in byte form
  const p2p::Keypair* identity = nullptr; // re-seals own rows of a private chat
};
ServedForm served_form(SqliteStore& store, std::string_view scope_id, const RequesterAudience& audience,
                       const p2p::Keypair* identity);
/// "vacía", "chat", "abierta" or "cable", as the served line shows it.
std::string_view served_form_label(const ServedForm& form);

/// A round is answered from the (time, id) keys of the rows the form serves; a fetch with the
/// rows asked for in that form, in order, within the caps. In the empty form nothing is read and
/// every asked row is unavailable. A round takes the ids of the requester's session from
/// `recon_ids` and leaves them there for the next.
Result<PreparedRecon> prepare_recon_answer(SqliteStore& store, const p2p::PeerId& requester, std::string_view scope_id,
                                           const recon::Request& request, AnswerCaps caps, const ServedForm& form,
                                           ReconIdMemo& recon_ids);

/// On the network task; never blocks.
void serve_recon_request(const HistoryServeState& serving, const RequesterFacts& facts, const p2p::PeerId& requester,
                         recon::Request request, bool metered, std::uint64_t now_unix, ReconAnswerSink sink);

/// "[RECON-SERVE] <peer> <class> <scope> op=<op> rechazada (<reason>)".
std::string format_recon_refusal_line(const p2p::PeerId& peer, RequesterClass klass, std::string_view scope_id,
                                      std::string_view op, std::string_view reason);

}  // namespace corvetail::core
