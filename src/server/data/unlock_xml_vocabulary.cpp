// "data/locks.xml": the award and appearance locks with the conditions that open them.

#include <strings.h>

#include <algorithm>
#include <climits>
#include <iterator>

#include "loading/xmlparser_attributes.h"
#include "loading/xmlparser_tables.h"
#include "server/data/game_xml_targets.h"
#include "server/data/game_xml_vocabulary.h"
#include "server/data/unlock_locks.h"

namespace {

// Element keys that XmlUnlockStart and XmlUnlockEnd compare with the hash they are given.
constexpr uint32_t kUnlockElement = 0x7D0FEC57u;
constexpr uint32_t kAwardElement = 0xC96987ADu;
constexpr uint32_t kCountsElement = 0xDC828765u;
constexpr uint32_t kGroupElement = 0xF0D8FF8Cu;
constexpr uint32_t kConditionElement = 0x162D1295u;
constexpr uint32_t kSimpleElement = 0x1A72FEFDu;

constexpr uint32_t kNumberAttribute = kXmlNumberAttribute;
constexpr uint32_t kKindAttribute = 0x73E5AA1Fu;
constexpr uint32_t kFirstCountAttribute = 0xD9268E91u;
// Also read from a group element, where the text "any" turns on the group's any-flag.
constexpr uint32_t kSecondCountAttribute = 0xAF220C26u;
constexpr uint32_t kConditionKindAttribute = 0x08F90122u;
constexpr uint32_t kConditionItemAttribute = 0xCEA5C056u;
constexpr uint32_t kSimpleIndexAttribute = 0xBEEC0551u;

// One past the last unlock number, 43, so it cannot be mistaken for a number found in
// gUnlockNames.
constexpr int32_t kNoUnlock = 44;
// Given to a lock whose kind attribute is absent or unlisted; the lock is built all the same.
constexpr int32_t kUnknownKind = -2;
// Used when a condition names a kind that kConditionKinds does not list.
constexpr int32_t kDefaultConditionKind = 18;

constexpr uint32_t kMeleeName = 0x38B3B911u;  // "Melee"

// The unlock names by the upper-case key of their text, in their stored order; sorted by
// key on first use.
XmlKeyValue gUnlockNames[] = {
    {0x13AA7B00u, 18}, {0x5A9CF9F9u, 9},  {0xC851FBF9u, 0},  {0x947CF568u, 1},
    {0x411502C0u, 2},  {0x2E6662DCu, 10}, {0x75BC4F99u, 3},  {0x29914108u, 4},
    {0xFCF8B6A0u, 5},  {0xD2092E8Au, 11}, {0x5E65FCD8u, 6},  {0x0248F249u, 7},
    {0xD72105E1u, 8},  {0x3510897Du, 12}, {0xAF404A44u, 13}, {0xBD670C38u, 14},
    {0x2EEE250Cu, 15}, {0x4604F6CEu, 16}, {0xA699A049u, 17}, {0x6481E0F7u, 19},
    {0x62E432E7u, 20}, {0x5AA7FB0Cu, 21}, {0xDA9969CCu, 22}, {0x5229EB3Du, 23},
    {0xF3AC2816u, 24}, {0xBF4115BFu, 25}, {0x4C803865u, 26}, {0x5ED08F4Du, 27},
    {0xD1EBADFBu, 28}, {0x3E417C98u, 29}, {0x55A51DABu, 30}, {kMeleeName, 31},
    {0xAF7DB1BDu, 32}, {0xB16F928Au, 33}, {0x69776D49u, 34}, {0xE949FF89u, 35},
    {0x0967606Eu, 36}, {0xE761062Eu, 37}, {0x9C368479u, 38}, {0x10DDBA80u, 39},
    {0x1DFA5FB4u, 40}, {0xE3C85F23u, 41}, {0x1040F49Du, 42}, {0xA4C14656u, 43},
};
// Numbers 0 to 43 each occur once. A 45th name with number 44 would collide with kNoUnlock, so the
// two have to change together.
static_assert(std::size(gUnlockNames) == 44, "44 unlock names");
bool gUnlockNamesSorted = false;

// The appearance hashes that an award may name: the second-hash column of the appearance
// table, then its first-hash column.
constexpr uint32_t kAwardKeys[] = {
    0x50B61AB4u, 0xE8E01E3Bu, 0x370E6789u, 0xC5663CB6u, 0x39CBD1BFu, 0x7F73FD6Bu,
    0xC066B44Eu, 0xC14E0623u, 0x3788BA41u, 0x0A0CBDE2u, 0x0C0E617Eu, 0x10B6A631u,
    0xF2B3A5AFu, 0xA289F1A8u, 0x979CEC4Du, 0x3CE94EB3u, 0xAE60DD49u, 0xCB7CD213u,
    0x4AE41C43u, 0x56F4B1E8u, 0xF06CBFD9u, 0x609A75AFu, 0x7F9E8386u, 0xB58A0BFAu,
    0x4AE41C43u, 0xF55EACACu, 0x8050DB4Eu, 0xEE015317u, 0x4F34A4F3u, 0x1CDBF773u,
    0xF235BA45u, 0x61829B73u, 0xD3D9F9C1u, 0x43F33F77u, 0x748DA73Cu, 0xD6ED5043u,
};

constexpr XmlKeyValue kCountKinds[] = {
    {kXmlDifficulties[0], 0}, {kXmlDifficulties[1], 1}, {kXmlDifficulties[2], 2}};

constexpr XmlKeyValue kConditionKinds[] = {
    {0x9D92650Fu, 0}, {0xCC7564CBu, 1},  {0x31BCBBDDu, 3},  {0xFA5AA7F4u, 5},
    {0x27ABEAD0u, 6}, {0x52C894DEu, 14}, {0x3AEDED3Cu, 17}, {0x55769FCFu, -2},
};

constexpr uint32_t kAnyWeaponClass = 0x91661B28u;
constexpr XmlKeyValue kWeaponClasses[] = {
    {kAnyWeaponClass, 0}, {kMeleeName, 1}, {0x2A1F3569u, 2},
    {0xB4D4FBF8u, 3},     {0xA051A04Du, 4},               {0x4235AFDFu, 5},
};

// A key's position here becomes the index of its CSimpleLock, so reordering the list changes which
// condition a lock stands for.
constexpr uint32_t kSimpleConditions[] = {
    0x9CCE6FC5u, 0xE5010C6Eu, 0xEA94D879u, 0xD4A818DDu, 0x3B8A44FEu, 0x97B3E0A5u, 0x5A6D4828u,
    0xE81A459Eu, 0x686909EBu, 0x9EC50A63u, 0xA819F5F7u, 0x2B4BFB74u, 0xE0FD114Fu,
};

// What the document has collected so far.
struct UnlockState {
  // kNoUnlock while no unlock element has been accepted; XmlUnlockEnd tests this before handing a
  // lock over.
  int32_t unlockNumber = kNoUnlock;
  // Passed to RegisterAwardLock as the award number.
  int32_t keptNumber = 0;
  bool awardAccepted = false;
  // Meaningful while awardAccepted is set.
  uint32_t awardKey = 0;
  // The last lock object built, until an unlock or award takes it.
  CLockRecord* built = nullptr;
  // The condition group being read.
  bool groupAny = false;
  int32_t groupNumber = 0;
  int32_t groupKind = kUnknownKind;
  UnlockCondition conditions[CConditionGroupLock::kMaxConditions] = {};
  // How many entries of conditions count; those beyond it may be left from an earlier group.
  int32_t conditionCount = 0;
};
// One state for the whole program, so one document can be read at a time. It owns the lock in
// built through a plain pointer.
UnlockState gState;

// The binary search in FindUnlockNumber depends on this order; the flag keeps later calls from
// sorting again.
void SortUnlockNames() {
  if (gUnlockNamesSorted) return;
  std::sort(std::begin(gUnlockNames), std::end(gUnlockNames),
            [](const XmlKeyValue& a, const XmlKeyValue& b) { return a.key < b.key; });
  gUnlockNamesSorted = true;
}

bool FindUnlockNumber(uint32_t key, int32_t* number) {
  SortUnlockNames();
  const XmlKeyValue* found = std::lower_bound(
      std::begin(gUnlockNames), std::end(gUnlockNames), key,
      [](const XmlKeyValue& entry, uint32_t wanted) { return entry.key < wanted; });
  // lower_bound gives the first key not below the wanted one, which for an unknown name is a
  // different, larger key or the end, hence both checks.
  if (found == std::end(gUnlockNames) || found->key != key) return false;
  *number = found->value;
  return true;
}

// A lock nobody has taken is deleted here, so when an unlock element contains several, the last
// one built counts.
void SetBuilt(CLockRecord* lock) {
  delete gState.built;
  gState.built = lock;
}

// The caller becomes the owner, and the state forgets the lock.
CLockRecord* TakeBuilt() {
  CLockRecord* lock = gState.built;
  gState.built = nullptr;
  return lock;
}

void ResetState() {
  // Has to come before the assignment, which overwrites the pointer and would leak the lock.
  delete gState.built;
  gState = UnlockState{};
}

int32_t ReadKind(const char** attributes) {
  uint32_t key = 0;
  if (!XmlAttrKeyUpper(attributes, kKindAttribute, &key)) return kUnknownKind;
  return LookupKey(kCountKinds, key, kUnknownKind);
}

// "any", "all" or a number counted from 1.
bool ReadCount(const char** attributes, uint32_t attribute, int32_t* out) {
  const char* text = nullptr;
  if (!XmlAttrString(attributes, attribute, &text)) return false;
  if (strcasecmp(text, "any") == 0) {
    *out = CCountLock::kAny;
  } else if (strcasecmp(text, "all") == 0) {
    *out = CCountLock::kAll;
  } else {
    // Stored counted from 0: "3" becomes 2. INT32_MIN is kept as it is, because subtracting 1
    // would overflow.
    int32_t number = 0;
    XmlAttrInt(attributes, attribute, &number);
    *out = number == INT32_MIN ? number : number - 1;
  }
  return true;
}

// Both counts are required. Both are read before anything is built, so a refused element leaves
// the earlier lock in place.
bool CountsStart(const char** attributes) {
  const int32_t kind = ReadKind(attributes);
  int32_t first = 0;
  int32_t second = 0;
  if (!ReadCount(attributes, kFirstCountAttribute, &first)) return false;
  if (!ReadCount(attributes, kSecondCountAttribute, &second)) return false;
  SetBuilt(new CCountLock(kind, first, second));
  return true;
}

bool GroupStart(const char** attributes) {
  int32_t number = 0;
  if (!XmlAttrInt(attributes, kXmlValueAttribute, &number)) return false;
  const char* text = nullptr;
  // A missing attribute, or any text other than "any" in whatever case, leaves the flag off.
  gState.groupAny = XmlAttrString(attributes, kSecondCountAttribute, &text) &&
                    strcasecmp(text, "any") == 0;
  gState.groupNumber = number;
  gState.groupKind = ReadKind(attributes);
  // Starts the new group empty; the old entries need no clearing, because the lock copies just the
  // counted ones.
  gState.conditionCount = 0;
  return true;
}

bool ConditionStart(const char** attributes) {
  uint32_t kindKey = 0;
  if (!XmlAttrKeyUpper(attributes, kConditionKindAttribute, &kindKey)) return false;
  // The value -1 stands until an item attribute supplies another; a missing item does not refuse
  // the condition.
  UnlockCondition condition{LookupKey(kConditionKinds, kindKey, kDefaultConditionKind), -1};
  uint32_t item = 0;
  if ((condition.kind == 0 || condition.kind == 3) &&
      XmlAttrKey(attributes, kConditionItemAttribute, &item)) {
    // Kinds 0 and 3 name a weapon, which the target turns into its statistic category.
    condition.value = XmlVocabulary_UnlockTarget().WeaponStatCategory(item);
  } else if ((condition.kind == 1 || condition.kind == 6) &&
             XmlAttrKeyUpper(attributes, kConditionItemAttribute, &item)) {
    // Kind 6 accepts each listed class, so "Melee" gives 1 and an unlisted class -1. Kind 1
    // accepts just the any-class key, giving 0; "Melee" there leaves -1.
    if (condition.kind == 6) {
      condition.value = LookupKey(kWeaponClasses, item, -1);
    } else if (item == kAnyWeaponClass) {
      condition.value = 0;
    }
  }
  // A group holds two conditions; further ones are dropped.
  if (gState.conditionCount < CConditionGroupLock::kMaxConditions) {
    // The test above keeps the count at 2 or less, which bounds this write. A dropped condition
    // still returns true.
    gState.conditions[gState.conditionCount++] = condition;
  }
  return true;
}

bool SimpleStart(const char** attributes) {
  uint32_t key = 0;
  if (!XmlAttrKeyUpper(attributes, kSimpleIndexAttribute, &key)) return false;
  // The key 0xEA94D879 is third in the list and gives index 2; a key not listed refuses the
  // element.
  const int32_t index = XmlIndexOf(kSimpleConditions, key);
  if (index < 0) return false;
  SetBuilt(new CSimpleLock(index));
  return true;
}

// The state changes after the name and the number have both been read, so a refused element leaves
// no half-filled entry.
bool UnlockElementStart(const char** attributes) {
  uint32_t key = 0;
  int32_t number = 0;
  int32_t kept = 0;
  if (!XmlAttrKeyUpper(attributes, kXmlNameAttribute, &key)) return false;
  if (!FindUnlockNumber(key, &number)) return false;
  if (!XmlAttrInt(attributes, kNumberAttribute, &kept)) return false;
  gState.unlockNumber = number;
  gState.keptNumber = kept;
  return true;
}

bool AwardElementStart(const char** attributes) {
  uint32_t key = 0;
  if (!XmlAttrKey(attributes, kXmlNameAttribute, &key)) return false;
  // The list repeats 0x4AE41C43, which does not matter for a membership test.
  if (!XmlContains(kAwardKeys, key)) return false;
  gState.awardKey = key;
  gState.awardAccepted = true;
  return true;
}

// The built lock goes to the table when the element was accepted and the table takes it;
// otherwise it is freed.
template <typename Register>
void HandOverBuilt(bool accepted, Register registerLock) {
  // Taken out of the state first, so a later SetBuilt or ResetState cannot delete a lock that the
  // table now owns. Once registered, the local pointer is null and the delete does nothing.
  CLockRecord* lock = TakeBuilt();
  if (accepted && lock != nullptr && registerLock(lock)) lock = nullptr;
  delete lock;
}

}  // namespace

// Opening elements fill the state, and counts and simple elements build their lock at once; the
// enclosing unlock or award element collects it when it closes. Unknown elements, and those
// lacking a needed attribute, return false.
bool XmlUnlockStart(void*, uint32_t hash, const char*, const char** attributes) {
  switch (hash) {
    case kXmlUnlockRoot:
      SortUnlockNames();
      // Clears what an earlier document that did not reach its closing root may have left.
      ResetState();
      return true;
    case kUnlockElement:
      return UnlockElementStart(attributes);
    case kAwardElement:
      return AwardElementStart(attributes);
    case kCountsElement:
      return CountsStart(attributes);
    case kGroupElement:
      return GroupStart(attributes);
    case kConditionElement:
      return ConditionStart(attributes);
    case kSimpleElement:
      return SimpleStart(attributes);
    default:
      return false;
  }
}

bool XmlUnlockEnd(void*, uint32_t hash, const char*) {
  UnlockXmlTarget& target = XmlVocabulary_UnlockTarget();
  switch (hash) {
    case kUnlockElement:
      HandOverBuilt(gState.unlockNumber != kNoUnlock, [&](CLockRecord* lock) {
        return target.RegisterAwardLock(gState.unlockNumber, lock, gState.keptNumber);
      });
      // Back to no unlock, so that a lock built outside an accepted unlock element is freed
      // instead of registered under the old number.
      gState.unlockNumber = kNoUnlock;
      break;
    case kAwardElement:
      HandOverBuilt(gState.awardAccepted, [&](CLockRecord* lock) {
        return target.RegisterAppearanceLock(gState.awardKey, lock);
      });
      gState.awardAccepted = false;
      break;
    case kGroupElement:
      // The group's lock is built at its closing tag because its conditions arrive as child
      // elements. A group without conditions builds nothing and leaves an earlier lock in the
      // state.
      if (gState.conditionCount > 0) {
        auto* group = new CConditionGroupLock(gState.groupKind, gState.conditions,
                                              gState.conditionCount, gState.groupNumber);
        group->any = gState.groupAny;
        SetBuilt(group);
      }
      break;
    case kXmlUnlockRoot:
      // Frees a lock that no unlock or award element took.
      ResetState();
      break;
    default:
      break;
  }
  return true;
}

// For a document given up before its closing root: frees the pending lock and restores the
// starting values.
void XmlUnlocks_Abandon() { ResetState(); }
