// The certificate parser and the check against the authorities, on certificates made by
// openssl (tools/ssl3_server/make_test_certs.py); the test authorities come from the file
// named by AGFX_TEST_SSL_AUTHORITIES, honoured only in test builds.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "online/crypto/crypt_rsa.h"
#include "online/crypto/crypt_sha1.h"
#include "online/ssl/proto_ssl_authorities.h"
#include "online/ssl/proto_ssl_cert.h"
#include "support/ssl_test_support.h"

namespace {

#if defined(AGFX_TEST_HOOKS)
#define SKIP_WITHOUT_TEST_AUTHORITIES()
#else
#define SKIP_WITHOUT_TEST_AUTHORITIES() \
  GTEST_SKIP() << "the test authorities are compiled out of this build"
#endif

class SSLCertificateTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { TestCertificateFolder(); }

  static std::vector<uint8_t> Der(const std::string& name) {
    return ReadFileBytes(TestCertificateFolder() + "/" + name + ".der");
  }

  // Parses and checks; false when either refuses.
  static bool Accepts(const std::string& name, const char* host) {
    const std::vector<uint8_t> der = Der(name);
    SSLCertificate certificate;
    SSLCertificateSpan span;
    return SSLParseCertificate(der.data(), static_cast<int32_t>(der.size()), &certificate, &span) &&
           SSLCheckCertificate(certificate, span, host);
  }
};

TEST_F(SSLCertificateTest, ParsesVersionOneAndVersionThreeCertificates) {
  struct ParseCase {
    const char* name;
    int32_t signatureAlgorithm;
  };
  const ParseCase cases[] = {{"server_sha1", kSSLOidSha1WithRsa}, {"server_md5", kSSLOidMd5WithRsa}};
  for (const ParseCase& c : cases) {
    const std::vector<uint8_t> der = Der(c.name);
    ASSERT_FALSE(der.empty()) << c.name;
    SSLCertificate cert;
    SSLCertificateSpan span;
    ASSERT_TRUE(SSLParseCertificate(der.data(), static_cast<int32_t>(der.size()), &cert, &span))
        << c.name;
    EXPECT_STREQ(cert.subject.country, "US");
    EXPECT_STREQ(cert.subject.organisation, "Agfx Test Server");
    EXPECT_STREQ(cert.subject.commonName, "localhost");
    EXPECT_STREQ(cert.subject.state, "");
    EXPECT_STREQ(cert.issuer.state, "Test State");
    EXPECT_STREQ(cert.issuer.locality, "Test City");
    EXPECT_STREQ(cert.issuer.organisation, "Agfx Test Authority");
    EXPECT_STREQ(cert.issuer.unit, "Testing");
    EXPECT_STREQ(cert.issuer.commonName, "Agfx Test CA");
    EXPECT_EQ(std::strlen(cert.notBefore), 13u) << cert.notBefore;  // YYMMDDhhmmssZ
    EXPECT_EQ(cert.notAfter[12], 'Z');
    EXPECT_EQ(cert.signatureAlgorithm, c.signatureAlgorithm) << c.name;
    EXPECT_EQ(cert.keyAlgorithm, kSSLOidRsaEncryption);
    EXPECT_EQ(cert.modulusLength, 128);
    EXPECT_GE(cert.modulus[0], 0x80) << "leading zero byte dropped";
    ASSERT_EQ(cert.exponentLength, 3);
    EXPECT_EQ(cert.exponent[0], 1);
    EXPECT_EQ(cert.exponent[2], 1);
    EXPECT_EQ(cert.signatureLength, 128);
    EXPECT_EQ(span.totalLength, static_cast<int32_t>(der.size()));
    EXPECT_EQ(span.toBeSigned, der.data() + 4);
  }
}

TEST_F(SSLCertificateTest, AcceptsOnlyTheExactHostNameFromATrustedAuthority) {
  SKIP_WITHOUT_TEST_AUTHORITIES();
  struct CheckCase {
    const char* name;
    const char* host;
    bool accepted;
  };
  const CheckCase cases[] = {
      {"server_sha1", "localhost", true},
      {"server_md5", "localhost", true},
      {"server_e3", "localhost", true},            // exponent-3 authority
      {"server_e3_resigned", "localhost", true},
      {"server_odd", "localhost", true},           // 125-byte authority modulus
      {"server_other_unit", "localhost", true},    // the unit is not compared
      {"server_sha1", "LOCALHOST", false},
      {"server_sha1", "localhost2", false},
      {"server_sha1", "127.0.0.1", false},
      {"server_sha1", "", false},
      {"server_unknown", "localhost", false},
      // Its common name is cut to 31 characters; the cut text names no host.
      {"server_long_name", "localhost.xxxxxxxxxxxxxxxxxxxxx", false},
      // Genuinely signed for "loc\0lhost": read as a C text it would be "loc".
      {"server_nul_name", "loc", false},
      {"server_nul_name", "", false},
      {"server_nul_control", "locXlhost", true},
      {"server_nul_control", "loc", false},
  };
  for (const CheckCase& c : cases) {
    EXPECT_EQ(Accepts(c.name, c.host), c.accepted) << c.name << " for " << c.host;
  }
}

TEST_F(SSLCertificateTest, RefusesTheExponentThreeForgeryAndASignatureAboveTheModulus) {
  SKIP_WITHOUT_TEST_AUTHORITIES();
  // The forged signature decodes to a block whose digest is right (so a checker that stops
  // after the digest would accept it), followed by garbage instead of padding.
  const std::vector<uint8_t> der = Der("server_forged_e3");
  SSLCertificate cert;
  SSLCertificateSpan span;
  ASSERT_TRUE(SSLParseCertificate(der.data(), static_cast<int32_t>(der.size()), &cert, &span));
  SSLAuthorityKey authority;
  ASSERT_TRUE(SSLFindCertAuthority(cert.issuer, &authority));
  ASSERT_EQ(authority.exponent[3], 3);
  RsaContext rsa;
  RsaSetKey(&rsa, authority.modulus, authority.modulusLength, authority.exponent, 4);
  RsaSetBlock(&rsa, cert.signature, cert.signatureLength);
  RsaCompute(&rsa);
  const uint8_t start[] = {0x00, 0x01, 0xFF, 0x00, 0x30, 0x21};
  ASSERT_EQ(std::memcmp(rsa.block, start, sizeof(start)), 0);
  uint8_t digest[20];
  Sha1Context sha1;
  Sha1Init(&sha1);
  Sha1Update(&sha1, span.toBeSigned, span.toBeSignedLength);
  Sha1Final(&sha1, digest, 20);
  ASSERT_EQ(std::memcmp(rsa.block + 4 + 15, digest, 20), 0);
  EXPECT_FALSE(SSLCheckCertificate(cert, span, "localhost"));

  // A genuine signature plus the modulus is the same number modulo n, and still refused.
  EXPECT_FALSE(Accepts("server_e3_signature_plus_modulus", "localhost"));
}

TEST_F(SSLCertificateTest, FindsTheBuiltInAuthoritiesByAllNamesButTheUnit) {
  SSLNames issuer = {};
  std::strcpy(issuer.country, "US");
  std::strcpy(issuer.organisation, "RSA Data Security, Inc.");
  std::strcpy(issuer.unit, "any unit at all");
  SSLAuthorityKey key;
  ASSERT_TRUE(SSLFindCertAuthority(issuer, &key));
  EXPECT_EQ(key.modulusLength, 125);
  EXPECT_EQ(key.exponent[1], 1);
  EXPECT_EQ(key.exponent[3], 1);
  std::strcpy(issuer.commonName, "x");
  EXPECT_FALSE(SSLFindCertAuthority(issuer, &key));

  const SSLCertAuthority& service = kSSLCertAuthorities[0];
  SSLNames serviceIssuer = {};
  std::strcpy(serviceIssuer.country, service.country);
  std::strcpy(serviceIssuer.state, service.state);
  std::strcpy(serviceIssuer.locality, service.locality);
  std::strcpy(serviceIssuer.organisation, service.organisation);
  std::strcpy(serviceIssuer.commonName, service.commonName);
  ASSERT_TRUE(SSLFindCertAuthority(serviceIssuer, &key));
  EXPECT_EQ(key.modulusLength, 128);
  EXPECT_EQ(key.exponent[3], 3);
  EXPECT_EQ(kSSLCertAuthorities[2].country, nullptr) << "two authorities, then the end";
}

TEST_F(SSLCertificateTest, RefusesMalformedCertificatesWithoutReadingPastThem) {
  SKIP_WITHOUT_TEST_AUTHORITIES();
  // The exponent-3 authority keeps the many signature checks below cheap.
  const std::vector<uint8_t> good = Der("server_e3");
  SSLCertificate cert;
  SSLCertificateSpan span;
  ASSERT_TRUE(SSLParseCertificate(good.data(), static_cast<int32_t>(good.size()), &cert, &span));
  const size_t signedEnd = static_cast<size_t>(span.toBeSigned - good.data()) + span.toBeSignedLength;
  const size_t signatureStart = good.size() - static_cast<size_t>(cert.signatureLength);
  // Every truncation is refused (the buffer handed over is exactly the truncated length, so
  // the sanitizer sees any read beyond it).
  for (size_t length = 0; length < good.size(); ++length) {
    std::vector<uint8_t> cut(good.begin(), good.begin() + length);
    ASSERT_FALSE(SSLParseCertificate(cut.data(), static_cast<int32_t>(cut.size()), &cert, &span))
        << length;
  }
  // A change to any byte of the outer header, the signed part or the signature value is
  // refused by the parser or by the signature check; none crashes.
  for (size_t at = 0; at < good.size(); ++at) {
    std::vector<uint8_t> bad = good;
    bad[at] ^= 0xA5;
    const bool accepted =
        SSLParseCertificate(bad.data(), static_cast<int32_t>(bad.size()), &cert, &span) &&
        SSLCheckCertificate(cert, span, "localhost");
    if (at < signedEnd || at >= signatureStart) {
      EXPECT_FALSE(accepted) << "byte " << at;
    }
  }

  struct BadCase {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  const BadCase cases[] = {
      {"length of five length bytes", {0x30, 0x85, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"length past the end", {0x30, 0x82, 0x01, 0x00, 0x30, 0x00}},
      {"not a sequence", {0x31, 0x02, 0x30, 0x00}},
      {"empty sequence", {0x30, 0x00}},
  };
  for (const BadCase& c : cases) {
    EXPECT_FALSE(SSLParseCertificate(c.bytes.data(), static_cast<int32_t>(c.bytes.size()), &cert,
                                     &span))
        << c.what;
  }
}

#if !defined(AGFX_TEST_HOOKS)
TEST_F(SSLCertificateTest, ReleaseBuildsIgnoreTheTestAuthorityFile) {
  ASSERT_NE(std::getenv("AGFX_TEST_SSL_AUTHORITIES"), nullptr);
  EXPECT_FALSE(Accepts("server_sha1", "localhost"));
  EXPECT_FALSE(Accepts("server_e3", "localhost"));
}
#endif

}  // namespace
