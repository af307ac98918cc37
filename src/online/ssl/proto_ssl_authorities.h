#pragma once

#include <cstdint>

#include "online/ssl/proto_ssl_cert.h"

// The certificate authorities a server certificate may be issued by.
struct SSLCertAuthority {
  const char* country;  // nullptr ends the table
  const char* state;
  const char* locality;
  const char* organisation;
  const char* unit;
  const char* commonName;
  const uint8_t* modulus;
  int32_t modulusLength;
  uint8_t exponent[4];  // big-endian
};

extern const SSLCertAuthority kSSLCertAuthorities[];

// The key of an authority found for an issuer.
struct SSLAuthorityKey {
  uint8_t modulus[129];
  int32_t modulusLength;
  uint8_t exponent[4];
};

// The first authority whose country, state, locality, organisation and common name equal
// the issuer's (the organisational unit is not compared). Test builds (AGFX_TEST_HOOKS) also
// search, after the built-in table, the DER authority certificates stored back to back in
// the file named by the environment variable "AGFX_TEST_SSL_AUTHORITIES".
bool SSLFindCertAuthority(const SSLNames& issuer, SSLAuthorityKey* key);
