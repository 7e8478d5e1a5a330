/*
 * Remembers signature checks by their exact bytes, so that work done on one thread can answer for
 * another. Two thread-local pointers steer verify_row_signature, and the scope objects set them
 * and put the former value back.
 */
#include "core/crypto/signature_verdicts.hpp"

#include "p2p/identity/peer_id_keys.hpp"
#include "p2p/util/varint.hpp"

namespace corvetail::core {
namespace {

thread_local SignatureVerdicts* recording = nullptr;
thread_local const SignatureVerdicts* in_use = nullptr;

// Each part led by its length, so that no two triples of bytes share a key.
std::string key_of(ByteView signer, ByteView message, ByteView signature) {
  // Lengths keep the splits apart: "ab","c" and "a","bc" join to the same bytes, but 2ab1c differs
  // from 1a2bc.
  Bytes key;
  key.reserve(signer.size() + message.size() + signature.size() + 12);
  for (ByteView part : {signer, message, signature}) {
    write_uvarint(key, part.size());
    append(key, part);
  }
  return std::string(key.begin(), key.end());
}

}  // namespace

void SignatureVerdicts::record(ByteView signer, ByteView message, ByteView signature, bool valid) {
  verdicts_.insert_or_assign(key_of(signer, message, signature), valid);
}

void SignatureVerdicts::merge(SignatureVerdicts&& other) {
  if (verdicts_.empty()) {
    verdicts_ = std::move(other.verdicts_);
    return;
  }
  // For a key in both tables the verdict already here stays, whereas record overwrites.
  verdicts_.merge(other.verdicts_);
}

const bool* SignatureVerdicts::find(ByteView signer, ByteView message, ByteView signature) const {
  auto found = verdicts_.find(key_of(signer, message, signature));
  return found == verdicts_.end() ? nullptr : &found->second;
}

SignatureRecording::SignatureRecording(SignatureVerdicts& into) : previous_(std::exchange(recording, &into)) {}

// Scopes must end in reverse order on the thread that opened them, or the wrong table comes back.
SignatureRecording::~SignatureRecording() { recording = previous_; }

SignatureVerdictsInUse::SignatureVerdictsInUse(const SignatureVerdicts& from)
    : previous_(std::exchange(in_use, &from)) {}

SignatureVerdictsInUse::~SignatureVerdictsInUse() { in_use = previous_; }

bool verify_row_signature(ByteView signer, ByteView message, ByteView signature) {
  if (in_use) {
    // A null pointer means no verdict, so a recorded false still answers without verifying again.
    if (const bool* verdict = in_use->find(signer, message, signature)) return *verdict;
  }
  const bool valid = p2p::verify_peer_signature(signer, message, signature);
  if (recording) recording->record(signer, message, signature, valid);
  return valid;
}

}  // namespace corvetail::core
