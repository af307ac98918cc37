/*
 * Turns loaded image blocks into live animation objects and keeps them in process-wide tables. A
 * bank is relocated and measured first, then put in a slot, then indexed by name, while its
 * transitions and entries go to the AnimSystem when one exists. Skeleton and animated-object
 * blocks are cached by block address, and the level table is a single object kept until its reset.
 * The slots hold the counted references to the banks; the name maps hold bare pointers, so slots
 * and maps are emptied together.
 */
#include "anim/anim_registry.h"

#include <array>
#include <cstring>
#include <map>
#include <memory>

#include "anim/anim_system.h"
#include "anim/operation_tasks.h"
#include "engine/image/reloc_context.h"
#include "engine/name_hash.h"
#include "platform/print.h"

namespace Kesta {
namespace Character {

namespace {

// Bounds the whole path, folders included, so a longer path loses its tail, extension and all,
// before the base name is taken from it.
constexpr size_t kBankNameMax = 255;
// One record: the kind word is read at byte 64 and the name field at byte 68.
constexpr uint32_t kAnimObjectRecordBytes = 76;

// Slots fill from 0 upwards and used is the next free one. No single bank is taken out here, so
// the count falls only when the whole registry is cleared.
struct BankRegistry {
  std::array<StateRef, kBankSlots> slots;
  uint32_t used = 0;
  std::map<const State*, std::string> names;
  std::map<uint32_t, State*> byName;
};

// Made on first use and never deleted, so no destructor runs over the registry at process exit.
// The three accessors below work the same way.
BankRegistry& Banks() {
  static auto* banks = new BankRegistry();
  return *banks;
}

std::unique_ptr<AnimationBank>& LevelTable() {
  static auto* table = new std::unique_ptr<AnimationBank>();
  return *table;
}

std::map<const void*, std::unique_ptr<Skeleton>>& Skeletons() {
  static auto* skeletons = new std::map<const void*, std::unique_ptr<Skeleton>>();
  return *skeletons;
}

std::map<const void*, std::unique_ptr<AnimObjectData>>& AnimObjects() {
  static auto* objects = new std::map<const void*, std::unique_ptr<AnimObjectData>>();
  return *objects;
}

}  // namespace

// The extension is found by position, not by searching for a dot: the fourth character from the
// end must be '.'. "a/b.anm" becomes "a/b" and then "b", while ".anm" stays whole because it has 4
// characters. The length test runs on the path with its folders still on. A null path gives an
// empty name.
std::string BankBaseName(const char* path) {
  if (path == nullptr) return std::string();
  std::string name(path, strnlen(path, kBankNameMax));
  if (name.size() >= 5 && name[name.size() - 4] == '.') name.resize(name.size() - 4);
  const size_t slash = name.find_last_of("\\/");
  if (slash != std::string::npos) name.erase(0, slash + 1);
  return name;
}

// Every check that can refuse the bank comes before the first write to a slot, a map or the
// AnimSystem, so an early return has nothing to undo; the relocated state is freed by its
// unique_ptr.
StateRef RegisterAnimationBank(const void* image, uint32_t size, const char* path) {
  const std::string baseName = BankBaseName(path);
  BankRegistry& banks = Banks();
  if (image == nullptr) {
    PRINT_alert("RegisterAnimationBank - '%s': no image\n", baseName.c_str());
    return StateRef();
  }
  // Tested before the relocation, so a full registry costs no walk over the image. With 64 slots
  // the 65th bank is refused.
  if (banks.used >= kBankSlots) {
    PRINT_alert("RegisterAnimationBank - '%s': refused, all %u bank slots are in use\n", baseName.c_str(),
                kBankSlots);
    return StateRef();
  }
  std::string error;
  std::unique_ptr<State> relocated = State::Relocate(ImageView(image, size), &error);
  if (!relocated) {
    PRINT_alert("RegisterAnimationBank - '%s': its animation data is damaged (%s)\n", baseName.c_str(),
                error.c_str());
    return StateRef();
  }
  // Each entry's expansion, measured once: a bank that could stall its instantiation is refused.
  PlaybackTask::OperationMeasure measure;
  for (uint32_t i = 0; i < relocated->EntryCount(); ++i) {
    uint64_t tasks = 0;
    std::string reason;
    const char* name = relocated->EntryNameAt(i) != nullptr ? relocated->EntryNameAt(i) : "";
    if (!measure.Measure(relocated->EntryOperation(i), &tasks, &reason)) {
      PRINT_alert("RegisterAnimationBank - '%s': its animation data is damaged (entry %u '%s': %s)\n",
                  baseName.c_str(), i, name, reason.c_str());
      return StateRef();
    }
    // The limit itself is allowed: an entry of exactly kOperationMaxTasks passes and one task more
    // refuses the whole bank.
    if (tasks > PlaybackTask::kOperationMaxTasks) {
      PRINT_alert("RegisterAnimationBank - '%s': refused, entry %u '%s' expands to more than %llu tasks\n",
                  baseName.c_str(), i, name, static_cast<unsigned long long>(PlaybackTask::kOperationMaxTasks));
      return StateRef();
    }
  }
  // This hash keeps the letter case of the name, unlike the upper-case key of byName below.
  // Lookups in the AnimSystem must therefore use the same spelling as the path given here.
  const uint32_t bankHash = Crc32String(baseName.c_str());
  // Ownership passes from the unique_ptr to the counted handle; from here on the bank lives by its
  // references.
  StateRef bank(relocated.release());
  AnimSystem* system = AnimSystem_Get();
  if (system != nullptr) {
    for (const BankTransition& t : bank->Transitions()) system->RegisterTransition(t.to, t.from, bankHash, t.value);
  }
  // The slot's copy of the handle keeps the bank alive after the caller drops the returned one,
  // which the bare pointers in the maps depend on.
  banks.slots[banks.used++] = bank;
  if (path != nullptr) {
    banks.names[bank.get()] = baseName;
    // A second bank of the same base name, whatever its letter case, takes over the look-up. The
    // earlier one keeps its slot and its entry in names.
    banks.byName[Crc32StringUpper(baseName.c_str())] = bank.get();
  }
  if (system != nullptr) {
    // An unnamed entry registers under the hash of no name, 0.
    for (uint32_t i = 0; i < bank->EntryCount(); ++i) {
      if (!bank->EntryPresent(i)) continue;
      // The system stores the bare operation pointer, which belongs to the bank, so it may be used
      // only while the bank lives.
      system->RegisterAnimation(bankHash, Crc32String(bank->EntryNameAt(i)), bank->EntryOperation(i));
    }
  }
  PRINT_print(kPrintChannelGeneral, "RegisterAnimationBank - '%s': %u entries, %u transitions\n", baseName.c_str(),
              bank->EntryCount(), static_cast<uint32_t>(bank->Transitions().size()));
  return bank;
}

// Ignores folders, extension and letter case: "x/Hero.anm" and "hero" reach the same bank. The
// result is a new handle on it, empty when the name is unknown.
StateRef FindAnimationBank(const char* path) {
  const BankRegistry& banks = Banks();
  const auto found = banks.byName.find(Crc32StringUpper(BankBaseName(path).c_str()));
  return found == banks.byName.end() ? StateRef() : StateRef(found->second);
}

// The text belongs to the map, so the pointer ends with ClearAnimationRegistries; copy it to keep
// it longer.
const char* GetAnimationBankName(const State* bank) {
  const BankRegistry& banks = Banks();
  const auto found = banks.names.find(bank);
  return found == banks.names.end() ? nullptr : found->second.c_str();
}

uint32_t RegisteredBankCount() { return Banks().used; }

// A null block counts as success, since a level need not have a table. The new table is stored
// only after it relocated, so a failed call leaves the way open for another.
bool RelocateLevelAnimationTable(const void* block, uint32_t size) {
  if (block == nullptr || LevelTable()) return true;
  std::string error;
  std::unique_ptr<AnimationBank> table = AnimationBank::Relocate(ImageView(block, size), &error);
  if (!table) {
    PRINT_alert("RelocateLevelAnimationTable: its animation data is damaged (%s)\n", error.c_str());
    return false;
  }
  PRINT_print(kPrintChannelGeneral, "RelocateLevelAnimationTable: %u animations\n", table->Count());
  LevelTable() = std::move(table);
  return true;
}

const AnimationBank* GetLevelAnimationTable() { return LevelTable().get(); }

void ResetLevelAnimationTable() {
  LevelTable().reset();
}

// The address alone is the key, and a known block is not read again. The registry must be cleared
// before that memory is reused for another block, or the old skeleton would be answered for it. A
// failed block is not remembered and is tried anew on the next call.
const Skeleton* RegisterSkeletonData(const void* block, uint32_t size) {
  auto& skeletons = Skeletons();
  const auto known = skeletons.find(block);
  if (known != skeletons.end()) return known->second.get();
  if (block == nullptr) return nullptr;
  std::string error;
  std::unique_ptr<Skeleton> skeleton = Skeleton::Relocate(ImageView(block, size), &error);
  if (!skeleton) {
    PRINT_alert("RegisterSkeletonData: its animation data is damaged (%s)\n", error.c_str());
    return nullptr;
  }
  const Skeleton* out = skeleton.get();
  skeletons[block] = std::move(skeleton);
  return out;
}

// Cached by address like the skeletons. The record count is the byte at offset 2 and the records
// start at offset 4, so 3 records need 4 + 3 * 76 = 232 bytes.
const AnimObjectData* RegisterAnimObjectData(const void* block, uint32_t size) {
  auto& objects = AnimObjects();
  const auto known = objects.find(block);
  if (known != objects.end()) return known->second.get();
  if (block == nullptr) return nullptr;
  const ImageView view(block, size);
  std::string error = "the block is shorter than its header";
  const auto count = view.Get<uint8_t>(2);
  if (count) {
    const uint64_t extent = 4 + uint64_t{kAnimObjectRecordBytes} * *count;
    // Proves that all records lie inside the block, which is why the kind word can be read below
    // without a test of its own.
    if (view.Contains(0, extent)) {
      RelocContext context(view, static_cast<uint32_t>(extent));
      auto data = std::make_unique<AnimObjectData>();
      // The block is referred to, not copied, so it must stay loaded as long as this data is in
      // use.
      data->block = view.bytes;
      for (uint32_t i = 0; i < *count && !context.failed(); ++i) {
        const uint64_t record = 4 + uint64_t{kAnimObjectRecordBytes} * i;
        TextField name;
        if (!ResolveTextField(context, view.bytes + record + 68, &name)) break;
        // Names and kinds are pushed as a pair, so index i means record i in both.
        data->names.push_back(name);
        data->kinds.push_back(*view.Get<uint32_t>(record + 64));
      }
      if (!context.failed()) {
        const AnimObjectData* out = data.get();
        objects[block] = std::move(data);
        return out;
      }
      error = context.error();
    } else {
      error = "the block is shorter than its " + std::to_string(*count) + " records";
    }
  }
  PRINT_alert("RegisterAnimObjectData: its animation data is damaged (%s)\n", error.c_str());
  return nullptr;
}

// Drops the registry's references only: a bank with a handle elsewhere lives on, but is no longer
// found by name.
void ClearAnimationRegistries() {
  BankRegistry& banks = Banks();
  for (StateRef& slot : banks.slots) slot.Reset();
  banks.used = 0;
  banks.names.clear();
  banks.byName.clear();
}

// Deletes the data, so pointers from RegisterAnimObjectData end here; the same holds for skeletons
// and the clear below.
void ClearAnimObjectRegistry() { AnimObjects().clear(); }

void ClearSkeletonRegistry() { Skeletons().clear(); }

}  // namespace Character
}  // namespace Kesta
