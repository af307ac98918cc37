// Fuzz target for the XML layer and its vocabularies: the input is one XML document, parsed
// with every vocabulary's target in place (levels, unlocks, a name table, a detail record,
// Havok shapes), whole or in two pieces. The records must stay within their limits: at most
// 16 shapes of 128 vertices and planes with unit (or no) rotations, name arrays within their
// capacity, condition groups of at most two conditions.
//
// Input: one options byte (bits 0-1 the name table's mode, bit 2 parse in two pieces, bits
// 3-7 where the first piece ends), then the document.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/name_registry.h"
#include "loading/xmlparser.h"
#include "object/compartments/detail_component_record.h"
#include "object/compartments/detail_xml_vocabulary.h"
#include "physics/xml_havok_vocabulary.h"
#include "server/data/game_xml_targets.h"
#include "server/data/game_xml_vocabulary.h"
#include "server/data/level_list.h"
#include "server/data/unlock_locks.h"
#include "system/memory_manager.h"

namespace {

void Check(bool condition, const char* what) {
  if (!condition) {
    fprintf(stderr, "XML vocabulary check failed: %s\n", what);
    abort();
  }
}

class Levels : public GameXmlTarget {
 public:
  bool SkipsGameElement() override { return false; }
  void SetLevelCount(int32_t) override {}
  void SetGameKey(uint32_t) override {}
  LevelRecord* FindOrAddLevel(const char* name) override {
    Check(name != nullptr, "level name");
    if (levels.size() >= 8 && levels.count(name) == 0) return nullptr;
    return &levels[name];
  }
  std::map<std::string, LevelRecord> levels;
};

class Unlocks : public UnlockXmlTarget {
 public:
  bool RegisterAwardLock(int32_t index, CLockRecord* lock, int32_t) override {
    Check(index >= 0 && index < 44 && lock != nullptr, "award lock");
    return Keep(lock);
  }
  bool RegisterAppearanceLock(uint32_t, CLockRecord* lock) override { return Keep(lock); }
  int32_t WeaponStatCategory(uint32_t hash) override { return static_cast<int32_t>(hash & 15); }

  bool Keep(CLockRecord* lock) {
    if (auto* group = dynamic_cast<CConditionGroupLock*>(lock)) {
      Check(group->conditionCount >= 1 && group->conditionCount <= 2, "group conditions");
    }
    // Refusing some of them makes the vocabulary free those.
    if (locks.size() % 3 == 2) {
      locks.emplace_back(nullptr);
      return false;
    }
    locks.emplace_back(lock);
    return true;
  }
  std::vector<std::unique_ptr<CLockRecord>> locks;
};

class NameTable : public ModeNameTable {
 public:
  explicit NameTable(uint8_t mode) : mode_(mode) {}
  uint8_t Mode() const override { return mode_; }
  void SetEntry(int32_t, const char* name, int32_t, int32_t) override { Check(name, "entry name"); }
  void AppendEntry(const char* name, int32_t) override { Check(name != nullptr, "entry name"); }

 private:
  uint8_t mode_;
};

void CheckArray(const XmlDynArray& array) {
  Check(array.count <= array.capacity, "name array within capacity");
  for (uint32_t i = 0; i < array.count; ++i) Check(array.data != nullptr, "name array data");
}

void CheckShapes() {
  Check(Xml::HavokHandler::GetShapeCount() <= kXmlHavokShapes, "shape count");
  for (uint32_t i = 0; i < kXmlHavokShapes; ++i) {
    const XmlHavokShape& shape = Xml::HavokHandler::GetShapes()[i];
    Check(shape.vertexCount <= kXmlHavokShapeVertices, "vertex count");
    Check(shape.planeCount <= kXmlHavokShapePlanes, "plane count");
    const float* q = shape.rotation;
    const float length = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    Check(length == 0.0f || std::fabs(length - 1.0f) < 1e-3f, "unit rotation or none");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The Havok vocabulary reports unknown elements on standard output; the fuzzer's own
  // output goes to standard error.
  static const bool ready = (MemoryManager_Startup(), freopen("/dev/null", "w", stdout),
                             GameXmlVocabularies_Register(), XmlDetail_Register(),
                             XmlHavok_Register(), true);
  (void)ready;
  if (size == 0) return 0;
  const uint8_t options = data[0];
  const char* document = reinterpret_cast<const char*>(data + 1);
  const uint32_t length = static_cast<uint32_t>(size - 1);

  NameRegistry::Init();
  Levels levels;
  Unlocks unlocks;
  NameTable table(options & 3);
  DetailComponentRecord detail;
  XmlVocabulary_SetGameTarget(&levels);
  XmlVocabulary_SetUnlockTarget(&unlocks);
  XmlVocabulary_SetNameTable(&table);
  XmlVocabulary_SetDetailTarget(&detail);
  Xml::HavokHandler::Reset();

  if (options & 4) {
    XmlDocumentHandler handler;
    XmlParser parser(&handler);
    const uint32_t first = std::min<uint32_t>(length, options >> 3);
    if (parser.ParseBufferMember(document, first, false)) {
      parser.ParseBufferMember(document + first, length - first, true);
    }
  } else {
    XmlParser::ParseBuffer(document, length, true);
  }

  CheckShapes();
  CheckArray(detail.cptFileNames);
  CheckArray(detail.rtcFileNames);
  detail.cptFileNames.Free();
  detail.rtcFileNames.Free();
  // A document that did not close its detail root leaves the record named; forget it here.
  XmlVocabulary_SetDetailTarget(nullptr);
  XmlVocabulary_SetNameTable(nullptr);
  XmlVocabulary_SetUnlockTarget(nullptr);
  XmlVocabulary_SetGameTarget(nullptr);
  XmlVocabulary_AbandonDocument();
  NameRegistry::Shutdown();
  return 0;
}
