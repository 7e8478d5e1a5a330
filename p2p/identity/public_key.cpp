#include "p2p/identity/public_key.hpp"

#include <algorithm>
#include <memory>
#include <openssl/bn.h>
#include <sodium.h>
#include <spdlog/spdlog.h>

#include "p2p/identity/key_message.hpp"
#include "p2p/util/sodium.hpp"
#include "p2p/util/varint.hpp"

namespace corvetail::p2p {
namespace {

using BnPtr = std::unique_ptr<BIGNUM, decltype(&BN_free)>;
using BnCtxPtr = std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)>;

BnPtr make_bn() { return BnPtr(BN_new(), &BN_free); }

// p = 2^255 - 19 and d = -121665 / 121666 mod p, made once and only read afterwards.
struct CurveConstants {
  BnPtr p = make_bn();
  BnPtr d = make_bn();
  bool ready = false;

  CurveConstants() {
    BnCtxPtr ctx(BN_CTX_new(), &BN_CTX_free);
    auto t = make_bn();
    if (!ctx || !p || !d || !t) return;
    BN_set_bit(p.get(), 255);
    BN_sub_word(p.get(), 19);
    BN_set_word(t.get(), 121666);
    if (!BN_mod_inverse(d.get(), t.get(), p.get(), ctx.get())) return;
    BN_set_word(t.get(), 121665);
    BN_mod_mul(d.get(), d.get(), t.get(), p.get(), ctx.get());
    BN_sub(d.get(), p.get(), d.get());
    ready = true;
  }
};

const CurveConstants& curve() {
  static const CurveConstants constants;
  return constants;
}

// RFC 8032 section 5.1.3: y must be below p, and x^2 = (y^2 - 1) / (d y^2 + 1) must have a
// square root, with x = 0 only when the sign bit is clear. Points of small order are curve
// points too; refusing them is the signature check's business.
bool is_curve_point(const std::array<std::uint8_t, kEd25519PublicKeySize>& encoded) {
  std::array<std::uint8_t, kEd25519PublicKeySize> y_bytes = encoded;
  const bool x_sign = (y_bytes[31] & 0x80) != 0;
  y_bytes[31] &= 0x7f;

  const CurveConstants& constants = curve();
  BnCtxPtr ctx(BN_CTX_new(), &BN_CTX_free);
  auto y = make_bn(), y2 = make_bn(), u = make_bn(), v = make_bn(), one = make_bn();
  if (!constants.ready || !ctx || !y || !y2 || !u || !v || !one) return false;
  const BIGNUM* p = constants.p.get();

  BN_lebin2bn(y_bytes.data(), static_cast<int>(y_bytes.size()), y.get());
  if (BN_cmp(y.get(), p) >= 0) return false;

  BN_mod_sqr(y2.get(), y.get(), p, ctx.get());
  BN_one(one.get());
  BN_mod_sub(u.get(), y2.get(), one.get(), p, ctx.get());
  BN_mod_mul(v.get(), constants.d.get(), y2.get(), p, ctx.get());
  BN_mod_add(v.get(), v.get(), one.get(), p, ctx.get());

  if (BN_is_zero(u.get())) return !x_sign;  // y = ±1: x = 0

  // u / v is a square exactly when u v is: they differ by the square v^2, and v is never 0
  // (that would need y^2 = -1 / d, where -1 is a square modulo p and d is not). The Jacobi
  // symbol, which for the prime p is the Legendre symbol, says which without an exponentiation.
  BN_mod_mul(u.get(), u.get(), v.get(), p, ctx.get());
  return BN_kronecker(u.get(), p, ctx.get()) == 1;
}

void log_disabled_key_type(std::uint64_t key_type) {
  if (key_type == kKeyTypeSecp256k1) {
    spdlog::debug("support for secp256k1 was disabled at compile-time");
  } else if (key_type == kKeyTypeEcdsa) {
    spdlog::debug("support for ECDSA was disabled at compile-time");
  } else {
    spdlog::debug("support for RSA was disabled at compile-time");
  }
}

}  // namespace

tl::expected<PublicKey, DecodingError> ed25519_public_key_from_bytes(ByteView bytes) {
  const DecodingError error{"failed to parse Ed25519 public key", std::nullopt};
  if (bytes.size() != kEd25519PublicKeySize) return tl::unexpected(error);
  std::array<std::uint8_t, kEd25519PublicKeySize> key;
  std::copy(bytes.begin(), bytes.end(), key.begin());
  if (!is_curve_point(key)) return tl::unexpected(error);
  return PublicKey(key);
}

tl::expected<PublicKey, DecodingError> PublicKey::try_decode_protobuf(ByteView bytes) {
  auto message = read_key_message(bytes);
  if (!message) {
    return tl::unexpected(DecodingError{"failed to decode public key bytes from protobuf", message.error()});
  }
  if (message->key_type == kKeyTypeEd25519) return ed25519_public_key_from_bytes(message->data);
  log_disabled_key_type(message->key_type);
  return tl::unexpected(key_type_not_enabled(message->key_type));
}

Bytes PublicKey::encode_protobuf() const { return write_key_message(kKeyTypeEd25519, key_); }

bool PublicKey::verify(ByteView message, ByteView signature) const {
  if (signature.size() != kEd25519SignatureSize) return false;
  ensure_sodium();
  return crypto_sign_verify_detached(signature.data(), message.data(), message.size(), key_.data()) == 0;
}

std::string PublicKey::debug() const {
  std::string text = "PublicKey { publickey: Ed25519(PublicKey(compressed): ";
  for (std::uint8_t byte : key_) text += fmt::format("{:x}", byte);
  text += ") }";
  return text;
}

void protobuf_write_bytes_field(Bytes& out, std::uint64_t tag, ByteView bytes) {
  write_uvarint(out, tag);
  write_uvarint(out, bytes.size());
  append(out, bytes);
}

}  // namespace corvetail::p2p
