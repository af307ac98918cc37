// Throughput of our MD5, SHA-1 and RC4 and the time of the RSA public operation, each next to
// OpenSSL's libcrypto on the same input; after the run the ratios (ours / OpenSSL) are
// printed, above 1 meaning ours is slower. Beside them, the Alternating benchmarks run ours and
// OpenSSL's one after the other in every iteration and count each side's thread CPU time, so
// that the ratio sees the same machine state on both sides; their counter is the figure to
// quote.
#define OPENSSL_SUPPRESS_DEPRECATED  // the low-level digest and RC4 calls are what we compare
#include <benchmark/benchmark.h>
#include <openssl/bn.h>
#include <openssl/md5.h>
#include <openssl/rc4.h>
#include <openssl/sha.h>

#include <time.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "online/crypto/crypt_md5.h"
#include "online/crypto/crypt_rc4.h"
#include "online/crypto/crypt_rsa.h"
#include "online/crypto/crypt_sha1.h"

namespace {

// Digest and cipher benchmarks work on one fixed 16 KB buffer, and the RSA ones on a fixed
// 1024-bit modulus and input, so both libraries do the same work. Results reach the user in two
// ways: RatioReporter collects the separate benchmarks' times as they are reported and main prints
// their ratios after the run, while Alternate times both sides within one benchmark and reports
// its ratio as a counter. Keys and big numbers are set up before the timed loops.
constexpr int kBufferSize = 16384;  // one SSL record

std::vector<uint8_t> Buffer() {
  std::vector<uint8_t> bytes(kBufferSize);
  for (int n = 0; n < kBufferSize; ++n) {
    // The cast keeps the low 8 bits: 7, 38, 69 and so on, with n = 9 giving 286 - 256 = 30. As 31
    // is odd, each byte value turns up once in every 256 bytes.
    bytes[n] = static_cast<uint8_t>(n * 31 + 7);
  }
  return bytes;
}

void SetBytes(benchmark::State& state) {
  // Lets the library report bytes per second; each iteration handles the whole buffer once.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBufferSize);
}

void Md5Ours(benchmark::State& state) {
  const std::vector<uint8_t> in = Buffer();
  uint8_t digest[16];
  for (auto _ : state) {
    // The context is started anew in each iteration, so the time covers a whole digest with its
    // final padding, as the one-call MD5 does.
    Md5Context c;
    Md5Init(&c);
    Md5Update(&c, in.data(), kBufferSize);
    Md5Final(&c, digest, 16);
    benchmark::DoNotOptimize(digest);
  }
  SetBytes(state);
}

void Md5OpenSsl(benchmark::State& state) {
  const std::vector<uint8_t> in = Buffer();
  uint8_t digest[16];
  for (auto _ : state) {
    MD5(in.data(), kBufferSize, digest);
    benchmark::DoNotOptimize(digest);
  }
  SetBytes(state);
}

void Sha1Ours(benchmark::State& state) {
  const std::vector<uint8_t> in = Buffer();
  uint8_t digest[20];
  for (auto _ : state) {
    Sha1Context c;
    Sha1Init(&c);
    Sha1Update(&c, in.data(), kBufferSize);
    Sha1Final(&c, digest, 20);
    benchmark::DoNotOptimize(digest);
  }
  SetBytes(state);
}

// The portable block function, which processors without SHA instructions run.
void Sha1OursPortable(benchmark::State& state) {
  // The switch outlives this call, so it is set back afterwards; otherwise SHA-1 benchmarks that
  // run later would measure the portable path too.
  Sha1UseProcessorPath(false);
  Sha1Ours(state);
  Sha1UseProcessorPath(true);
}

void Sha1OpenSsl(benchmark::State& state) {
  const std::vector<uint8_t> in = Buffer();
  uint8_t digest[20];
  for (auto _ : state) {
    SHA1(in.data(), kBufferSize, digest);
    benchmark::DoNotOptimize(digest);
  }
  SetBytes(state);
}

const uint8_t kRc4Key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

void Rc4Ours(benchmark::State& state) {
  std::vector<uint8_t> data = Buffer();
  Rc4State rc4;
  Rc4Init(&rc4, kRc4Key, 16, 1);
  for (auto _ : state) {
    // Works in place and carries the cipher state on, so each iteration takes the next 16 KB of
    // key stream and the key setup is not timed. The buffer's contents change from one iteration
    // to the next, which does not matter to the time: RC4 does the same steps for any data.
    Rc4Apply(&rc4, data.data(), kBufferSize);
    benchmark::ClobberMemory();
  }
  SetBytes(state);
}

void Rc4OpenSsl(benchmark::State& state) {
  std::vector<uint8_t> data = Buffer();
  RC4_KEY key;
  RC4_set_key(&key, 16, kRc4Key);
  for (auto _ : state) {
    RC4(&key, kBufferSize, data.data(), data.data());
    benchmark::ClobberMemory();
  }
  SetBytes(state);
}

// A 1024-bit odd modulus with the top bit set and an input below it.
std::vector<uint8_t> Modulus() {
  std::vector<uint8_t> n(128);
  for (int i = 0; i < 128; ++i) {
    n[i] = static_cast<uint8_t>(i * 73 + 41);
  }
  // Bytes are most significant first, as BN_bin2bn reads them. The top byte becomes 0xA9, which
  // makes the number a full 1024 bits long, and the last becomes 0x61, which makes it odd, as an
  // RSA modulus is.
  n[0] |= 0x80;
  n[127] |= 1;
  return n;
}

std::vector<uint8_t> Input() {
  std::vector<uint8_t> x(128);
  for (int i = 0; i < 128; ++i) {
    x[i] = static_cast<uint8_t>(i * 29 + 3);
  }
  // A top byte of 0x12 is below the modulus's 0xA9, so the input is smaller than the modulus
  // whatever the other bytes hold.
  x[0] = 0x12;
  return x;
}

void RsaOurs(benchmark::State& state) {
  const std::vector<uint8_t> n = Modulus();
  const std::vector<uint8_t> x = Input();
  // The bytes 01 00 01 are 65537, the exponent the OpenSSL side sets with BN_set_word.
  const uint8_t e[] = {1, 0, 1};
  RsaContext rsa;
  RsaSetKey(&rsa, n.data(), 128, e, 3);
  for (auto _ : state) {
    // Loaded again for each operation, because the result is left in the same block.
    RsaSetBlock(&rsa, x.data(), 128);
    RsaCompute(&rsa);
    benchmark::DoNotOptimize(rsa.block);
  }
}

void RsaOpenSsl(benchmark::State& state) {
  const std::vector<uint8_t> nBytes = Modulus();
  const std::vector<uint8_t> xBytes = Input();
  BN_CTX* ctx = BN_CTX_new();
  BIGNUM* n = BN_bin2bn(nBytes.data(), 128, nullptr);
  BIGNUM* x = BN_bin2bn(xBytes.data(), 128, nullptr);
  BIGNUM* e = BN_new();
  BIGNUM* r = BN_new();
  BN_set_word(e, 65537);
  for (auto _ : state) {
    // Writes only r and leaves x, e and n as they were, so the inputs are converted once, outside
    // the loop.
    BN_mod_exp(r, x, e, n, ctx);
    benchmark::DoNotOptimize(r);
  }
  BN_free(r);
  BN_free(e);
  BN_free(x);
  BN_free(n);
  BN_CTX_free(ctx);
}

int64_t ThreadCpuNanoseconds() {
  // Time on this thread's own CPU clock: periods when the thread is not running are left out, so
  // other load on the machine disturbs the ratio less.
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

// Each iteration runs `ours` then `theirs` a few times each (a thread-CPU clock reading costs
// about as much as a short operation), alternating which goes first.
template <typename Ours, typename Theirs>
void Alternate(benchmark::State& state, Ours ours, Theirs theirs) {
  constexpr int kRepeats = 4;
  int64_t oursNs = 0;
  int64_t theirsNs = 0;
  bool oursFirst = true;
  for (auto _ : state) {
    for (int side = 0; side < 2; ++side) {
      // True on the first side when ours leads and on the second when it does not: with oursFirst
      // false, side 0 gives true == false, so theirs runs, and side 1 gives false == false, so
      // ours runs.
      const bool runOurs = (side == 0) == oursFirst;
      const int64_t start = ThreadCpuNanoseconds();
      // Four operations share one pair of clock readings, which cuts the clock's part in each
      // measurement to a quarter.
      for (int i = 0; i < kRepeats; ++i) {
        if (runOurs) {
          ours();
        } else {
          theirs();
        }
      }
      (runOurs ? oursNs : theirsNs) += ThreadCpuNanoseconds() - start;
    }
    // Swapping the order evens out what the first side leaves in the caches for the second.
    oursFirst = !oursFirst;
  }
  // Both sides ran the same number of operations, so the totals divide directly: 6,000 ns against
  // 4,000 ns gives 1.5. The benchmark's own time per iteration covers both sides and the clock
  // readings, so it says nothing about either alone.
  state.counters["ours_over_libcrypto"] =
      theirsNs > 0 ? static_cast<double>(oursNs) / static_cast<double>(theirsNs) : 0.0;
}

void Md5Alternating(benchmark::State& state) {
  const std::vector<uint8_t> in = Buffer();
  uint8_t digest[16];
  Alternate(
      state,
      [&] {
        Md5Context c;
        Md5Init(&c);
        Md5Update(&c, in.data(), kBufferSize);
        Md5Final(&c, digest, 16);
        benchmark::DoNotOptimize(digest);
      },
      [&] {
        MD5(in.data(), kBufferSize, digest);
        benchmark::DoNotOptimize(digest);
      });
}

void Sha1Alternating(benchmark::State& state) {
  const std::vector<uint8_t> in = Buffer();
  uint8_t digest[20];
  Alternate(
      state,
      [&] {
        Sha1Context c;
        Sha1Init(&c);
        Sha1Update(&c, in.data(), kBufferSize);
        Sha1Final(&c, digest, 20);
        benchmark::DoNotOptimize(digest);
      },
      [&] {
        SHA1(in.data(), kBufferSize, digest);
        benchmark::DoNotOptimize(digest);
      });
}

void Rc4Alternating(benchmark::State& state) {
  std::vector<uint8_t> data = Buffer();
  Rc4State rc4;
  Rc4Init(&rc4, kRc4Key, 16, 1);
  RC4_KEY key;
  RC4_set_key(&key, 16, kRc4Key);
  Alternate(
      state,
      [&] {
        // Both sides work in place on the same buffer, each with its own cipher state, so they
        // touch the same memory.
        Rc4Apply(&rc4, data.data(), kBufferSize);
        benchmark::ClobberMemory();
      },
      [&] {
        RC4(&key, kBufferSize, data.data(), data.data());
        benchmark::ClobberMemory();
      });
}

void RsaAlternating(benchmark::State& state) {
  const std::vector<uint8_t> nBytes = Modulus();
  const std::vector<uint8_t> xBytes = Input();
  const uint8_t exponent[] = {1, 0, 1};
  RsaContext rsa;
  RsaSetKey(&rsa, nBytes.data(), 128, exponent, 3);
  BN_CTX* ctx = BN_CTX_new();
  BIGNUM* n = BN_bin2bn(nBytes.data(), 128, nullptr);
  BIGNUM* x = BN_bin2bn(xBytes.data(), 128, nullptr);
  BIGNUM* e = BN_new();
  BIGNUM* r = BN_new();
  BN_set_word(e, 65537);
  Alternate(
      state,
      [&] {
        RsaSetBlock(&rsa, xBytes.data(), 128);
        RsaCompute(&rsa);
        benchmark::DoNotOptimize(rsa.block);
      },
      [&] {
        BN_mod_exp(r, x, e, n, ctx);
        benchmark::DoNotOptimize(r);
      });
  // Freed only after Alternate returns, since its second callable uses these numbers by reference.
  BN_free(r);
  BN_free(e);
  BN_free(x);
  BN_free(n);
  BN_CTX_free(ctx);
}

// The function names given here become the benchmark names that PrintRatios looks up as strings,
// so a rename must be made in both places or its row drops out of the table without a message.
BENCHMARK(Md5Ours);
BENCHMARK(Md5OpenSsl);
BENCHMARK(Sha1Ours);
BENCHMARK(Sha1OursPortable);
BENCHMARK(Sha1OpenSsl);
BENCHMARK(Rc4Ours);
BENCHMARK(Rc4OpenSsl);
BENCHMARK(RsaOurs);
BENCHMARK(RsaOpenSsl);
BENCHMARK(Md5Alternating);
BENCHMARK(Sha1Alternating);
BENCHMARK(Rc4Alternating);
BENCHMARK(RsaAlternating);

// Keeps the time per iteration of each benchmark for the ratio table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // The base class still prints the usual console lines; this override only adds the
    // bookkeeping.
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      // Skips aggregates such as mean and median, which arrive as runs as well. With repetitions,
      // the last one's time is kept.
      if (run.run_type == Run::RT_Iteration) {
        // Expressed in the run's time unit. The benchmarks here all keep the default unit, so two
        // times can be divided; giving one of a pair another unit would skew its ratio.
        times_[run.benchmark_name()] = run.GetAdjustedRealTime();
      }
    }
  }

  void PrintRatios() const {
    std::printf("\nours / OpenSSL (time per operation; above 1: ours is slower)\n");
    struct Pair {
      const char* label;
      const char* ours;
      const char* theirs;
    };
    const Pair pairs[] = {{"Md5", "Md5Ours", "Md5OpenSsl"},
                          {"Sha1", "Sha1Ours", "Sha1OpenSsl"},
                          {"Sha1 portable", "Sha1OursPortable", "Sha1OpenSsl"},
                          {"Rc4", "Rc4Ours", "Rc4OpenSsl"},
                          {"Rsa", "RsaOurs", "RsaOpenSsl"}};
    for (const Pair& p : pairs) {
      const auto ours = times_.find(p.ours);
      const auto theirs = times_.find(p.theirs);
      // A pair with a missing side, as when a filter selects only some benchmarks, is left out,
      // and so is one whose divisor is zero.
      if (ours != times_.end() && theirs != times_.end() && theirs->second > 0) {
        std::printf("  %-14s %8.2f\n", p.label, ours->second / theirs->second);
      }
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Declared here because the library only borrows the pointer, and the collected times are needed
  // after the run.
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
