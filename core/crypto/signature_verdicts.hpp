#pragma once
// Verdicts of the row signature checks, worked out ahead of the admission that needs them.
// A page of history is admitted row by row, in order, on one thread, because each row's
// admission reads what the rows before it changed; its Ed25519 checks, though, depend on the
// row's bytes alone, so they can run first, on several threads, and be looked up afterwards.
//
//   SignatureVerdicts verdicts;
//   { SignatureRecording recording(verdicts); ... the checks, on a worker ... }
//   { SignatureVerdictsInUse use(verdicts); ... admission: each check looks its verdict up ... }
// A verdict is kept for the exact signer, message and signature it was worked out for: a check
// that meets anything else (a row changed in between, a check never made ahead) verifies as
// ever, so the verdicts change how soon a check answers, never what it answers.
#include <string>
#include <unordered_map>

#include "p2p/util/bytes.hpp"

namespace corvetail::core {

class SignatureVerdicts {
 public:
  void record(ByteView signer, ByteView message, ByteView signature, bool valid);
  /// Takes in the verdicts of another table (each worker records in one of its own).
  void merge(SignatureVerdicts&& other);
  /// The verdict for exactly these bytes, when one was recorded.
  const bool* find(ByteView signer, ByteView message, ByteView signature) const;
  std::size_t size() const { return verdicts_.size(); }

 private:
  std::unordered_map<std::string, bool> verdicts_;
};

/// While it lives, the calling thread's row signature checks record their verdicts in `into`.
class SignatureRecording {
 public:
  explicit SignatureRecording(SignatureVerdicts& into);
  SignatureRecording(const SignatureRecording&) = delete;
  SignatureRecording& operator=(const SignatureRecording&) = delete;
  ~SignatureRecording();

 private:
  SignatureVerdicts* previous_;
};

/// While it lives, the calling thread's row signature checks answer from `from` where it holds
/// their verdict.
class SignatureVerdictsInUse {
 public:
  explicit SignatureVerdictsInUse(const SignatureVerdicts& from);
  SignatureVerdictsInUse(const SignatureVerdictsInUse&) = delete;
  SignatureVerdictsInUse& operator=(const SignatureVerdictsInUse&) = delete;
  ~SignatureVerdictsInUse();

 private:
  const SignatureVerdicts* previous_;
};

/// The Ed25519 check of a row's seal or author block: `signature` by the key of the peer id
/// `signer` over `message`, through the calling thread's verdicts when it has some.
bool verify_row_signature(ByteView signer, ByteView message, ByteView signature);

}  // namespace corvetail::core
