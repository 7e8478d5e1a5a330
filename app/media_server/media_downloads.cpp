/*
 * Puts cushion verdicts into words and gives the answers that hold where no implementation
 * overrides them: a generic type and no estimate.
 */
#include "app/media_server/media_downloads.hpp"

#include <fmt/format.h>

namespace corvetail::app {

std::string verdict_text(const CushionVerdict& verdict) {
  switch (verdict.kind) {
    case CushionVerdict::Kind::Ready:
      return "lo que falta ya está";
    case CushionVerdict::Kind::Reason:
      return verdict.reason;
    case CushionVerdict::Kind::Stall:
      // Rates are held in bytes per second: a throughput of 500000 is shown as 4.0 Mbit/s.
      return fmt::format("parada prevista {:.1f} s con {:.1f} Mbit/s (vídeo {:.1f} Mbit/s)", verdict.stall_seconds,
                         verdict.throughput * 8 / 1'000'000, verdict.bitrate * 8 / 1'000'000);
  }
  return {};
}

std::string MediaDownloads::partial_content_type(std::string_view) const { return "application/octet-stream"; }

// Any status from `partial_status` counts as a download under way.
bool MediaDownloads::download_under_way(std::string_view cid) const { return partial_status(cid).has_value(); }

CushionVerdict MediaDownloads::cushion_probe(std::string_view, const core::HlsLayout&, std::size_t,
                                             const std::vector<double>&, bool) const {
  return {CushionVerdict::Kind::Reason, "sin descarga en curso"};
}

}  // namespace corvetail::app
