/*
 * Turns the elements of the server's XML documents into settings on the program's data objects.
 * The functions registered at the bottom get an element's hash, and a start function returns false
 * for an element it does not know or whose required value is absent. Between calls the state sits
 * in file-level variables: the start of a level picks the current record, its children write into
 * that record, and its end clears it. The game key waits in the same way from the start of its
 * element to the end. Any target or name table other than the default must be set before the
 * document is parsed.
 */
#include "server/data/game_xml_vocabulary.h"

#include <climits>

#include "engine/name_hash.h"
#include "engine/name_registry.h"
#include "loading/xmlparser.h"
#include "loading/xmlparser_attributes.h"
#include "loading/xmlparser_tables.h"
#include "server/data/game_xml_targets.h"
#include "server/data/level_list.h"

namespace {

// Top-level elements.
constexpr uint32_t kLevelElement = kXmlLevelElement;
constexpr uint32_t kGameElement = 0x15BEDC38u;   // "game"
constexpr uint32_t kVersionRoot = 0x469A87AAu;
constexpr uint32_t kAcceptAllRoot = 0xF0C204F2u;
constexpr uint32_t kNameTableRoot = 0xB8B89A51u;

// Looked up by its text through XmlAttrStringNamed, unlike the other attributes here, which go by
// hash.
constexpr const char* kNameAttribute = "NAME";
constexpr uint32_t kXAttribute = kXmlAxes[0];
constexpr uint32_t kYAttribute = kXmlAxes[1];

// "game".
constexpr uint32_t kLevelCountAttribute = 0x1653271Cu;
constexpr uint32_t kGameKeyAttribute = 0xF3E9CCF5u;

// Children of "level".
constexpr uint32_t kLevelType = 0xA64EBFAFu;
constexpr uint32_t kLevelSetting = 0xA4B6CB07u;
constexpr uint32_t kLevelLinked = 0xBD9D143Du;
constexpr uint32_t kLevelKey = 0x174CD628u;
// The position matters: LevelChild puts the first two into nameKeys and the last two into
// moreNameKeys.
constexpr uint32_t kLevelNameKeys[4] = {0xDA0D6174u, 0x4555F55Bu, 0x2075E650u, 0xE9B47B6Au};
// The position of a hash in this array is its row in LevelRecord::floatPairs, so the order must
// not change.
constexpr uint32_t kLevelFloatPairs[4] = {0x19D47BD8u, 0xE3DB46BBu, 0xFF43F36Cu, 0x054CCE0Fu};
constexpr uint32_t kLevelMission = 0xAA72AE10u;
constexpr uint32_t kLevelIntPair = 0x672F7453u;
constexpr uint32_t kLevelIntPairFirst = 0x2800149Cu;
constexpr uint32_t kLevelIntPairSecond = 0x5F916AFAu;
constexpr uint32_t kLevelAccuracy = 0xBDBBE3FAu;
constexpr uint32_t kLevelScore = 0xC7E39426u;

// Accepted as a child of a level, but nothing is read from it.
constexpr uint32_t kLevelIgnored = 0xC480EF0Cu;

// The values 3 and 4 are kLevelTypeMultiplayer and kLevelTypeIdle of level_list.h, so the two must
// stay in step.
constexpr XmlKeyValue kLevelTypes[] = {
    {0xD75D02B1u, 1}, {0x1697A118u, 2}, {0xC81C89CDu /* "Multiplayer" */, 3},
    {0xB2C6704Du /* "Shell" */, 4}, {0x7CA7828Du, 5}};
constexpr XmlKeyValue kLevelSettings[] = {{0x821128A3u, 1}, {0x368B8231u, 2}, {0xAE3FEB0Eu, 3}};

// "data/version.xml".
constexpr uint32_t kVersionFirst = 0x7E072ECFu;
constexpr uint32_t kVersionSecond = 0xC8D22BB3u;

// Shared mode files.
constexpr uint32_t kModeCodeAttribute = 0x26592D05u;
constexpr uint32_t kEntryIndexAttribute = kXmlNumberAttribute;
constexpr uint32_t kAxisSuccessorAttribute = 0xB15F2D85u;
constexpr uint32_t kAlliedSuccessorAttribute = 0x8E91CF03u;

// Borrowed pointers, never freed here. The first two fall back to the program's own target when
// null; the name table has no fallback, and its entries are then passed over.
GameXmlTarget* gGameTarget = nullptr;
UnlockXmlTarget* gUnlockTarget = nullptr;
ModeNameTable* gModeNameTable = nullptr;

// Written by XmlGameStart and handed over by XmlGameEnd, so the target gets its key after its
// level count. LevelList::Create resets the list's key through Free, which is why that order
// matters.
uint32_t gStoredGameKey = 0;
// The record that child elements fill; null outside a level. It points into the target's records
// and is not owned here.
LevelRecord* gCurrentLevel = nullptr;

GameXmlTarget& GameTarget() {
  return gGameTarget != nullptr ? *gGameTarget : ProgramGameXmlTarget();
}

// A level child that names a text: its key, and the text registered for later look-ups.
bool ReadRegisteredNameKey(const char** attributes, uint32_t* out) {
  const char* text = nullptr;
  if (!XmlAttrString(attributes, kXmlValueAttribute, &text)) return false;
  *out = Crc32String(text);
  // A key already known in this category is not registered again, and a hash of 0 is stored but
  // not registered.
  if (*out != 0 && NameRegistry::Lookup(*out, NameRegistry::kStringCategory) == 0) {
    NameRegistry::RegisterString(*out, text, NameRegistry::kStringCategory);
  }
  return true;
}

// Each value is set to -1 before its attribute is read, so a difficulty the element leaves out
// gets the same value as in a fresh record.
void ReadThresholds(const char** attributes, int32_t values[3]) {
  for (int i = 0; i < 3; ++i) {
    values[i] = -1;
    XmlAttrInt(attributes, kXmlDifficulties[i], &values[i]);
  }
}

// Writes one child element into the record. Elements with a single value fail without it, while
// the float pairs, the integer pair and the thresholds also accept missing attributes, because
// their read results are not checked.
bool LevelChild(LevelRecord& level, uint32_t hash, const char** attributes) {
  uint32_t key = 0;
  int32_t value = 0;
  if (hash == kLevelType) {
    if (!XmlAttrKeyUpper(attributes, kXmlValueAttribute, &key)) return false;
    level.levelType = LookupKey(kLevelTypes, key, 0);
    return true;
  }
  if (hash == kLevelSetting) {
    if (!XmlAttrKeyUpper(attributes, kXmlValueAttribute, &key)) return false;
    level.threeValuedSetting = LookupKey(kLevelSettings, key, 0);
    return true;
  }
  if (hash == kLevelLinked) return XmlAttrKeyUpper(attributes, kXmlValueAttribute,
                                                   &level.linkedLevelHash);
  if (hash == kLevelKey) return XmlAttrKeyUpper(attributes, kXmlValueAttribute, &level.key);
  const int32_t nameKey = XmlIndexOf(kLevelNameKeys, hash);
  if (nameKey >= 0) {
    // Index 2, the third hash, gives moreNameKeys[0], and index 1 gives nameKeys[1].
    uint32_t* keys = nameKey < 2 ? level.nameKeys : level.moreNameKeys;
    return ReadRegisteredNameKey(attributes, &keys[nameKey % 2]);
  }
  const int32_t pair = XmlIndexOf(kLevelFloatPairs, hash);
  if (pair >= 0) {
    XmlAttrFloat(attributes, kXAttribute, &level.floatPairs[pair][0]);
    XmlAttrFloat(attributes, kYAttribute, &level.floatPairs[pair][1]);
    return true;
  }
  // A 1 in the file becomes mission 0, and a 0 becomes -1, the value of a fresh record.
  if (hash == kLevelMission) {
    if (!XmlAttrInt(attributes, kXmlValueAttribute, &value)) return false;
    // Counted from 1 in the file; INT32_MIN stays as the "none" it cannot be made from.
    level.mission = value == INT32_MIN ? value : value - 1;
    return true;
  }
  if (hash == kLevelIntPair) {
    // Cleared first, so an attribute that is left out reads as 0 and not as the value of an
    // earlier element.
    level.intPair[0] = 0;
    level.intPair[1] = 0;
    XmlAttrInt(attributes, kLevelIntPairFirst, &level.intPair[0]);
    XmlAttrInt(attributes, kLevelIntPairSecond, &level.intPair[1]);
    return true;
  }
  if (hash == kLevelAccuracy || hash == kLevelScore) {
    int32_t values[3];
    ReadThresholds(attributes, values);
    if (hash == kLevelAccuracy) {
      level.SetAccuracyThresholds(values[0], values[1], values[2]);
    } else {
      level.SetScoreThresholds(values[0], values[1], values[2]);
    }
    return true;
  }
  // Any other hash makes the child unknown, and the result is false.
  return hash == kLevelIgnored;
}

// The number that a mode 1 table stores in place of the mode code itself. Codes without a case,
// among them the -1 of a missing attribute, give -1.
int32_t ModeOneNumber(int32_t modeCode) {
  switch (modeCode) {
    case 1:
    case 4:
      return 20;
    case 5:
    case 10:
      return 5;
    case 8:
    case 11:
    case 12:
      return 10;
    default:
      return -1;
  }
}

// Missing numbers read as -1 (no successor, no mode code); an entry needs its name, and in
// mode 0 its index.
void AddModeNameTableEntry(ModeNameTable& table, const char** attributes) {
  const char* name = nullptr;
  if (!XmlAttrString(attributes, kXmlValueAttribute, &name)) return;
  int32_t modeCode = -1;
  XmlAttrInt(attributes, kModeCodeAttribute, &modeCode);
  switch (table.Mode()) {
    // The allied successor starts as the mode code and the axis successor as -1. An entry with
    // mode code 3 and no successor attributes is therefore stored with axis -1 and allied 3.
    case 0: {
      int32_t index = 0;
      if (!XmlAttrInt(attributes, kEntryIndexAttribute, &index)) return;
      int32_t axis = -1;
      int32_t allied = modeCode;
      XmlAttrInt(attributes, kAxisSuccessorAttribute, &axis);
      XmlAttrInt(attributes, kAlliedSuccessorAttribute, &allied);
      table.SetEntry(index, name, axis, allied);
      break;
    }
    // Modes 1 and 2 need no index: entries are appended in the order of the document.
    case 1:
      table.AppendEntry(name, ModeOneNumber(modeCode));
      break;
    case 2:
      table.AppendEntry(name, modeCode);
      break;
    default:
      break;
  }
}

}  // namespace

// The setters keep only the pointer, so the object must stay alive until parsing is over or
// another pointer is set.
void XmlVocabulary_SetGameTarget(GameXmlTarget* target) { gGameTarget = target; }
void XmlVocabulary_SetUnlockTarget(UnlockXmlTarget* target) { gUnlockTarget = target; }
UnlockXmlTarget& XmlVocabulary_UnlockTarget() {
  return gUnlockTarget != nullptr ? *gUnlockTarget : ProgramUnlockXmlTarget();
}
void XmlVocabulary_SetNameTable(ModeNameTable* table) { gModeNameTable = table; }

bool XmlAcceptStart(void*, uint32_t, const char*, const char**) { return true; }
// Shared by the roots that have nothing to finish at their end.
bool XmlNothingEnd(void*, uint32_t, const char*) { return true; }

bool XmlGameStart(void*, uint32_t hash, const char*, const char** attributes) {
  if (hash != kGameElement) return false;
  GameXmlTarget& target = GameTarget();
  // The element still counts as accepted, but neither its level count nor its key is read.
  if (target.SkipsGameElement()) return true;
  int32_t levelCount = 0;
  if (XmlAttrInt(attributes, kLevelCountAttribute, &levelCount)) target.SetLevelCount(levelCount);
  XmlAttrKeyUpper(attributes, kGameKeyAttribute, &gStoredGameKey);
  return true;
}

bool XmlGameEnd(void*, uint32_t hash, const char*) {
  if (hash == kGameElement) GameTarget().SetGameKey(gStoredGameKey);
  return true;
}

// Serves both the level element and its children. The level element selects the record, and every
// other hash is taken as a child of the selected one.
bool XmlLevelStart(void*, uint32_t hash, const char*, const char** attributes) {
  if (hash == kLevelElement) {
    const char* name = nullptr;
    if (!XmlAttrStringNamed(attributes, kNameAttribute, &name)) return false;
    // If the target gives no record, the level element itself still succeeds and the null check
    // below refuses its children.
    gCurrentLevel = GameTarget().FindOrAddLevel(name);
    return true;
  }
  if (gCurrentLevel == nullptr) return false;
  return LevelChild(*gCurrentLevel, hash, attributes);
}

bool XmlLevelEnd(void*, uint32_t hash, const char*) {
  // The ends of child elements arrive here too and must leave the record selected for the children
  // that follow.
  if (hash == kLevelElement) gCurrentLevel = nullptr;
  return true;
}

bool XmlVersionStart(void*, uint32_t hash, const char*, const char** attributes) {
  if (hash == kVersionRoot) return true;
  if (hash != kVersionFirst && hash != kVersionSecond) return false;
  int32_t value = 0;
  if (!XmlAttrInt(attributes, kXmlValueAttribute, &value)) return false;
  // Only the low 16 bits are kept: 65537 is stored as 1, and -1 as 65535.
  const uint16_t low = static_cast<uint16_t>(static_cast<uint32_t>(value) & 0xFFFFu);
  (hash == kVersionFirst ? gGameVersionValues.first : gGameVersionValues.second) = low;
  return true;
}

bool XmlNameTableStart(void*, uint32_t hash, const char*, const char** attributes) {
  // Entries use the same element hash as the levels of the game file. All other elements, the root
  // included, are accepted without effect, as are entries while no table is set.
  if (hash == kLevelElement && gModeNameTable != nullptr) AddModeNameTableEntry(*gModeNameTable, attributes);
  return true;
}

namespace {

// A level document broke off: its record is not written after it.
void AbandonLevel() { gCurrentLevel = nullptr; }

}  // namespace

bool GameXmlVocabularies_Register() {
  // The chain stops at the first registration that fails, so the later roots are then not
  // registered. Only the level and unlock roots keep objects under construction, so only they pass
  // an abandon function.
  return XmlRegisterTopLevelElement(kLevelElement, XmlLevelStart, XmlLevelEnd, AbandonLevel) &&
         XmlRegisterTopLevelElement(kGameElement, XmlGameStart, XmlGameEnd) &&
         XmlRegisterTopLevelElement(kVersionRoot, XmlVersionStart, XmlNothingEnd) &&
         XmlRegisterTopLevelElement(kAcceptAllRoot, XmlAcceptStart, XmlNothingEnd) &&
         XmlRegisterTopLevelElement(kNameTableRoot, XmlNameTableStart, XmlNothingEnd) &&
         XmlRegisterTopLevelElement(kXmlUnlockRoot, XmlUnlockStart, XmlUnlockEnd,
                                    XmlUnlocks_Abandon);
}
