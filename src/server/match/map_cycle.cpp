// The map cycle's moves and the shared mode files that fill it.

#include <cstring>

#include "engine/name_hash.h"
#include "loading/xmlparser.h"
#include "platform/print.h"
#include "server/data/core_game.h"
#include "server/data/core_game_settings.h"
#include "server/data/game_xml_targets.h"
#include "server/data/game_xml_vocabulary.h"

namespace {

// The cycle ends after this many levels whatever the successors say.
constexpr uint8_t kMaxLevelsByWinner = 6;
// Longer names are cut to six characters before they are hashed, so two names that share their
// first six get the same hash.
constexpr int kStoredNameLength = 6;
constexpr uint32_t kNoValue = UINT32_MAX;

struct SharedModeFile {
  uint8_t kind;
  int8_t fileKind;
  const char* path;
};
// Looked up by kind and file number together: number 3 is found with kMapCycleInOrder but gives no
// path with kMapCycleByWinner.
const SharedModeFile kSharedModeFiles[] = {
    {kMapCycleByWinner, 0, "data/shared/mctowrus.xml"},
    {kMapCycleByWinner, 1, "data/shared/mctowbob.xml"},
    {kMapCycleByWinner, 2, "data/shared/mctowcus.xml"},
    {kMapCycleInOrder, 3, "data/shared/mcmedss.xml"},
    {kMapCycleInOrder, 4, "data/shared/mcmedcus.xml"},
    {kMapCycleSingleEntry, 5, "data/shared/mcsrcus.xml"},
};

const char* SharedModeFilePath(uint8_t kind, int8_t fileKind) {
  for (const SharedModeFile& file : kSharedModeFiles) {
    if (file.kind == kind && file.fileKind == fileKind) return file.path;
  }
  return nullptr;
}

// A successor byte from the file's number: -1 (or any value outside a byte) is none.
uint8_t SuccessorByte(int32_t value) {
  // 4 stays 4, while -1 and 300 both become kNoSuccessor. The range is tested before the cast,
  // which would otherwise turn 300 into 44.
  return value >= 0 && value < MapCycle::kNoSuccessor ? static_cast<uint8_t>(value)
                                                      : MapCycle::kNoSuccessor;
}

void FillEntry(MapCycleEntry& entry, const char* name, uint8_t axis, uint8_t allied,
               uint32_t value) {
  // The entry is reset first so nothing of an earlier name remains: strncpy adds no terminator
  // when the name fills all six characters.
  entry = MapCycleEntry{};
  if (name != nullptr) std::strncpy(entry.name, name, kStoredNameLength);
  // Hashes the stored, possibly shortened name and not the argument. AdvanceNext takes a hash of 0
  // as the end of the list.
  entry.nameHash = Crc32StringUpper(entry.name);
  entry.axisSuccessor = axis;
  entry.alliedSuccessor = allied;
  entry.value = value;
}

// The shared mode file's entries go to the cycle; how an entry reads follows the kind the
// cycle had when the file was chosen.
class MapCycleNameTable : public ModeNameTable {
 public:
  // The kind is copied because SetEntry and AppendEntry change cycle.kind during the parse. The
  // first AppendEntry makes an in-order cycle single-entry until the second one arrives, and
  // Mode() must not follow that.
  explicit MapCycleNameTable(MapCycle& cycle) : cycle_(cycle), mode_(cycle.kind) {}
  uint8_t Mode() const override { return mode_; }
  void SetEntry(int32_t index, const char* name, int32_t axisSuccessor,
                int32_t alliedSuccessor) override {
    cycle_.SetEntry(index, name, axisSuccessor, alliedSuccessor);
  }
  void AppendEntry(const char* name, int32_t value) override { cycle_.AppendEntry(name, value); }

 private:
  MapCycle& cycle_;
  uint8_t mode_;
};

}  // namespace

// Follows the Axis successor after an Axis win and the Allied one after any other result, a draw
// included. When the cycle finishes, currentIndex stays on the last level.
void MapCycle::AdvanceByWinner() {
  if (levelsPlayed >= kMaxLevelsByWinner || currentIndex >= kMapCycleEntries) {
    finished = 1;
    return;
  }
  const MapCycleEntry& entry = entries[currentIndex];
  const uint8_t next =
      GetCoreGame().GetLastWinningTeam() == kTeamAxis ? entry.axisSuccessor : entry.alliedSuccessor;
  // A successor outside the nine entries ends the cycle like "none" does.
  if (next == kNoSuccessor || next >= kMapCycleEntries) {
    finished = 1;
    return;
  }
  currentIndex = next;
}

void MapCycle::AdvanceNext() {
  currentIndex = static_cast<uint8_t>(currentIndex + 1);
  // The list ends at the table's end or at the first entry without a name hash. With three
  // entries, moving on from index 2 reaches the empty index 3 and finishes.
  if (currentIndex >= kMapCycleEntries || entries[currentIndex].nameHash == 0) finished = 1;
}

void MapCycle::SetEntry(int32_t index, const char* name, int32_t axisSuccessor,
                        int32_t alliedSuccessor) {
  if (index < 0 || index >= kMapCycleEntries) return;
  entryCount = static_cast<uint8_t>(entryCount + 1);
  kind = kMapCycleByWinner;
  FillEntry(entries[index], name, SuccessorByte(axisSuccessor), SuccessorByte(alliedSuccessor),
            kNoValue);
}

void MapCycle::AppendEntry(const char* name, int32_t value) {
  if (entryCount >= kMapCycleEntries) return;
  const uint8_t index = entryCount;
  // Both successors are the entry's own index, since an in-order cycle moves by AdvanceNext and
  // does not read them.
  FillEntry(entries[index], name, index, index, static_cast<uint32_t>(value));
  entryCount = static_cast<uint8_t>(entryCount + 1);
  // Worked out again after each append: one entry gives the single-entry kind, and from the second
  // on the cycle runs in order.
  kind = entryCount == 1 ? kMapCycleSingleEntry : kMapCycleInOrder;
}

void MapCycle::SetKindAndLoad(uint8_t newKind, int8_t newFileKind) {
  // Both values must be stored before the load, which picks the file by them. The entries read may
  // then change kind again.
  kind = newKind;
  fileKind = newFileKind;
  LoadSharedModeXml(*this);
}

void LoadSharedModeXml(MapCycle& cycle) {
  if (const char* path = SharedModeFilePath(cycle.kind, cycle.fileKind)) {
    MapCycleNameTable table(cycle);
    // The parser's callbacks reach the cycle through this pointer. The table is a local object, so
    // the pointer is cleared before it goes out of scope, after a failed parse too.
    XmlVocabulary_SetNameTable(&table);
    if (!XmlParser::ParseFile(path)) {
      PRINT_print(kPrintChannelGeneral, "MapCycle - cannot read the mode file '%s'\n", path);
    }
    XmlVocabulary_SetNameTable(nullptr);
  }
  // The position starts afresh whether or not a file was found or could be read.
  cycle.currentIndex = 0;
  cycle.levelsPlayed = 0;
  cycle.finished = 0;
  cycle.skip = 0;
}
