/*
 * Runs a table of request failures through comparison_stop_for, then hands the resulting stop code
 * to no_recon_kind, so the mark follows from the code and not from the failure itself. A second
 * test checks the text made from a mark.
 */
#include "core/history/comparison_failure.hpp"

#include <gtest/gtest.h>

namespace corvetail::core {
namespace {

using K = ReconRequestFailure::Kind;
using R = recon::RefusalReason;

// The reason can outrank the flag: OverLimits and MeteredNetwork are built here with transient
// false and still stop as TransientRefusal, while for Other the flag decides between
// TransientRefusal and NoRecon.
ReconRequestFailure failure_refused(R reason, bool transient = false) {
  return {K::Refused, {}, 0, recon::Refused{reason, 9, transient}};
}

// Refusals and failures of a round or a batch, and what each tells the comparison and the host.
TEST(ComparisonFailure, EachFailureStopsWithItsCode) {
  struct Case {
    std::string name;
    ReconRequestFailure failure;
    ComparisonStop code;
    // Zero is a real mark, the one NoRecon gets, so a stop that leaves no mark has to be nullopt
    // and not 0.
    std::optional<std::uint8_t> marks;
  };
  const std::vector<Case> cases = {
      {"not connected", {K::NotConnected}, ComparisonStop::Disconnected, std::nullopt},
      {"protocol not mounted", {K::Unsupported}, ComparisonStop::NoRecon, 0},
      {"over its limits", failure_refused(R::OverLimits), ComparisonStop::TransientRefusal, std::nullopt},
      {"its network is metered", failure_refused(R::MeteredNetwork), ComparisonStop::TransientRefusal, std::nullopt},
      {"not of its account", failure_refused(R::NotReconciling), ComparisonStop::NotMyAccount, 1},
      {"other, transient", failure_refused(R::Other, true), ComparisonStop::TransientRefusal, std::nullopt},
      {"other, for good", failure_refused(R::Other, false), ComparisonStop::NoRecon, 0},
      {"unknown class", failure_refused(R::UnknownClass), ComparisonStop::NoRecon, 0},
      {"malformed request", failure_refused(R::BadRequest), ComparisonStop::NoRecon, 0},
      {"off the protocol", {K::OutOfNorm}, ComparisonStop::OffProtocol, 2},
      {"broken answer", {K::Broken, "lote corto"}, ComparisonStop::BrokenAnswer, 3},
      {"no answer in time", {K::Timeout}, ComparisonStop::NoAnswer, std::nullopt},
      {"connection lost", {K::Lost}, ComparisonStop::Failure, std::nullopt},
      {"dial failed", {K::Failed, {}, 0}, ComparisonStop::Failure, std::nullopt},
      {"queue closed", {K::Queue}, ComparisonStop::Failure, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto code = comparison_stop_for(c.failure);
    EXPECT_EQ(code, c.code) << comparison_stop_text(code);
    EXPECT_EQ(no_recon_kind(code), c.marks);
  }
}

// Mark 3 appends the detail after a colon; mark 1 has a fixed text and drops the detail it is
// given.
TEST(ComparisonFailure, TheBrokenMarkCarriesWhatWasBroken) {
  EXPECT_EQ(no_recon_text(3, "un lote sin nada de lo pedido"), "respuesta rota: un lote sin nada de lo pedido");
  EXPECT_EQ(no_recon_text(1, "ignored"), "no reconcilia conmigo");
}

}  // namespace
}  // namespace corvetail::core
