/*
 * Tells sealed messages from opened ones by which fields are filled, and strips a message back to
 * what travels.
 */
#include "core/store/messages_forms.hpp"

namespace corvetail::core {

bool has_plaintext(const ChatMessage& m) {
  return !m.text.empty() || !m.sender_name.empty() || !m.thumb_data.empty() || !m.hls_manifest.empty() ||
         !m.media_filename.empty() || !m.media_key.empty() || !m.hls_init_key.empty() ||
         !m.hls_segment_keys.empty() || !m.thumb_key.empty();
}

bool is_sealed_unopened(const ChatMessage& message) {
  return !message.enc_body.empty() && !has_plaintext(message);
}

// Works on its own copy. Applying it twice changes nothing more, because `wire_sender` is empty
// after the first pass. A message without `enc_body` keeps its plaintext.
ChatMessage to_envelope_form(ChatMessage m) {
  if (!m.wire_sender.empty()) {
    m.sender_peer_id = std::move(m.wire_sender);
    m.wire_sender.clear();
  }
  if (!m.enc_body.empty()) {
    m.text.clear();
    m.sender_name.clear();
    m.thumb_data.clear();
    m.hls_manifest.clear();
    m.media_filename.clear();
    m.media_key.clear();
    m.hls_init_key.clear();
    m.hls_segment_keys.clear();
    m.thumb_key.clear();
  }
  return m;
}

}  // namespace corvetail::core
