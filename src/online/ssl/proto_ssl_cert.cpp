/*
 * Reads an X.509 certificate from DER and decides whether it names a given host and was signed by
 * a known authority. SSLParseCertificate fills an SSLCertificate through DerReader, which keeps
 * each element inside its bounds, and reports in SSLCertificateSpan where the signed bytes lie in
 * the caller's buffer. SSLCheckCertificate takes both results and hashes those bytes, so the
 * buffer must stay alive and unchanged between the two calls. It compares the host name, looks up
 * the issuer's key, builds the block a right signature must yield and compares it with the RSA
 * result.
 */
#include "online/ssl/proto_ssl_cert.h"

#include <cstddef>
#include <cstring>
#include <initializer_list>

#include "online/crypto/crypt_compare.h"
#include "online/crypto/crypt_md5.h"
#include "online/crypto/crypt_rsa.h"
#include "online/crypto/crypt_sha1.h"
#include "online/ssl/proto_ssl_authorities.h"

namespace {

constexpr uint8_t kTagInteger = 0x02;
constexpr uint8_t kTagBitString = 0x03;
constexpr uint8_t kTagOid = 0x06;
constexpr uint8_t kTagPrintableString = 0x13;
constexpr uint8_t kTagT61String = 0x14;
constexpr uint8_t kTagUtcTime = 0x17;
constexpr uint8_t kTagSequence = 0x30;
constexpr uint8_t kTagSet = 0x31;

// Shortest modulus that still carries a 48-byte pre-master secret in a PKCS #1 block.
constexpr size_t kMinModulusLength = 59;

struct ObjectIdRow {
  SSLObjectId id;
  uint8_t length;
  uint8_t bytes[9];
};

const ObjectIdRow kObjectIds[] = {
    {kSSLOidCountry, 3, {0x55, 0x04, 0x06}},
    {kSSLOidState, 3, {0x55, 0x04, 0x08}},
    {kSSLOidLocality, 3, {0x55, 0x04, 0x07}},
    {kSSLOidOrganisation, 3, {0x55, 0x04, 0x0A}},
    {kSSLOidUnit, 3, {0x55, 0x04, 0x0B}},
    {kSSLOidCommonName, 3, {0x55, 0x04, 0x03}},
    {kSSLOidRsaEncryption, 9, {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01}},
    {kSSLOidMd5WithRsa, 9, {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x04}},
    {kSSLOidSha1WithRsa, 9, {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x05}},
};

// An unknown identifier gives kSSLOidNone, which ParseName uses to pass over attributes it does
// not store and the signature algorithm checks treat as a failure.
SSLObjectId LookUpObjectId(const uint8_t* bytes, size_t length) {
  for (const ObjectIdRow& row : kObjectIds) {
    if (length >= row.length && std::memcmp(bytes, row.bytes, row.length) == 0) {
      return row.id;
    }
  }
  return kSSLOidNone;
}

// A view into the parsed bytes, not a copy; it is valid as long as they are.
struct Element {
  uint8_t tag;
  const uint8_t* header;  // the tag byte
  const uint8_t* content;
  size_t length;
  const uint8_t* end() const { return content + length; }
};

// Reads consecutive DER elements between two bounds; no element may reach past `end`.
class DerReader {
 public:
  DerReader(const uint8_t* begin, const uint8_t* end) : at_(begin), end_(end) {}
  explicit DerReader(const Element& e) : at_(e.content), end_(e.end()) {}

  bool AtEnd() const { return at_ >= end_; }

  // Moves on only when the whole element fits; after a failure the position is unchanged, though
  // `e` may be partly written. A first length byte below 0x80 is the length itself, otherwise its
  // low seven bits count the length bytes that follow: 30 82 01 0A has two, giving 0x010A = 266
  // content bytes.
  bool Next(Element* e) {
    if (end_ - at_ < 2) {
      return false;
    }
    e->header = at_;
    e->tag = at_[0];
    const uint8_t first = at_[1];
    const uint8_t* p = at_ + 2;
    size_t length = first;
    if (first & 0x80) {
      const int count = first & 0x7F;
      if (end_ - p < count) {
        return false;
      }
      length = 0;
      for (int n = 0; n < count; ++n) {
        length = length << 8 | p[n];
        // Testing after each byte stops a long length field before the shift could overflow and
        // wrap to a small, plausible value.
        if (length > static_cast<size_t>(end_ - p)) {
          return false;
        }
      }
      p += count;
    }
    // Needed again after the loop, because `p` has since moved past the length bytes and fewer
    // bytes remain.
    if (length > static_cast<size_t>(end_ - p)) {
      return false;
    }
    e->content = p;
    e->length = length;
    at_ = p + length;
    return true;
  }

  // An element with the wrong tag has already been consumed when this returns false, so an
  // optional element has to be looked at with Peek instead.
  bool Expect(uint8_t tag, Element* e) { return Next(e) && e->tag == tag; }

  bool Peek(Element* e) const {
    DerReader copy = *this;
    return copy.Next(e);
  }

 private:
  const uint8_t* at_;
  const uint8_t* end_;
};

// Copies at most 31 characters and a NUL; true when the text had to be cut.
bool CopyText(char* field, const Element& e) {
  // Keeps one byte for the NUL: 31 bytes fit whole, 32 are cut to 31. NULs inside the text are
  // copied like other bytes, which is why ParseName records them for the common name.
  const size_t n = e.length < kSSLNameSize - 1 ? e.length : kSSLNameSize - 1;
  std::memcpy(field, e.content, n);
  field[n] = '\0';
  return e.length > n;
}

// Null for identifiers that are not name attributes, including kSSLOidNone; ParseName then skips
// the string.
char* NameField(SSLNames* names, int id) {
  switch (id) {
    case kSSLOidCountry: return names->country;
    case kSSLOidState: return names->state;
    case kSSLOidLocality: return names->locality;
    case kSSLOidOrganisation: return names->organisation;
    case kSSLOidUnit: return names->unit;
    case kSSLOidCommonName: return names->commonName;
    default: return nullptr;
  }
}

// Walks the name's elements flat: SETs and SEQUENCEs are entered, an OID names the current
// attribute, and the next PrintableString or T61String fills that attribute.
bool ParseName(const Element& name, SSLNames* names) {
  const uint8_t* at = name.content;
  int current = kSSLOidNone;
  while (at < name.end()) {
    DerReader reader(at, name.end());
    Element e;
    if (!reader.Next(&e)) {
      return false;
    }
    if (e.tag == kTagSet || e.tag == kTagSequence) {
      // Continues inside the element rather than after it. Each step passes at least the two
      // header bytes, so the walk ends even when the element is empty.
      at = e.content;
      continue;
    }
    at = e.end();
    if (e.tag == kTagOid) {
      current = LookUpObjectId(e.content, e.length);
    } else if ((e.tag == kTagPrintableString || e.tag == kTagT61String) && NameField(names, current)) {
      const bool cut = CopyText(NameField(names, current), e);
      if (current == kSSLOidCommonName) {
        names->commonNameCut = cut;
        // Taken from the element, not with strlen, so that a NUL in the name cannot shorten it. If
        // the attribute occurs twice, the later one replaces the text and all three of these
        // values together.
        names->commonNameLength = static_cast<int32_t>(cut ? kSSLNameSize - 1 : e.length);
        names->commonNameHoldsNul = std::memchr(e.content, 0, e.length) != nullptr;
      }
      // A further string without its own OID must not overwrite the field just filled.
      current = kSSLOidNone;
    }
  }
  return true;
}

// Copies an INTEGER of `minLength` to `maxLength` bytes without its leading zero byte.
bool CopyInteger(const Element& e, size_t minLength, size_t maxLength, uint8_t* out,
                 int32_t* outLength) {
  if (e.tag != kTagInteger || e.length < minLength || e.length > maxLength) {
    return false;
  }
  // DER puts a zero before a positive number whose top bit is set, so a 1024-bit modulus arrives
  // as 129 bytes and is stored as 128. The limits passed in therefore count that zero.
  const uint8_t* p = e.content;
  size_t n = e.length;
  if (p[0] == 0) {
    ++p;
    --n;
  }
  std::memcpy(out, p, n);
  *outLength = static_cast<int32_t>(n);
  return true;
}

// Copies a BIT STRING of `minLength` to `maxLength` bytes without its unused-bits byte.
bool CopyBitString(const Element& e, size_t minLength, size_t maxLength, uint8_t* out,
                   int32_t* outLength) {
  if (e.tag != kTagBitString || e.length < minLength || e.length > maxLength) {
    return false;
  }
  // The minimum length of 1 used by the callers guarantees that the unused-bits byte exists; a
  // string holding nothing else gives length 0.
  std::memcpy(out, e.content + 1, e.length - 1);
  *outLength = static_cast<int32_t>(e.length - 1);
  return true;
}

// SEQUENCE { OID, ... }: the identifier's table id.
bool ReadAlgorithm(DerReader* reader, int32_t* id) {
  Element sequence;
  Element oid;
  if (!reader->Expect(kTagSequence, &sequence)) {
    return false;
  }
  DerReader inner(sequence);
  if (!inner.Expect(kTagOid, &oid)) {
    return false;
  }
  *id = LookUpObjectId(oid.content, oid.length);
  return true;
}

// The key bits are themselves DER, a SEQUENCE of modulus and exponent, so they are read with a
// second reader over the copy in keyBits.
bool ParseRsaKey(SSLCertificate* c) {
  DerReader bits(c->keyBits, c->keyBits + c->keyBitsLength);
  Element sequence;
  Element modulus;
  Element exponent;
  if (!bits.Expect(kTagSequence, &sequence)) {
    return false;
  }
  DerReader key(sequence);
  // The lower bound on the modulus is tested after the leading zero is gone: 48 secret bytes plus
  // 11 of PKCS #1 framing make 59.
  return key.Next(&modulus) &&
         CopyInteger(modulus, 4, sizeof(c->modulus), c->modulus, &c->modulusLength) &&
         static_cast<size_t>(c->modulusLength) >= kMinModulusLength && key.Next(&exponent) &&
         CopyInteger(exponent, 1, sizeof(c->exponent), c->exponent, &c->exponentLength);
}

// Reads the fields in the fixed order X.509 gives them; each step relies on the previous one
// having consumed its element, so they cannot be swapped.
bool ParseToBeSigned(const Element& tbs, SSLCertificate* c) {
  DerReader reader(tbs);
  Element e;
  if (!reader.Peek(&e)) {
    return false;
  }
  // Version 1 certificates leave the version out and start with the serial number, an INTEGER;
  // anything else in first place is skipped as the version.
  if (e.tag != kTagInteger) {
    reader.Next(&e);  // the explicit version
  }
  if (!reader.Expect(kTagInteger, &e) || e.length > sizeof(c->serial)) {
    return false;
  }
  std::memcpy(c->serial, e.content, e.length);
  c->serialLength = static_cast<int32_t>(e.length);
  if (!ReadAlgorithm(&reader, &c->signatureAlgorithm) || c->signatureAlgorithm == kSSLOidNone) {
    return false;
  }
  if (!reader.Expect(kTagSequence, &e) || !ParseName(e, &c->issuer)) {
    return false;
  }
  Element validity;
  if (!reader.Expect(kTagSequence, &validity)) {
    return false;
  }
  DerReader times(validity);
  // Both times are kept as text, in the order start, then end.
  for (char* text : {c->notBefore, c->notAfter}) {
    if (!times.Expect(kTagUtcTime, &e)) {
      return false;
    }
    CopyText(text, e);
  }
  if (!reader.Expect(kTagSequence, &e) || !ParseName(e, &c->subject)) {
    return false;
  }
  Element keyInfo;
  if (!reader.Expect(kTagSequence, &keyInfo)) {
    return false;
  }
  DerReader key(keyInfo);
  // The limit is one more than keyBits holds because the unused-bits byte is dropped: 256 content
  // bytes fill its 255.
  if (!ReadAlgorithm(&key, &c->keyAlgorithm) || !key.Next(&e) ||
      !CopyBitString(e, 1, sizeof(c->keyBits) + 1, c->keyBits, &c->keyBitsLength)) {
    return false;
  }
  // A key of another algorithm is accepted here with modulusLength still 0, so keyAlgorithm must
  // be tested before the modulus is used.
  return c->keyAlgorithm != kSSLOidRsaEncryption || ParseRsaKey(c);
}

// DigestInfo prefixes of PKCS #1 v1.5 signatures.
const uint8_t kMd5DigestInfo[] = {0x30, 0x20, 0x30, 0x0c, 0x06, 0x08, 0x2a, 0x86, 0x48,
                                  0x86, 0xf7, 0x0d, 0x02, 0x05, 0x05, 0x00, 0x04, 0x10};
const uint8_t kSha1DigestInfo[] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e,
                                   0x03, 0x02, 0x1a, 0x05, 0x00, 0x04, 0x14};

// The signature block the authority must have made: 00 01 FF..FF 00 DigestInfo digest.
bool ExpectedSignatureBlock(const SSLCertificate& c, const SSLCertificateSpan& span,
                            int32_t length, uint8_t* block) {
  // Sized for SHA-1, the larger case: 15 + 20 = 35 bytes against 18 + 16 = 34 for MD5.
  uint8_t digestInfo[sizeof(kSha1DigestInfo) + kSha1DigestSize];
  size_t infoLength;
  if (c.signatureAlgorithm == kSSLOidMd5WithRsa) {
    Md5Context md5;
    Md5Init(&md5);
    Md5Update(&md5, span.toBeSigned, span.toBeSignedLength);
    std::memcpy(digestInfo, kMd5DigestInfo, sizeof(kMd5DigestInfo));
    Md5Final(&md5, digestInfo + sizeof(kMd5DigestInfo), kMd5DigestSize);
    infoLength = sizeof(kMd5DigestInfo) + kMd5DigestSize;
  } else if (c.signatureAlgorithm == kSSLOidSha1WithRsa) {
    Sha1Context sha1;
    Sha1Init(&sha1);
    Sha1Update(&sha1, span.toBeSigned, span.toBeSignedLength);
    std::memcpy(digestInfo, kSha1DigestInfo, sizeof(kSha1DigestInfo));
    Sha1Final(&sha1, digestInfo + sizeof(kSha1DigestInfo), kSha1DigestSize);
    infoLength = sizeof(kSha1DigestInfo) + kSha1DigestSize;
  } else {
    return false;
  }
  // At least eight padding bytes, as PKCS #1 requires.
  if (static_cast<size_t>(length) < infoLength + 11) {
    return false;
  }
  // Index of the zero that ends the padding. For a 128-byte signature with SHA-1 it is 128 - 35 -
  // 1 = 92: FF fills 2 to 91 and the DigestInfo takes 93 to 127. At the minimum of 46 bytes it is
  // 10, leaving exactly eight FF bytes.
  const size_t padEnd = length - infoLength - 1;
  block[0] = 0x00;
  block[1] = 0x01;
  std::memset(block + 2, 0xFF, padEnd - 2);
  block[padEnd] = 0x00;
  std::memcpy(block + padEnd + 1, digestInfo, infoLength);
  return true;
}

}  // namespace

bool SSLParseCertificate(const uint8_t* der, int32_t length, SSLCertificate* certificate,
                         SSLCertificateSpan* span) {
  // Clearing first leaves unread names as empty texts and unread lengths at 0. After a failure the
  // certificate may be partly filled and the span is not written.
  std::memset(certificate, 0, sizeof(*certificate));
  if (der == nullptr || length <= 0) {
    return false;
  }
  DerReader outer(der, der + length);
  Element whole;
  Element tbs;
  Element e;
  if (!outer.Expect(kTagSequence, &whole)) {
    return false;
  }
  DerReader reader(whole);
  if (!reader.Expect(kTagSequence, &tbs) || !ParseToBeSigned(tbs, certificate)) {
    return false;
  }
  if (!ReadAlgorithm(&reader, &certificate->signatureAlgorithm) ||
      certificate->signatureAlgorithm == kSSLOidNone || !reader.Next(&e) ||
      !CopyBitString(e, 1, sizeof(certificate->signature) + 1, certificate->signature,
                     &certificate->signatureLength)) {
    return false;
  }
  // The signature covers the signed part with its tag and length bytes, so the span starts at the
  // header, not at the content. totalLength lets a caller step to a certificate stored directly
  // behind this one.
  span->toBeSigned = tbs.header;
  span->toBeSignedLength = static_cast<int32_t>(tbs.end() - tbs.header);
  span->totalLength = static_cast<int32_t>(whole.end() - der);
  return true;
}

bool SSLCheckCertificate(const SSLCertificate& certificate, const SSLCertificateSpan& span,
                         const char* hostName) {
  if (hostName == nullptr) {
    return false;
  }
  const SSLNames& subject = certificate.subject;
  const size_t hostLength = std::strlen(hostName);
  // Lengths are compared before bytes, which also keeps memcmp within commonName: an accepted
  // length is at most 31. The match is exact, with no wildcards and no folding of case, and a host
  // name of 32 or more characters is refused.
  if (subject.commonNameCut || subject.commonNameHoldsNul ||
      static_cast<size_t>(subject.commonNameLength) != hostLength ||
      std::memcmp(subject.commonName, hostName, hostLength) != 0) {
    return false;
  }
  SSLAuthorityKey authority;
  // An RSA signature is as long as the modulus, leading zeros included, so a different length
  // cannot belong to this key.
  if (!SSLFindCertAuthority(certificate.issuer, &authority) ||
      authority.modulusLength != certificate.signatureLength) {
    return false;
  }
  const int32_t length = certificate.signatureLength;
  // The arithmetic only holds for a signature below the modulus; equal lengths make the
  // byte comparison a numeric one.
  if (std::memcmp(certificate.signature, authority.modulus, length) >= 0) {
    return false;
  }
  uint8_t expected[sizeof(certificate.signature)];
  if (!ExpectedSignatureBlock(certificate, span, length, expected)) {
    return false;
  }
  // Raising the signature to the public exponent recovers the block the authority signed; key and
  // block must both be set before RsaCompute.
  RsaContext rsa;
  RsaSetKey(&rsa, authority.modulus, authority.modulusLength, authority.exponent,
            sizeof(authority.exponent));
  RsaSetBlock(&rsa, certificate.signature, length);
  RsaCompute(&rsa);
  // The whole block, padding included: a partial comparison lets exponent-3 forgeries pass.
  return CryptEqual(rsa.block, expected, length);
}
