// Fuzz target for a bit-packed settings blob from outside: the decoder reads only within its
// length, applies nothing unless the whole blob parses, stores only values a setting accepts,
// and reads back exactly what the encoder wrote.
//
// Input: one byte whose value modulo 32 is the number of settings, then the blob.

#include <cstdint>
#include <string>
#include <vector>

#include "driver/settings_fuzz_support.h"
#include "server/online/net_core_settings.h"

using settings_fuzz::Check;
using settings_fuzz::FuzzSettings;
using settings_fuzz::kListSize;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  SetSettingsGameVersion(34);
  const int32_t count = static_cast<int32_t>(data[0] % 32 % (kListSize + 1));
  // A heap block of exactly the blob's length, so that a read past it is seen.
  const std::vector<uint8_t> blob(data + 1, data + size);

  FuzzSettings settings;
  const std::vector<std::string> before = settings.State();
  const bool decoded = DecodeFromBitBlob(blob.data(), static_cast<int32_t>(blob.size()), count,
                                         settings.List());
  if (!decoded) {
    Check(settings.State() == before, "a refused blob applies nothing");
    return 0;
  }
  settings.CheckAgainst(before);

  std::vector<uint8_t> again(kBitBlobMaxBytes);
  int32_t length = kBitBlobMaxBytes;
  if (!EncodeToBitBlob(count, settings.List(), &length, again.data())) {
    return 0;  // 31 texts of 255 characters would not fit; the list here has two
  }
  again.resize(static_cast<size_t>(length));
  FuzzSettings copy;
  Check(DecodeFromBitBlob(again.data(), length, count, copy.List()), "its own blob is read");
  std::vector<std::string> expected = settings.State();
  std::vector<std::string> got = copy.State();
  for (size_t i = static_cast<size_t>(count); i < expected.size(); ++i) expected[i] = got[i];
  Check(got == expected, "blob round trip");
  return 0;
}
