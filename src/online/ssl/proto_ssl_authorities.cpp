/*
 * Finds the RSA public key of the authority that issued a certificate, going by the issuer's
 * names. SSLFindCertAuthority walks the built-in table up to its null row, compares names through
 * Matches and lets TakeKey copy modulus and exponent into the caller's SSLAuthorityKey. With
 * AGFX_TEST_HOOKS defined, a miss in the table goes on to certificates parsed from a file. No
 * state is kept between calls: the table is constant, and the file is read anew by each search
 * that gets that far.
 */
#include "online/ssl/proto_ssl_authorities.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Deployment data. The service's own authority (exponent 3): the operator replaces names
// and key with those of the service it deploys against.
const uint8_t kServiceAuthorityModulus[128] = {
    0xBA, 0x37, 0xBA, 0xF9, 0x59, 0xAB, 0x25, 0xF1, 0xDF, 0x5D, 0x25, 0xFF, 0x06, 0xEB, 0x5C, 0x49,
    0xD9, 0xEA, 0x79, 0x06, 0xC3, 0x64, 0xC9, 0xE4, 0x63, 0x6D, 0x3A, 0xA6, 0xBF, 0x95, 0x59, 0x6C,
    0x47, 0x50, 0xBD, 0x48, 0x28, 0x2E, 0x09, 0xF8, 0x5E, 0x7F, 0x0E, 0x16, 0xCF, 0xF7, 0x4A, 0xE5,
    0xE3, 0x4D, 0x59, 0x79, 0x86, 0xFE, 0xDC, 0xE0, 0x66, 0xA8, 0x6A, 0x87, 0xB3, 0xFA, 0x79, 0xB0,
    0xDE, 0xB5, 0x7B, 0xA4, 0x43, 0xB2, 0x0E, 0xAF, 0x68, 0x48, 0x5E, 0x42, 0xC0, 0x06, 0x76, 0x9E,
    0x57, 0x2B, 0x26, 0x7B, 0x08, 0xC3, 0xD1, 0x85, 0x0B, 0x99, 0xFC, 0x2E, 0x7C, 0xDC, 0x5E, 0x38,
    0xB8, 0x6B, 0x49, 0x80, 0xAE, 0xCE, 0xF4, 0x8B, 0x3F, 0x53, 0xBE, 0xCC, 0x09, 0x03, 0x31, 0x4C,
    0xD5, 0x3D, 0x25, 0x54, 0x5D, 0x3F, 0xC0, 0xDE, 0x6F, 0x7B, 0x14, 0x05, 0xA5, 0x15, 0xD1, 0x73,
};

// RSA Data Security's Secure Server Certification Authority (1000 bits, exponent 65537).
const uint8_t kRsaSecureServerModulus[125] = {
    0x92, 0xCE, 0x7A, 0xC1, 0xAE, 0x83, 0x3E, 0x5A, 0xAA, 0x89, 0x83, 0x57, 0xAC, 0x25, 0x01,
    0x76, 0x0C, 0xAD, 0xAE, 0x8E, 0x2C, 0x37, 0xCE, 0xEB, 0x35, 0x78, 0x64, 0x54, 0x03, 0xE5,
    0x84, 0x40, 0x51, 0xC9, 0xBF, 0x8F, 0x08, 0xE2, 0x8A, 0x82, 0x08, 0xD2, 0x16, 0x86, 0x37,
    0x55, 0xE9, 0xB1, 0x21, 0x02, 0xAD, 0x76, 0x68, 0x81, 0x9A, 0x05, 0xA2, 0x4B, 0xC9, 0x4B,
    0x25, 0x66, 0x22, 0x56, 0x6C, 0x88, 0x07, 0x8F, 0xF7, 0x81, 0x59, 0x6D, 0x84, 0x07, 0x65,
    0x70, 0x13, 0x71, 0x76, 0x3E, 0x9B, 0x77, 0x4C, 0xE3, 0x50, 0x89, 0x56, 0x98, 0x48, 0xB9,
    0x1D, 0xA7, 0x29, 0x1A, 0x13, 0x2E, 0x4A, 0x11, 0x59, 0x9C, 0x1E, 0x15, 0xD5, 0x49, 0x54,
    0x2C, 0x73, 0x3A, 0x69, 0x82, 0xB1, 0x97, 0x39, 0x9C, 0x6D, 0x70, 0x67, 0x48, 0xE5, 0xDD,
    0x2D, 0xD6, 0xC8, 0x1E, 0x7B,
};

bool Same(const char* authority, const char* issuer) { return std::strcmp(authority, issuer) == 0; }

// The parser cuts issuer texts to 31 characters, so a longer table name could never be equal here.
// The unit may be longer because it takes no part: "Secure Server Certification Authority" has 37.
// Case and spacing count.
bool Matches(const SSLCertAuthority& a, const SSLNames& issuer) {
  return Same(a.country, issuer.country) && Same(a.state, issuer.state) &&
         Same(a.locality, issuer.locality) && Same(a.organisation, issuer.organisation) &&
         Same(a.commonName, issuer.commonName);
}

// The modulus must fit the 129 bytes of key->modulus; the built-in ones have 128 and 125. Bytes
// past modulusLength stay as they were, so readers must go by the length.
void TakeKey(const SSLCertAuthority& a, SSLAuthorityKey* key) {
  std::memcpy(key->modulus, a.modulus, a.modulusLength);
  key->modulusLength = a.modulusLength;
  std::memcpy(key->exponent, a.exponent, sizeof(key->exponent));
}

#if defined(AGFX_TEST_HOOKS)
// Test builds only: authorities given as DER certificates, stored back to back in a file.
bool FindTestAuthority(const SSLNames& issuer, SSLAuthorityKey* key) {
  const char* path = std::getenv("AGFX_TEST_SSL_AUTHORITIES");
  if (path == nullptr || *path == '\0') {
    return false;
  }
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) {
    return false;
  }
  // The whole file is gathered first because nothing separates the certificates: where one ends is
  // known only once it has been parsed.
  std::vector<uint8_t> bytes;
  uint8_t chunk[4096];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof(chunk), file)) > 0) {
    bytes.insert(bytes.end(), chunk, chunk + got);
  }
  std::fclose(file);

  size_t at = 0;
  SSLCertificate certificate;
  SSLCertificateSpan span;
  // With certificates of 600 and 700 bytes, the second parse starts at 600 and the loop ends at
  // 1300. Bytes that do not parse end the search, so entries behind them are not reached.
  while (at < bytes.size() &&
         SSLParseCertificate(bytes.data() + at, static_cast<int32_t>(bytes.size() - at),
                             &certificate, &span)) {
    at += span.totalLength;
    const SSLNames& n = certificate.subject;
    // Borrows pointers into `certificate`, which the next parse overwrites, so it must not outlive
    // this pass.
    const SSLCertAuthority authority = {n.country,  n.state,      n.locality,
                                        n.organisation, n.unit,   n.commonName,
                                        certificate.modulus, certificate.modulusLength, {}};
    if (certificate.keyAlgorithm == kSSLOidRsaEncryption && Matches(authority, issuer)) {
      TakeKey(authority, key);
      std::memset(key->exponent, 0, sizeof(key->exponent));
      // Right-aligns the exponent in its four big-endian bytes: 01 00 01 has e = 3, is copied to
      // offset 1 and gives 00 01 00 01.
      const int32_t e = certificate.exponentLength;
      const int32_t counted = e < 4 ? e : 4;
      std::memcpy(key->exponent + 4 - counted, certificate.exponent + e - counted, counted);
      return true;
    }
  }
  return false;
}
#endif

}  // namespace

// New rows go before the null row, whose country ends the search.
const SSLCertAuthority kSSLCertAuthorities[] = {
    {"US", "California", "San Francisco", "Tamber Nation", "Online Services",
     "Tamber Nation Authority", kServiceAuthorityModulus, sizeof(kServiceAuthorityModulus),
     {0, 0, 0, 3}},
    {"US", "", "", "RSA Data Security, Inc.", "Secure Server Certification Authority", "",
     kRsaSecureServerModulus, sizeof(kRsaSecureServerModulus), {0, 1, 0, 1}},
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, {0, 0, 0, 0}},
};

bool SSLFindCertAuthority(const SSLNames& issuer, SSLAuthorityKey* key) {
  for (const SSLCertAuthority* a = kSSLCertAuthorities; a->country != nullptr; ++a) {
    if (Matches(*a, issuer)) {
      TakeKey(*a, key);
      return true;
    }
  }
#if defined(AGFX_TEST_HOOKS)
  return FindTestAuthority(issuer, key);
#else
  return false;
#endif
}
