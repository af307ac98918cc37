// Fuzz target for RtcBlock: the input is a saved block. One that passes the fix-up answers
// every entry by key, with its blob inside the block; one that fails answers nothing.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "rtc/rtc_block.h"
#include "system/memory_manager.h"

namespace {

void Check(bool condition, const char* what) {
  if (!condition) {
    fprintf(stderr, "rtc block check failed: %s\n", what);
    abort();
  }
}

bool SetUp() {
  Check(freopen("/dev/null", "w", stdout) != nullptr, "quiet standard output");
  MemoryManager_Startup();
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = SetUp();
  (void)ready;
  if (size < kRtcHeaderSize || size > (1u << 24)) return 0;
  RtcBlock block;
  Check(block.Create(static_cast<uint32_t>(size)), "room for the block");
  std::memcpy(block.data(), data, size);
  const bool fixed = block.FixupAfterLoad();
  RtcRecord entry;
  for (int32_t i = 0; block.GetEntry(i, &entry); ++i) {
    Check(fixed, "only a fixed-up block gives entries");
    Check(entry.blob >= block.data() && entry.blob + entry.size <= block.data() + block.length(), "blob inside");
    RtcRecord found{entry.key};
    Check(block.Find(&found) && found.blob == entry.blob && found.size == entry.size, "found by key");
    uint32_t sum = 0;
    for (uint32_t b = 0; b < found.size; ++b) sum += found.blob[b];
    (void)sum;
  }
  RtcRecord probe{0x12345};
  if (!fixed) Check(!block.Find(&probe), "a refused block answers nothing");
  return 0;
}
