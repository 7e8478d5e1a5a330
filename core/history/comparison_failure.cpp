/*
 * Maps a failed request to a stop code, that code to an optional mark, and the mark to the text
 * shown. A refusal for NotReconciling becomes NotMyAccount, then kind 1, then "no reconcilia
 * conmigo". Codes without a kind leave the sibling among those asked later.
 */
#include "core/history/comparison_failure.hpp"

namespace corvetail::core {

namespace {

ComparisonStop stop_for_refusal(const recon::Refused& refusal) {
  using R = recon::RefusalReason;
  switch (refusal.reason) {
    case R::OverLimits:
    case R::MeteredNetwork: return ComparisonStop::TransientRefusal;
    case R::NotReconciling: return ComparisonStop::NotMyAccount;
    // Only a refusal flagged as transient avoids the mark here; otherwise it counts as not
    // speaking the protocol, like the unlisted reasons below.
    case R::Other: return refusal.other_transient ? ComparisonStop::TransientRefusal : ComparisonStop::NoRecon;
    default: return ComparisonStop::NoRecon;
  }
}

}  // namespace

ComparisonStop comparison_stop_for(const ReconRequestFailure& failure) {
  using K = ReconRequestFailure::Kind;
  switch (failure.kind) {
    case K::NotConnected: return ComparisonStop::Disconnected;
    case K::Unsupported: return ComparisonStop::NoRecon;
    case K::Refused: return stop_for_refusal(failure.refusal);
    case K::OutOfNorm: return ComparisonStop::OffProtocol;
    case K::Broken: return ComparisonStop::BrokenAnswer;
    case K::Timeout: return ComparisonStop::NoAnswer;
    // Queue, Invalid, Failed and Lost end here, and Failure has no kind, so they never mark the
    // sibling.
    default: return ComparisonStop::Failure;
  }
}

std::optional<std::uint8_t> no_recon_kind(ComparisonStop code) {
  switch (code) {
    case ComparisonStop::NoRecon: return 0;
    case ComparisonStop::NotMyAccount: return 1;
    case ComparisonStop::OffProtocol: return 2;
    case ComparisonStop::BrokenAnswer: return 3;
    default: return std::nullopt;
  }
}

std::string no_recon_text(std::uint8_t kind, std::string_view broken_text) {
  switch (kind) {
    case 0: return "no la habla";
    case 1: return "no reconcilia conmigo";
    case 2: return "respuesta fuera de la norma";
    default: return "respuesta rota: " + std::string(broken_text);
  }
}

}  // namespace corvetail::core
