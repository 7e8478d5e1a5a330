#pragma once
// Why an own message cannot leave for its group, as a value; the sentence the user reads is
// built from it at the edge (`seal_refusal_text`), so callers branch on the kind, not on text.
#include <cstddef>
#include <string>
#include <string_view>

namespace corvetail::core {

enum class SealRefusal {
  CannotSeal,          // no usable key and none could be minted, or the seal step failed
  EncryptedElsewhere,  // the group is encrypted by others and this device lacks the key
  StoreFailed,         // the own row could not be saved; `detail` says why
  PrivateChatGate,     // a private chat refused the row; `detail` is its sentence
  TooLong,             // a written text over kMaxMessageTextBytes; refused before it is stored
};

/// The longest text a message may carry: gossip and the Nerve nodes drop larger messages, so a
/// longer one would be stored and shown as sent while it reaches no one.
inline constexpr std::size_t kMaxMessageTextBytes = 65'536;

struct SealError {
  SealRefusal refusal = SealRefusal::CannotSeal;
  std::string_view noun = "el mensaje";  // "el mensaje", "la media" or "el álbum"
  std::string detail{};                  // the store's text, for StoreFailed only
  bool operator==(const SealError&) const = default;
};

/// The user's sentence for a refusal, in the interface's language.
std::string seal_refusal_text(const SealError& error);

}  // namespace corvetail::core
