#pragma once
// How the person's page goes from one start of the program to the next on one port, while
// whoever saw one start's printed address (in a browser's command line, on a shared screen) gets
// that start alone. The first page that proves a start's launch key and claims the start takes
// it; only that page and the pages of its browser after it (a reload, a second tab, a reopened
// tab) get what outlives the start. Every port the page was served on has a record, kept with the
// others in the data folder as `page_handover`, sealed for this user (data_protection.hpp); in
// the data folder rather than an account's, since the restart into a new user keeps the page's
// address, and the page that took the start before meets that one too:
//   ticket   32 random bytes made at every start with a new key. A claim answers it, and the
//            page keeps it in its storage: the pages of its browser claim with it (page_proofs.hpp)
//            and trust only the start that proves it. It opens nothing once its start has ended.
//   in       the handover secret this start proves at /hello, and wraps its key and ticket under:
//            the one the last start taken on this port made for the next.
//   out      the handover secret this start makes at its first claim, for the next start. A page
//            that claimed keeps it in memory only, so that it meets the next start by itself.
//   key id   the SHA-256 of the launch key of the start the record is for: a restart with the same
//            key (process_restart.hpp) takes the record as it was, claim, ticket and all, so the
//            person's reloaded tab claims it again and nobody else can.
// A start with a new key hands on `in`: the previous start's `out` when a page took that start,
// else the `in` that start had, so that a page that took an earlier start still meets this one.
// A claim is granted when it shows this start's ticket, or when no page has taken the start yet;
// a claim without the ticket at a taken start is refused, and that page works for this start
// only. The records of the last kHandoverPortsKept ports are kept.
//
//   auto handover = PageHandover::begin(data_root, protection, port, launch_key);
//   PageProofs proofs(launch_key, port, start, secret, handover->shown());
//   if (auto out = handover->claim(showed_ticket)) answer(proofs.claim_answer(nonce, *out, showed_ticket));
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "app/shell/browser/page_proofs.hpp"
#include "core/platform/data_protection.hpp"

namespace corvetail::app {

inline constexpr const char* kPageHandoverFile = "page_handover";
inline constexpr std::size_t kHandoverPortsKept = 8;

class PageHandover {
 public:
  /// This start's record for `port`, made from the kept one as above and kept before it answers;
  /// nothing when it cannot be kept (logged: the page then works for this start only). A kept file
  /// that does not open for this user, or does not read, is replaced.
  static std::unique_ptr<PageHandover> begin(const std::filesystem::path& data_root,
                                             std::shared_ptr<const core::DataProtection> protection,
                                             std::uint16_t port, const SecretBytes& launch_key);

  /// What /hello shows of it.
  StartHandover shown() const;

  /// The handover secret for the next start, made and kept at the first granted claim, the same for
  /// every claim after it; nothing for a claim without the ticket once the start was taken. Any thread.
  std::optional<SecretBytes> claim(bool with_ticket);

  struct Record {
    std::uint16_t port = 0;
    SecretBytes key_id{};
    SecretBytes ticket{};
    std::optional<SecretBytes> handed_in;
    std::optional<SecretBytes> out;
  };

 private:
  PageHandover(std::filesystem::path path, std::shared_ptr<const core::DataProtection> protection,
               std::vector<Record> records);
  /// Seals and writes every record, this start's first.
  bool keep() const;

  std::filesystem::path path_;
  std::shared_ptr<const core::DataProtection> protection_;
  mutable std::mutex mutex_;
  std::vector<Record> records_;  // this start's first
};

}  // namespace corvetail::app
