/*
 * Turns the elements of a detail document into fields of one DetailComponentRecord. The caller
 * sets the target record first; the XML layer then calls the start handler, which passes each
 * child element to DetailChild, and the end handler, which drops the target when the outermost
 * root closes. The target pointer and the count of open roots are file-wide state shared by these
 * handlers. The two name arrays are sized by one element and filled by later ones, so the size has
 * to come first in the document.
 */
#include "object/compartments/detail_xml_vocabulary.h"

#include <cstdint>

#include "loading/xmlparser.h"
#include "loading/xmlparser_attributes.h"
#include "object/compartments/detail_component_record.h"
#include "system/memory_manager.h"

namespace {

constexpr uint32_t kDetailRoot = 0x020483E7u;

constexpr uint32_t kDetailNames = 0x128A1FE2u;
// These two attributes serve both the single name pair of kDetailNames and the pair in each
// kDetailArrayEntry.
constexpr uint32_t kDetailFirstName = 0x5B202232u;
constexpr uint32_t kDetailSecondName = 0xA17BABB6u;
constexpr uint32_t kDetailTwoFloats = 0x91E285BCu;
constexpr uint32_t kDetailTwoFloatsAttributes[2] = {0xFE6719BAu, 0xD9B95153u};
constexpr uint32_t kDetailFloatInts = 0xEDC23C19u;
constexpr uint32_t kDetailFloatIntsFloat = 0xD18B2924u;
constexpr uint32_t kDetailFloatIntsInts[2] = {0x109FF4C7u, 0x6798C451u};
constexpr uint32_t kDetailFourFloats = 0x969CC6C9u;
constexpr uint32_t kDetailFourFloatsAttributes[4] = {0x3C3B52FEu, 0x4B3C6268u, 0x2EB0B691u,
                                                     0x59B78607u};
constexpr uint32_t kDetailArraySize = 0xA2950968u;
constexpr uint32_t kDetailArrayCount = 0x728D86D2u;
constexpr uint32_t kDetailArrayEntry = 0xFD126A56u;
constexpr uint32_t kDetailAccepted = 0xF16CC850u;

DetailComponentRecord* gDetailTarget = nullptr;
// Open detail roots: the record is forgotten when the outermost one ends.
uint32_t gDetailRootsOpen = 0;

void FreeDetailArrays(DetailComponentRecord& record) {
  record.cptFileNames.Free();
  record.rtcFileNames.Free();
}

// The capacity must be at least 1, which the caller checks. On refusal or a failed allocation the
// result is an empty array that owns nothing, so AppendName drops its entries and Free has nothing
// to release.
XmlDynArray MakeNameArray(int32_t capacity, const char* tag) {
  XmlDynArray array;
  // A count that the SYSTEM pool could never hold is refused in every build, also where pool
  // blocks come from the C runtime.
  const uint64_t bytes = static_cast<uint64_t>(capacity) * sizeof(uint32_t);
  // The size is worked out in 64 bits: a count of 0x40000000 gives 4294967296 bytes here, where a
  // 32-bit product would wrap to 0 and pass the test.
  if (bytes > GetPoolDefinition(kPoolSystem).Bytes()) return array;
  array.data = static_cast<uint32_t*>(PoolAlloc(
      kPoolSystem, tag, capacity * static_cast<int32_t>(sizeof(uint32_t)), 0, 0, 0));
  if (array.data == nullptr) return array;
  array.capacity = static_cast<uint32_t>(capacity);
  array.owned = true;
  array.pool = kPoolSystem;
  return array;
}

// A cell without the name appends 0 (no compartment), so that both arrays stay in step with
// the cells.
void AppendName(XmlDynArray& array, const char** attributes, uint32_t attribute) {
  uint32_t key = 0;
  // Entries beyond the announced count are dropped, as are entries that arrive before the arrays
  // exist; the block never grows.
  if (array.count >= array.capacity || array.data == nullptr) return;
  if (!XmlAttrKeyUpper(attributes, attribute, &key)) key = 0;
  array.data[array.count++] = key;
}

bool DetailChild(DetailComponentRecord& record, uint32_t hash, const char** attributes) {
  switch (hash) {
    case kDetailNames:
      XmlAttrKeyUpper(attributes, kDetailFirstName, &record.nameKeys[0]);
      XmlAttrKeyUpper(attributes, kDetailSecondName, &record.nameKeys[1]);
      return true;
    case kDetailTwoFloats:
      XmlAttrFloat(attributes, kDetailTwoFloatsAttributes[0], &record.floats[0]);
      XmlAttrFloat(attributes, kDetailTwoFloatsAttributes[1], &record.floats[1]);
      return true;
    case kDetailFloatInts:
      XmlAttrFloat(attributes, kDetailFloatIntsFloat, &record.floats[2]);
      XmlAttrInt(attributes, kDetailFloatIntsInts[0], &record.ints[0]);
      XmlAttrInt(attributes, kDetailFloatIntsInts[1], &record.ints[1]);
      return true;
    case kDetailFourFloats:
      for (int i = 0; i < 4; ++i) {
        XmlAttrFloat(attributes, kDetailFourFloatsAttributes[i], &record.moreFloats[i]);
      }
      return true;
    case kDetailArraySize: {
      int32_t capacity = 0;
      // Without a readable count the element is refused and the arrays already held stay as they
      // are.
      if (!XmlAttrInt(attributes, kDetailArrayCount, &capacity)) return false;
      if (capacity >= 1) {
        // The old blocks go back to the pool before the new arrays overwrite their pointers. A
        // second size element therefore starts over and loses the names read so far. A count below
        // 1 skips this and keeps them.
        FreeDetailArrays(record);
        record.cptFileNames = MakeNameArray(capacity, "DetailCptFileNames");
        record.rtcFileNames = MakeNameArray(capacity, "DetailRtcFileNames");
      }
      return true;
    }
    case kDetailArrayEntry:
      AppendName(record.cptFileNames, attributes, kDetailFirstName);
      AppendName(record.rtcFileNames, attributes, kDetailSecondName);
      return true;
    case kDetailAccepted:
      return true;
    default:
      return false;
  }
}

// A detail document broke off: its record is not written after it.
void AbandonDetail() {
  // The end tags of the open roots will not arrive, so the count is cleared with the target;
  // otherwise the next document's root would count as nested and its end would not forget the
  // record.
  gDetailTarget = nullptr;
  gDetailRootsOpen = 0;
}

}  // namespace

void XmlVocabulary_SetDetailTarget(DetailComponentRecord* record) {
  gDetailTarget = record;
  gDetailRootsOpen = 0;
}
DetailComponentRecord* XmlVocabulary_GetDetailTarget() { return gDetailTarget; }

bool XmlDetailStart(void*, uint32_t hash, const char*, const char** attributes) {
  if (hash == kDetailRoot) {
    // The root is counted and accepted even without a target; its children are then refused by the
    // null test below.
    ++gDetailRootsOpen;
    return true;
  }
  if (gDetailTarget == nullptr) return false;
  return DetailChild(*gDetailTarget, hash, attributes);
}

bool XmlDetailEnd(void*, uint32_t hash, const char*) {
  // The count is tested before it is decremented, so an unmatched root end cannot wrap the
  // unsigned value. With a root nested in a root it goes 2, 1, 0, and only the last step forgets
  // the record.
  if (hash == kDetailRoot && gDetailRootsOpen > 0 && --gDetailRootsOpen == 0) {
    gDetailTarget = nullptr;
  }
  return true;
}

bool XmlDetail_Register() {
  return XmlRegisterTopLevelElement(kDetailRoot, XmlDetailStart, XmlDetailEnd, AbandonDetail);
}
