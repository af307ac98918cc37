// Fuzz target for a PARAMS value from outside (a create request, a game's attributes): the
// plain decoder stores only words that a setting accepts, refuses lists over 30 settings and
// reads back exactly what the encoder wrote.
//
// Input: one byte whose value modulo 32 is the number of settings, then the value text.

#include <cstdint>
#include <string>
#include <vector>

#include "driver/settings_fuzz_support.h"
#include "online/services/tag_field.h"
#include "server/online/net_core_settings.h"

using settings_fuzz::Check;
using settings_fuzz::FuzzSettings;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  SetSettingsGameVersion(34);
  const int32_t count = data[0] % 32;
  const std::string value(reinterpret_cast<const char*>(data + 1), size - 1);

  FuzzSettings settings;
  const std::vector<std::string> before = settings.State();
  const bool decoded = DecodeFromPlainText(count, settings.List(), value.c_str());
  Check(decoded == (count <= kPlainTextMaxSettings), "only lists over 30 settings are refused");
  if (!decoded) {
    Check(settings.State() == before, "a refused list is left alone");
    return 0;
  }
  settings.CheckAgainst(before);

  // What is written is read back as it was, and ends in the magic.
  char record[512] = "";
  const int length = EncodeToPlainText(count, settings.List(), record, sizeof record, "PARAMS");
  Check(length > 0, "PARAMS of 30 settings fits 512 bytes");
  int32_t words[40];
  const int filled =
      TagFieldGetStructure(TagFieldFind(record, "PARAMS"), words, sizeof words, "l*");
  Check(filled == (count + 1) * 4, "PARAMS holds the settings and the magic");
  Check(static_cast<uint32_t>(words[count]) == GetSettingsMagic(), "the magic ends it");
  FuzzSettings copy;
  Check(DecodeFromPlainText(count, copy.List(), TagFieldFind(record, "PARAMS")), "read back");
  std::vector<std::string> expected = settings.State();
  std::vector<std::string> got = copy.State();
  // Text settings travel as 0 and keep their own texts.
  for (size_t i = 0; i < expected.size(); ++i) {
    if (expected[i].rfind("t:", 0) == 0) expected[i] = got[i];
  }
  for (size_t i = static_cast<size_t>(count); i < expected.size(); ++i) expected[i] = got[i];
  Check(got == expected, "PARAMS round trip");
  return 0;
}
