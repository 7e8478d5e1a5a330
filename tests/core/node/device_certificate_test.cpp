#include "core/node/device_certificate.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "p2p/util/base64url.hpp"

namespace corvetail::core {
namespace {

constexpr std::uint64_t kCertificateNow = 1'700'000'000;

struct Keys {
  p2p::Keypair account = p2p::Keypair::generate_ed25519();
  p2p::Keypair device = p2p::Keypair::generate_ed25519();
};

TEST(DeviceCertificate, SignedCertificateHasItsLayoutAndChecks) {
  Keys keys;
  auto cert = sign_device_certificate(keys.account, keys.device, kCertificateNow, 100);
  ASSERT_TRUE(cert);
  EXPECT_EQ((*cert)[0], 1);
  EXPECT_EQ((*cert)[1], 0);
  EXPECT_TRUE(std::equal(cert->begin() + 2, cert->begin() + 34, keys.account.public_key().ed25519_bytes().begin()));
  EXPECT_TRUE(std::equal(cert->begin() + 34, cert->begin() + 66, keys.device.public_key().ed25519_bytes().begin()));
  EXPECT_EQ(certificate_not_after(*cert), kCertificateNow + 100);
  EXPECT_TRUE(check_device_certificate(*cert, kCertificateNow));
  EXPECT_EQ(certificate_account(*cert), p2p::PeerId::from_public_key(keys.account.public_key()));
  EXPECT_EQ(certificate_device(*cert), p2p::PeerId::from_public_key(keys.device.public_key()));
}

TEST(DeviceCertificate, IssuingRefusals) {
  Keys keys;
  EXPECT_EQ(sign_device_certificate(keys.account, keys.account, kCertificateNow, 100).error(), DeviceCertError::SameKeys);
  EXPECT_EQ(sign_device_certificate(keys.account, keys.device, kCertificateNow, 0).error(), DeviceCertError::BadLifetime);
  EXPECT_EQ(sign_device_certificate(keys.account, keys.device, kCertificateNow, 2'678'401).error(),
            DeviceCertError::BadLifetime);
  EXPECT_EQ(sign_device_certificate(keys.account, keys.device, UINT64_MAX - 5, 6).error(),
            DeviceCertError::BadLifetime);
  EXPECT_TRUE(sign_device_certificate(keys.account, keys.device, kCertificateNow, 2'678'400));

  auto issued = issue_device_certificate(keys.account, keys.account, kCertificateNow);
  ASSERT_FALSE(issued);
  EXPECT_EQ(issued.error().message,
            "no se pudo emitir el certificado de dispositivo: la clave de la cuenta y la del dispositivo son la misma");
  auto good = issue_device_certificate(keys.account, keys.device, kCertificateNow);
  ASSERT_TRUE(good);
  EXPECT_EQ(certificate_not_after(*good), kCertificateNow + 2'592'000);
}

TEST(DeviceCertificate, ValidityWindowToleratesTenMinutes) {
  Keys keys;
  auto cert = *sign_device_certificate(keys.account, keys.device, kCertificateNow, 1000);
  auto not_after = kCertificateNow + 1000;
  EXPECT_TRUE(check_device_certificate(cert, not_after + 599));
  EXPECT_TRUE(check_device_certificate(cert, not_after + 600));
  EXPECT_EQ(check_device_certificate(cert, not_after + 601).error(), DeviceCertError::Expired);
  EXPECT_TRUE(check_device_certificate(cert, kCertificateNow - 600));
  EXPECT_EQ(check_device_certificate(cert, kCertificateNow - 601).error(), DeviceCertError::NotYetValid);
}

TEST(DeviceCertificate, CheckRefusalsInOrder) {
  Keys keys;
  auto cert = *sign_device_certificate(keys.account, keys.device, kCertificateNow, 1000);
  struct Case {
    const char* name;
    std::function<void(DeviceCertificate&)> damage;
    DeviceCertError error;
  };
  const Case cases[] = {
      {"version", [](DeviceCertificate& c) { c[0] = 2; }, DeviceCertError::UnknownVersion},
      {"flags", [](DeviceCertificate& c) { c[1] = 1; }, DeviceCertError::UnknownVersion},
      // y = 2 is not on the curve
      {"account key",
       [](DeviceCertificate& c) {
         std::fill(c.begin() + 2, c.begin() + 34, 0);
         c[2] = 2;
       },
       DeviceCertError::NotEd25519},
      {"same keys", [](DeviceCertificate& c) { std::copy(c.begin() + 2, c.begin() + 34, c.begin() + 34); },
       DeviceCertError::SameKeys},
      {"lifetime too long", [](DeviceCertificate& c) { c[74] ^= 0x01; }, DeviceCertError::BadLifetime},
      {"not after before not before", [](DeviceCertificate& c) { std::copy(c.begin() + 66, c.begin() + 74, c.begin() + 74); },
       DeviceCertError::BadLifetime},
      {"account signature", [](DeviceCertificate& c) { c[90] ^= 1; }, DeviceCertError::BadSignature},
      {"device signature", [](DeviceCertificate& c) { c[200] ^= 1; }, DeviceCertError::BadSignature},
      {"covered field", [](DeviceCertificate& c) { c[81] ^= 1; }, DeviceCertError::BadSignature},
  };
  for (const auto& c : cases) {
    auto damaged = cert;
    c.damage(damaged);
    auto checked = check_device_certificate(damaged, kCertificateNow);
    ASSERT_FALSE(checked) << c.name;
    EXPECT_EQ(checked.error(), c.error) << c.name;
  }
  auto long_lived = *sign_device_certificate(keys.account, keys.device, kCertificateNow, 2'678'400);
  EXPECT_TRUE(check_device_certificate(long_lived, kCertificateNow));
}

TEST(DeviceCertificate, AgentTextCarriesTheFirstDcPart) {
  Keys keys;
  auto cert = *sign_device_certificate(keys.account, keys.device, kCertificateNow, 1000);
  auto text = device_certificate_text("corvetail-desktop/0123456789", cert);
  EXPECT_EQ(text.size(), std::string("corvetail-desktop/0123456789|dc=").size() + 280);
  EXPECT_EQ(parse_device_certificate(text), cert);

  auto encoded = base64url_encode(cert);
  EXPECT_FALSE(parse_device_certificate("agent|dc=" + encoded.substr(0, 279) + "|dc=" + encoded));
  EXPECT_FALSE(parse_device_certificate("agent|dc=|dc=" + encoded));
  EXPECT_FALSE(parse_device_certificate("agent"));
  EXPECT_EQ(parse_device_certificate("dc=" + encoded), cert);
}

}  // namespace
}  // namespace corvetail::core
