#pragma once
// The known-answer bytes of tests/data/store_wire/vectors.txt (made by make_vectors.sh beside
// it), and the address and credentials they are built from.
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>

#include "core/node/store_request_form.hpp"
#include "core/node/store_wire.hpp"
#include "p2p/identity/keypair.hpp"
#include "p2p/util/hex.hpp"
#include "support/tree_paths.hpp"

namespace corvetail::core::testing {

inline const std::string kAddr = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA_";

/// Credentials of the right shapes: key bytes 1, signature bytes 2, signed at 1,700,000,000.
inline store_wire::OwnerAuth owner() {
  store_wire::OwnerAuth auth;
  auth.pk.fill(1);
  auth.ts = 1'700'000'000;
  auth.sig.fill(2);
  return auth;
}

/// An operation signed by `keypair` at `time` over its request form.
template <class Op>
store_wire::StoreOp signed_op(Op op, const p2p::Keypair& keypair, std::uint64_t time) {
  op.auth.pk = keypair.public_key().ed25519_bytes();
  op.auth.ts = time;
  const auto form = *store_wire::store_op_request_form(op);
  const Bytes signature =
      *keypair.sign(as_bytes(store_wire::owner_signed_text(form.method, form.path, time, form.body)));
  std::copy(signature.begin(), signature.end(), op.auth.sig.begin());
  return op;
}

inline const Bytes& store_wire_vector(const std::string& name) {
  static const std::map<std::string, Bytes> vectors = [] {
    std::ifstream file(support::test_data_dir() + "/store_wire/vectors.txt");
    if (!file) throw std::runtime_error("missing tests/data/store_wire/vectors.txt");
    std::map<std::string, Bytes> loaded;
    std::string name, hex;
    while (file >> name >> hex) loaded[name] = *hex_decode(hex);
    return loaded;
  }();
  auto found = vectors.find(name);
  if (found == vectors.end()) throw std::runtime_error("no store vector " + name);
  return found->second;
}

}  // namespace corvetail::core::testing
