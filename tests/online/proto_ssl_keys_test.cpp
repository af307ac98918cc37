// SSL 3.0 secrets from fixed inputs; the expected values were computed with Python's hashlib
// from the SSL 3.0 formulas.
#include <gtest/gtest.h>

#include <vector>

#include "online/ssl/proto_ssl_keys.h"
#include "support/online_test_support.h"

namespace {

// Pins the SSL 3.0 key functions to known answers for one fixed set of inputs. The secrets form a
// chain: the pre-master secret gives the master secret, which gives the key block and the Finished
// hashes, while the record MACs take their secret from the start of the key block. A wrong early
// step therefore makes the later checks fail too, so read the first failure first.
struct Inputs {
  uint8_t preMaster[48];
  uint8_t clientRandom[32];
  uint8_t serverRandom[32];
  std::vector<uint8_t> messages;
  Inputs() : messages(300) {
    preMaster[0] = 3;
    preMaster[1] = 0;
    for (int n = 2; n < 48; ++n) {
      preMaster[n] = static_cast<uint8_t>(n);
    }
    for (int n = 0; n < 32; ++n) {
      clientRandom[n] = static_cast<uint8_t>(0x10 + n);
      serverRandom[n] = static_cast<uint8_t>(0x80 + n);
    }
    for (size_t n = 0; n < messages.size(); ++n) {
      messages[n] = static_cast<uint8_t>(n * 7);
    }
  }
};

TEST(SSLKeys, MasterSecretKeyBlockMacsAndFinished) {
  const Inputs in;
  uint8_t master[48];
  SSLDeriveMasterSecret(in.preMaster, in.clientRandom, in.serverRandom, master);
  EXPECT_EQ(online_test::Hex(master, 48),
            "45f1b5a5fd7ac1acf86fc4933015c6fdfff37ffc74cc63e3635d0537177361d5"
            "577eba93f95a7d91fd388a09e2bf376e");
  uint8_t keyBlock[128];
  // The two randoms change places here: the master secret takes the client's first, the key block
  // the server's first.
  SSLDeriveKeyBlock(master, in.serverRandom, in.clientRandom, keyBlock);
  EXPECT_EQ(online_test::Hex(keyBlock, 128),
            "c7c07d7017a42756958b038610ffde80b355d8c1841cbe26da3f8c2db143f028"
            "c4ef051353868e0165868274847c6797729cf896aeacf77f585c6577d01a5fd2"
            "9ddc147fe3a5a128604b7004bacf863f9e81c9386f2f9ac9e2a28eb7e5216b0e"
            "a6752950eb6edb44ab6eb5a5f763c299a8274db44ecb830ec48325700d9ed9a4");

  uint8_t mac[20];
  const uint8_t hello[] = {'h', 'e', 'l', 'l', 'o'};
  SSLRecordMac(20, keyBlock, 1, 23, hello, 5, mac);
  EXPECT_EQ(online_test::Hex(mac, 20), "d6628b9c362c6cb90ec45f15e59e3ae13ce22fda");
  // Length 16 selects the MD5 form and 20 the SHA-1 form. An empty record still has a MAC.
  SSLRecordMac(16, keyBlock, 0, 22, hello, 0, mac);
  EXPECT_EQ(online_test::Hex(mac, 16), "92fbd391175f5776d64d74e9050da649");

  Md5Context md5;
  Sha1Context sha1;
  Md5Init(&md5);
  Sha1Init(&sha1);
  Md5Update(&md5, in.messages.data(), 300);
  Sha1Update(&sha1, in.messages.data(), 300);
  uint8_t finished[36];
  // The 36 bytes are an MD5 value of 16 followed by a SHA-1 value of 20.
  SSLFinishedHash(md5, sha1, "CLNT", master, finished);
  EXPECT_EQ(online_test::Hex(finished, 36),
            "4ce41145ac705e3169d3e58c79e5562284cc141adf741207b10fb57ac3ae7b63690d7a71");
  // The running hashes are copied, not finished: the server's value comes from the same ones.
  SSLFinishedHash(md5, sha1, "SRVR", master, finished);
  EXPECT_EQ(online_test::Hex(finished, 36),
            "ca349828e203fdacd8c9e4c8c0be346c3180d82ec8de475661285f45ef8871d4253ee1dd");
}

}  // namespace
