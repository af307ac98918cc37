/*
 * Keeps one process-wide record of the region and product texts, which LoadRegionIni or the single
 * setters fill and the getters hand back as fresh strings. Each setter raises a flag of its own,
 * so a field set to empty text differs from one that was not set. The North-America flag is
 * derived when the region is stored, so the region must change through SetRegion.
 */
#include "server/online/region_identity.h"

#include <strings.h>

#include <cstring>

#include "engine/ini_file.h"
#include "system/memory_manager.h"

namespace {

constexpr char kProductCode[] = "AGFX10000";
constexpr uint32_t kProductWord = 1;
constexpr char kDefaultRegion[] = "na";
constexpr int32_t kRegionValueBufferSize = 256;

// A text may fill its 16 characters with no NUL behind it, so CopyField writes it and FieldText
// reads it back.
struct RegionIdentity {
  char productCode[kRegionFieldLength];
  char secondProductCode[kRegionFieldLength];
  uint32_t productWord;
  char region[kRegionFieldLength];
  bool productCodeSet;
  bool secondProductCodeSet;
  bool productWordSet;
  bool regionSet;
  bool northAmericaService;
};

RegionIdentity gIdentity = {};

// Like the stored record: up to 16 characters, no terminator when the text fills the field.
void CopyField(char (&field)[kRegionFieldLength], const char* text) {
  // Clearing first removes the tail of a longer earlier text: "na" copied over "prof-na" would
  // otherwise read back as "naof-na".
  std::memset(field, 0, sizeof field);
  if (text != nullptr) std::memcpy(field, text, strnlen(text, sizeof field));
}

std::string FieldText(const char (&field)[kRegionFieldLength]) {
  return std::string(field, strnlen(field, sizeof field));
}

bool IsNorthAmericaRegion(const std::string& region) {
  for (const char* code : {"na", "roa", "ko"}) {
    if (strcasecmp(region.c_str(), code) == 0) return true;
  }
  return false;
}

}  // namespace

void SetProductCode(const char* text) {
  CopyField(gIdentity.productCode, text);
  gIdentity.productCodeSet = true;
}

void SetSecondProductCode(const char* text) {
  CopyField(gIdentity.secondProductCode, text);
  gIdentity.secondProductCodeSet = true;
}

void SetProductWord(uint32_t word) {
  gIdentity.productWord = word;
  gIdentity.productWordSet = true;
}

void SetRegion(const char* text) {
  CopyField(gIdentity.region, text);
  gIdentity.regionSet = true;
  // Judged from the stored field, so a null text gives an empty region and a false flag.
  gIdentity.northAmericaService = IsNorthAmericaRegion(FieldText(gIdentity.region));
}

std::string GetProductCode() { return FieldText(gIdentity.productCode); }
std::string GetSecondProductCode() { return FieldText(gIdentity.secondProductCode); }
uint32_t GetProductWord() { return gIdentity.productWord; }
std::string GetRegion() { return FieldText(gIdentity.region); }
bool IsNorthAmericaService() { return gIdentity.northAmericaService; }
bool IsProductCodeSet() { return gIdentity.productCodeSet; }
bool IsSecondProductCodeSet() { return gIdentity.secondProductCodeSet; }
bool IsProductWordSet() { return gIdentity.productWordSet; }
bool IsRegionSet() { return gIdentity.regionSet; }

void ResetRegionIdentity() { gIdentity = RegionIdentity{}; }

bool ReadIniValue(const char* text, std::size_t length, const char* key, char* buffer,
                  int32_t size) {
  // A size of 0 must stop here: size - 1 below would turn into a huge length as std::size_t.
  if (text == nullptr || buffer == nullptr || size < 1) return false;
  const char* const end = text + length;
  const char* value = IniFindKeyLine(text, end, key);
  if (value == nullptr) return false;
  std::size_t valueLength = IniLineLength(value, end);
  // One byte stays free for the NUL: with size 4, "prof-na" is cut to "pro".
  if (valueLength > static_cast<std::size_t>(size - 1)) valueLength = static_cast<std::size_t>(size - 1);
  std::memcpy(buffer, value, valueLength);
  buffer[valueLength] = '\0';
  return true;
}

bool ReadIniValue(const char* text, const char* key, char* buffer, int32_t size) {
  return text != nullptr && ReadIniValue(text, std::strlen(text), key, buffer, size);
}

void LoadRegionIni() {
  uint32_t size = 0;
  void* text = PoolLoadFile(kPoolSwap, "na.ini", &size, 0);
  // Tried only when na.ini does not load; an na.ini without the key leads to the default region,
  // not to eu.ini.
  if (text == nullptr) text = PoolLoadFile(kPoolSwap, "eu.ini", &size, 0);

  char region[kRegionValueBufferSize] = "";
  // A file without the key reads like a missing one.
  if (text != nullptr &&
      ReadIniValue(static_cast<const char*>(text), size, "region", region, sizeof region)) {
    SetRegion(region);
  } else {
    SetRegion(kDefaultRegion);
  }
  SetProductCode(kProductCode);
  SetSecondProductCode(kProductCode);
  SetProductWord(kProductWord);
  PoolFreeIfSet(kPoolSwap, text);
}
