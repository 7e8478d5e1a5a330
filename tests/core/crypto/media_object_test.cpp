/*
 * Holds convergent media encryption to outside implementations, then to its own rules. The SHA-256
 * digest of the plaintext goes through HKDF to give 44 bytes, a 32-byte key followed by a 12-byte
 * nonce, which travel as 88 hex digits. The sealed object is the ciphertext with a 16-byte tag
 * behind it, and its CID is the digest of both together. Whole opening checks the tag; range
 * opening decrypts in place at an offset and has no tag to check. The first test needs the openssl
 * command on the machine.
 */
#include "core/crypto/media_object.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "tests/core/crypto/crypto_test_support.hpp"
#include "tests/core/platform/temp_folder.hpp"

namespace corvetail::core {
namespace {

using testing::command_output;
using testing::hex_digits_of;
using testing::unhex;

// Byte i is i * 7 + 3 modulo 256: 3, 10, 17, and 6 at index 37, where 262 wraps. Neighbouring
// bytes differ, so a shifted offset shows, and equal sizes give equal plaintexts, which the
// convergence tests rely on.
Bytes sample_plaintext(std::size_t size) {
  Bytes out(size);
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return out;
}

// The stream is a temporary, so it is flushed and closed when the statement ends and the openssl
// command run afterwards reads the complete file.
void write_file(const std::filesystem::path& path, ByteView bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Independent derivation: digest and key material by the openssl command, the AEAD by
// libsodium directly, the CID by the openssl command again.
TEST(MediaObject, CidAndKeyMatchTheOpensslCommand) {
  corvetail::testing::TempFolder folder;
  const Bytes plaintext = sample_plaintext(1000);
  write_file(folder.path() / "plain", plaintext);
  // With -r the digest is printed ahead of the file name; the first 64 characters are the digest,
  // and the path must not add hex digits of its own.
  const std::string digest =
      hex_digits_of(command_output("openssl dgst -sha256 -r " + (folder.path() / "plain").string()).substr(0, 64));
  const std::string material_hex = hex_digits_of(command_output(
      "openssl kdf -keylen 44 -kdfopt digest:SHA256 -kdfopt salt:crvt3-convergent-v1 -kdfopt hexkey:" + digest +
      " -kdfopt info:media-object HKDF"));
  // 44 bytes make 88 digits. A failed openssl run stops here, before the key and the nonce at
  // offset 32 are read from a buffer that is too short.
  ASSERT_EQ(material_hex.size(), 88u);
  const Bytes material = unhex(material_hex);

  Bytes reference(plaintext.size() + 16);
  unsigned long long length = 0;
  const std::string_view ad = "kqpa1-ytyr-a4";
  ASSERT_EQ(crypto_aead_chacha20poly1305_ietf_encrypt(reference.data(), &length, plaintext.data(), plaintext.size(),
                                                      as_bytes(ad).data(), ad.size(), nullptr, material.data() + 32,
                                                      material.data()),
            0);
  write_file(folder.path() / "sealed", reference);
  const std::string cid =
      hex_digits_of(command_output("openssl dgst -sha256 -r " + (folder.path() / "sealed").string()).substr(0, 64));

  const SealedMedia sealed = encrypt_convergent(plaintext);
  EXPECT_EQ(hex_encode(sealed.plain_digest), digest);
  EXPECT_EQ(sealed.key_hex, material_hex);
  EXPECT_EQ(sealed.sealed, reference);
  EXPECT_EQ(media_cid(sealed.sealed), cid);
}

// The sealer fed in pieces of every size around the 64-byte ChaCha20 block (and in place or
// into a second buffer) against libsodium's one-shot AEAD under the same key: any slip in the
// keystream's continuation or in Poly1305's padding across updates shows as other bytes.
TEST(MediaObject, SealingInPiecesGivesTheOneShotAeadBytes) {
  const std::string_view ad = "kqpa1-ytyr-a4";
  // The sizes sit on both sides of Poly1305's 16-byte block and ChaCha20's 64-byte block, with
  // empty input and longer runs added.
  for (std::size_t size : {0u, 1u, 15u, 16u, 17u, 63u, 64u, 65u, 127u, 128u, 129u, 1000u, 4095u, 4096u, 4097u, 65537u}) {
    const Bytes plaintext = sample_plaintext(size);
    const Sha256Digest digest = sha256(plaintext);
    // This sealer is used just for its key text. The rounds below construct a new one each,
    // because a sealer carries its keystream position and tag state from one update to the next.
    const std::string key_hex = ConvergentSealer(digest).key_hex();
    const Bytes material = unhex(key_hex);
    Bytes reference(size + kMediaTagSize);
    unsigned long long length = 0;
    ASSERT_EQ(crypto_aead_chacha20poly1305_ietf_encrypt(reference.data(), &length, plaintext.data(), size,
                                                        as_bytes(ad).data(), ad.size(), nullptr, material.data() + 32,
                                                        material.data()),
              0);
    EXPECT_EQ(encrypt_convergent(plaintext).sealed, reference) << size;
    for (std::size_t piece : {1u, 7u, 16u, 63u, 64u, 65u, 100u, 4096u}) {
      for (bool in_place : {true, false}) {
        ConvergentSealer sealer(digest);
        // Starts as the plaintext plus room for the tag. In place, update reads and overwrites
        // this buffer; otherwise it reads from source and the copy here is simply overwritten.
        Bytes sealed = plaintext;
        sealed.resize(size + kMediaTagSize);
        Bytes source = plaintext;
        // The last piece may be shorter: size 65 in pieces of 64 gives updates of 64 and 1. For
        // size 0 no update runs, and the tag must still match the reference.
        for (std::size_t at = 0; at < size; at += piece) {
          const std::size_t n = std::min(piece, size - at);
          sealer.update(ByteView(in_place ? sealed : source).subspan(at, n), sealed.data() + at);
        }
        const auto tag = sealer.finish();
        std::copy(tag.begin(), tag.end(), sealed.begin() + static_cast<std::ptrdiff_t>(size));
        EXPECT_EQ(sealed, reference) << size << " in pieces of " << piece << (in_place ? " in place" : "");
      }
    }
  }
}

TEST(MediaObject, SealingIsConvergentAndOpens) {
  for (std::size_t size : {0u, 1u, 64u, 1000u}) {
    const Bytes plaintext = sample_plaintext(size);
    const SealedMedia first = encrypt_convergent(plaintext);
    const SealedMedia second = encrypt_convergent(plaintext);
    EXPECT_EQ(first.sealed.size(), size + 16);
    EXPECT_EQ(first.sealed, second.sealed);
    EXPECT_EQ(first.key_hex, second.key_hex);
    EXPECT_EQ(media_cid(first.sealed), media_cid(second.sealed));
    EXPECT_EQ(decrypt_convergent(first.sealed, first.key_hex), plaintext);
  }
  // An empty plaintext is valid input; its digest is SHA-256 of no bytes.
  EXPECT_EQ(hex_encode(encrypt_convergent({}).plain_digest),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(MediaObject, KeyTextForms) {
  const SealedMedia sealed = encrypt_convergent(sample_plaintext(100));
  std::string upper = sealed.key_hex;
  // The parameter is unsigned char because std::toupper is undefined for negative values other
  // than EOF.
  std::ranges::transform(upper, upper.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  struct Case {
    std::string text;
    bool opens;
  };
  // Letter case and blanks around the key are ignored, but exactly 88 hex digits must remain. 86
  // and 90 digits are whole bytes of the wrong count and 87 is odd. The variants with "g" or an
  // inner blank keep the length at 88, so a length check alone would let them through.
  const Case cases[] = {
      {upper, true},
      {"  " + sealed.key_hex + "\n", true},
      {"\u3000" + sealed.key_hex + "\u00A0", true},  // Unicode blanks
      {sealed.key_hex.substr(0, 86), false},
      {sealed.key_hex + "00", false},
      {sealed.key_hex.substr(0, 87), false},
      {sealed.key_hex.substr(0, 87) + "g", false},
      {sealed.key_hex.substr(0, 40) + " " + sealed.key_hex.substr(41), false},
      {"", false},
  };
  for (const Case& c : cases) {
    auto opened = decrypt_convergent(sealed.sealed, c.text);
    if (c.opens) {
      EXPECT_TRUE(opened) << c.text;
    } else {
      EXPECT_EQ(opened, tl::unexpected(MediaOpenError::MalformedKey)) << c.text;
      EXPECT_FALSE(parse_media_key(c.text)) << c.text;
    }
  }
}

TEST(MediaObject, AnyFlippedBitFailsWholeOpeningButChangesOneRangeByte) {
  const Bytes plaintext = sample_plaintext(200);
  const SealedMedia sealed = encrypt_convergent(plaintext);
  // Offsets 0 to 199 are ciphertext; 200 and 215 are the first and last bytes of the tag.
  for (std::size_t at : {std::size_t{0}, std::size_t{63}, std::size_t{150}, std::size_t{199}, std::size_t{200},
                         std::size_t{215}}) {
    Bytes tampered = sealed.sealed;
    tampered[at] ^= 0x10;
    EXPECT_EQ(decrypt_convergent(tampered, sealed.key_hex), tl::unexpected(MediaOpenError::AeadFailed)) << at;
    // A flipped tag bit has no plaintext byte to compare with, so those offsets end with the
    // failed whole opening.
    if (at >= plaintext.size()) continue;
    // Decrypts tampered in place, so the loop below compares plaintext with plaintext. ChaCha20
    // XORs a keystream, hence damage stays in the byte it hit and a range caller gets no error for
    // it.
    ASSERT_TRUE(decrypt_media_range(std::span(tampered).first(plaintext.size()), sealed.key_hex, 0));
    std::size_t changed = 0;
    for (std::size_t i = 0; i < plaintext.size(); ++i) changed += tampered[i] != plaintext[i];
    EXPECT_EQ(changed, 1u) << at;
  }
  // 15 bytes cannot hold the 16-byte tag, so the error names the length instead of a failed check.
  EXPECT_EQ(decrypt_convergent(Bytes(15, 0), sealed.key_hex), tl::unexpected(MediaOpenError::CiphertextTooShort));
}

TEST(MediaObject, RangeDecryption) {
  const Bytes plaintext = sample_plaintext(300);
  const SealedMedia sealed = encrypt_convergent(plaintext);
  struct Case {
    std::size_t offset;
    std::size_t length;
  };
  // Counter 0 of the AEAD goes to the Poly1305 key and data starts at counter 1. Offset 100
  // therefore falls in block 100 / 64 + 1 = 2, with 100 % 64 = 36 bytes to skip.
  const Case cases[] = {
      {0, 300},  // the whole plaintext
      {0, 10},   // start
      {63, 2},   // across the first block boundary
      {64, 64},  // exactly one block
      {100, 36}, // inside a block (block counter 2, 36 bytes skipped)
      {128, 1},
      {10, 250}, // across several blocks
      {299, 1},  // last plaintext byte
      {150, 0},  // empty
  };
  for (const Case& c : cases) {
    Bytes range(sealed.sealed.begin() + c.offset, sealed.sealed.begin() + c.offset + c.length);
    ASSERT_TRUE(decrypt_media_range(range, sealed.key_hex, c.offset));
    EXPECT_EQ(range, Bytes(plaintext.begin() + c.offset, plaintext.begin() + c.offset + c.length))
        << c.offset << "+" << c.length;
  }
}

TEST(MediaObject, RangeOverTheTagAndRefusals) {
  const Bytes plaintext = sample_plaintext(100);
  const SealedMedia sealed = encrypt_convergent(plaintext);
  // The tag positions come out as keystream noise, not as the tag nor as plaintext.
  Bytes tail(sealed.sealed.begin() + 90, sealed.sealed.end());
  // 26 bytes: the last 10 of ciphertext and the 16 of the tag. The tag was never XORed with the
  // keystream, so "decrypting" it gives neither tag nor plaintext.
  ASSERT_TRUE(decrypt_media_range(tail, sealed.key_hex, 90));
  EXPECT_EQ(Bytes(tail.begin(), tail.begin() + 10), Bytes(plaintext.begin() + 90, plaintext.end()));
  EXPECT_NE(Bytes(tail.begin() + 10, tail.end()), Bytes(sealed.sealed.begin() + 100, sealed.sealed.end()));

  Bytes untouched(sealed.sealed.begin(), sealed.sealed.begin() + 20);
  const Bytes before = untouched;
  // A refused call must leave the buffer as it was, since decryption happens in place and the
  // caller may have no other copy.
  EXPECT_EQ(decrypt_media_range(untouched, "zz", 0), tl::unexpected(MediaRangeError::BadKey));
  EXPECT_EQ(untouched, before);
  // Past the end the 32-bit block counter can reach.
  const std::uint64_t reach = std::uint64_t{1} << 38;
  // 2^32 blocks of 64 bytes make 2^38, and block 0 is not for data, so data ends at 2^38 - 64.
  // Twenty bytes starting 19 before that end overrun it by one; starting 20 before, they fit
  // exactly.
  EXPECT_EQ(decrypt_media_range(untouched, sealed.key_hex, reach - 64 - 19),
            tl::unexpected(MediaRangeError::PastCounter));
  EXPECT_TRUE(decrypt_media_range(untouched, sealed.key_hex, reach - 64 - 20));
  // Offset plus length would wrap round to 19 in 64 bits and look like a small range; the refusal
  // must hold all the same.
  EXPECT_EQ(decrypt_media_range(untouched, sealed.key_hex, ~std::uint64_t{0}),
            tl::unexpected(MediaRangeError::PastCounter));
}

}  // namespace
}  // namespace corvetail::core
