#include "core/sync/history_log_summary.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "p2p/identity/keypair.hpp"

namespace corvetail::core {
namespace {

using namespace std::chrono_literals;

class ReconSummary : public ::testing::Test {
 protected:
  ReconSaveReport report(std::string group_id, std::vector<ReconItemOutcome> items) {
    return ReconSaveReport{std::move(group_id), std::move(items), peer_, 0, false};
  }
  std::string peer_label() const {
    const std::string text = peer_.to_base58();
    return text.substr(text.size() - 8);
  }

  p2p::PeerId peer_ = p2p::PeerId::from_public_key(p2p::Keypair::generate_ed25519().public_key());
};

TEST_F(ReconSummary, CountsEveryOutcome) {
  ReconSaveReport r = report("0123456789abcdef", {{0, 0}, {0, 0}, {1, 0}, {2, 0}, {3, 1}, {3, 0}, {3, 1}, {4, 0}, {5, 0}, {5, 0}, {5, 0}});
  r.unrequested = 42;
  EXPECT_EQ(format_recon_summary(r, 1500ms, 3ms),
            "[RECON] 01234567 11 pedidas a " + peer_label() +
                ": 2 guardadas, 1 con lápida, 1 más nuevas aquí, 3 descartadas (2 para siempre), 1 no servidas, "
                "3 sin llegar; 42 no pedidas; 1500 ms (cola 3 ms)");
}

TEST_F(ReconSummary, AnEmptyListWritesZeros) {
  EXPECT_EQ(format_recon_summary(report("abc", {}), 0ns, 0ns),
            "[RECON] abc 0 pedidas a " + peer_label() +
                ": 0 guardadas, 0 con lápida, 0 más nuevas aquí, 0 descartadas (0 para siempre), 0 no servidas, "
                "0 sin llegar; 0 no pedidas; 0 ms (cola 0 ms)");
}

TEST_F(ReconSummary, ACutShortListSaysSoAfterTheLastCount) {
  ReconSaveReport r = report("g", {{5, 0}});
  r.cut_short = true;
  r.unrequested = 7;
  const std::string line = format_recon_summary(r, 0ns, 0ns);
  EXPECT_NE(line.find("1 sin llegar (recortada: hay más); 7 no pedidas;"), std::string::npos) << line;
}

TEST_F(ReconSummary, OnlyDiscardedItemsAddTheirPermanentFlag) {
  // Unknown codes count in the total alone; a flag on another code is not added.
  const std::string line = format_recon_summary(report("g", {{0, 1}, {3, 0}, {9, 1}, {255, 0}}), 0ns, 0ns);
  EXPECT_NE(line.find(" 4 pedidas a "), std::string::npos) << line;
  EXPECT_NE(line.find(": 1 guardadas, 0 con lápida, 0 más nuevas aquí, 1 descartadas (0 para siempre), 0 no servidas, 0 sin llegar;"),
            std::string::npos)
      << line;
}

TEST_F(ReconSummary, GroupLabelCountsCharacters) {
  const auto label = [&](std::string group_id) {
    const std::string line = format_recon_summary(report(std::move(group_id), {}), 0ns, 0ns);
    const std::size_t start = std::string("[RECON] ").size();
    return line.substr(start, line.find(" 0 pedidas") - start);
  };
  EXPECT_EQ(label("abcde"), "abcde");
  EXPECT_EQ(label("abcdefgh"), "abcdefgh");
  EXPECT_EQ(label("ñáéíóúüçxyz"), "ñáéíóúüç");
  EXPECT_EQ(label("日本語のグループ名前"), "日本語のグループ");
}

TEST_F(ReconSummary, DurationsAreWholeMillisecondsTruncated) {
  const std::string line = format_recon_summary(report("g", {}), 1'999'999us, 1'999'999ns);
  EXPECT_NE(line.find("; 1999 ms (cola 1 ms)"), std::string::npos) << line;
}

}  // namespace
}  // namespace corvetail::core
