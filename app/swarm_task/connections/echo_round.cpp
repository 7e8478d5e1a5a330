/*
 * Tracks one batch of awaited verdicts at a time and turns it into a single report line. Starting
 * a batch fills the waiting set, each verdict takes one peer out and files it as answered or cut,
 * and the line is written when the set runs empty or a new batch displaces it.
 */
#include "app/swarm_task/connections/echo_round.hpp"

#include "app/program/log_text.hpp"

namespace corvetail::app::swarm_task {

std::vector<std::string> EchoRound::begin(const std::vector<p2p::PeerId>& asked, std::size_t connected) {
  std::vector<std::string> lines;
  // Must come before the fields below are overwritten, as the old line is built from them.
  if (!waiting_.empty()) lines.push_back(close());
  // The set drops duplicates: asking A, B, A counts as 2.
  waiting_ = std::set<p2p::PeerId>(asked.begin(), asked.end());
  asked_ = waiting_.size();
  connected_ = connected;
  answered_ = 0;
  cut_.clear();
  if (waiting_.empty()) lines.push_back(close());
  return lines;
}

bool EchoRound::waits_for(const p2p::PeerId& peer) const { return waiting_.contains(peer); }

std::optional<std::string> EchoRound::heard(const p2p::PeerId& peer, bool answered) {
  // A peer outside the round, or heard a second time, changes no count.
  if (waiting_.erase(peer) == 0) return std::nullopt;
  if (answered) {
    ++answered_;
  } else {
    cut_.push_back(peer);
  }
  if (!waiting_.empty()) return std::nullopt;
  return close();
}

std::string EchoRound::close() {
  std::string line = "[RECONNECT] el proceso estuvo parado: se pidió un eco a " + std::to_string(asked_) + " de " +
                     std::to_string(connected_) + " par(es) conectado(s); " + std::to_string(answered_) +
                     " contestaron y conservan su conexión, " + std::to_string(cut_.size()) +
                     " no contestaron y se cortaron para volver a marcarlos";
  if (!cut_.empty()) {
    std::string named;
    // With 5 peers cut, 3 are named and " y 2 más" follows.
    for (std::size_t i = 0; i < cut_.size() && i < kNamed; ++i) named += (i ? ", " : "") + peer_id_short(cut_[i]);
    if (cut_.size() > kNamed) named += " y " + std::to_string(cut_.size() - kNamed) + " más";
    line += " (" + named + ")";
  }
  if (!waiting_.empty()) line += "; " + std::to_string(waiting_.size()) + " seguían sin veredicto";
  waiting_.clear();
  return line;
}

}  // namespace corvetail::app::swarm_task
