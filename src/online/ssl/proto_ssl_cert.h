#pragma once

#include <cstdint>

// The server certificate of an SSL connection: the fields the client reads from its DER
// encoding, and the check against the trusted certificate authorities.

constexpr int kSSLNameSize = 32;  // at most 31 characters and a NUL

// Identifiers read from certificates (0: not in the table).
enum SSLObjectId : int32_t {
  kSSLOidNone = 0,
  kSSLOidCountry = 1,
  kSSLOidState = 2,
  kSSLOidLocality = 3,
  kSSLOidOrganisation = 4,
  kSSLOidUnit = 5,
  kSSLOidCommonName = 6,
  kSSLOidRsaEncryption = 7,
  kSSLOidMd5WithRsa = 8,
  kSSLOidSha1WithRsa = 9,
};

struct SSLNames {
  char country[kSSLNameSize];
  char state[kSSLNameSize];
  char locality[kSSLNameSize];
  char organisation[kSSLNameSize];
  char unit[kSSLNameSize];
  char commonName[kSSLNameSize];
  // The common name was longer than the field and has been cut: it names no host.
  bool commonNameCut;
  // The common name's bytes as copied, and whether they hold a NUL: a name such as
  // "host\0.example" must not pass for "host" wherever it is read as a C text.
  int32_t commonNameLength;
  bool commonNameHoldsNul;
};

struct SSLCertificate {
  SSLNames issuer;
  SSLNames subject;
  char notBefore[kSSLNameSize];
  char notAfter[kSSLNameSize];
  uint8_t serial[32];
  int32_t serialLength;
  int32_t signatureAlgorithm;
  uint8_t signature[128];
  int32_t signatureLength;
  int32_t keyAlgorithm;
  uint8_t keyBits[255];
  int32_t keyBitsLength;
  uint8_t modulus[129];
  int32_t modulusLength;
  uint8_t exponent[129];
  int32_t exponentLength;
};

// Where the signed part lies inside the parsed bytes, and how long the whole certificate is.
struct SSLCertificateSpan {
  const uint8_t* toBeSigned;
  int32_t toBeSignedLength;
  int32_t totalLength;
};

// Parses one DER certificate of at most `length` bytes. False when an element is missing,
// has the wrong tag, reaches past the end or is out of bounds.
bool SSLParseCertificate(const uint8_t* der, int32_t length, SSLCertificate* certificate,
                         SSLCertificateSpan* span);

// The subject's common name must be exactly `hostName`, the issuer a trusted authority whose
// key verifies the signature over the signed part.
bool SSLCheckCertificate(const SSLCertificate& certificate, const SSLCertificateSpan& span,
                         const char* hostName);
