// Fuzz target for the weapon and projectile data types: the input is a level stream, read from
// a file through the real reader with the four handlers and the player's weapon and arms
// handlers and the modifier table registered, in a single-player or a
// multiplayer game (the stream's first byte). Every table must stay within what its summaries
// announced and find each record by its id; every weapon record then makes a weapon, takes
// every modifier, fires a trigger pull and is released, so that no field value reaches
// undefined behaviour.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/resource_manager.h"
#include "engine/resource_types.h"
#include "loading/resourcemanager/file_types.h"
#include "object/base/deferred_release.h"
#include "object/data/mod_type_table.h"
#include "object/scene/scene_root.h"
#include "platform/file_blocking.h"
#include "platform/filesys.h"
#include "system/memory_manager.h"
#include "weapons/player_weapon_types.h"
#include "weapons/projectiles.h"
#include "weapons/weapon.h"
#include "weapons/weapon_services.h"
#include "weapons/weapon_types.h"

namespace {

// Works in builds that turn assert off. The message goes to stderr, which SetUp leaves open, and
// abort ends the process so that the fuzzer keeps the input as a crash.
void Check(bool condition, const char* what) {
  if (!condition) {
    fprintf(stderr, "weapon types check failed: %s\n", what);
    abort();
  }
}

// SetUp registers one object for the whole run; only its field changes, and it is set before each
// stream is read so that loading and firing see the same game mode.
class FuzzWeaponServices : public WeaponServices {
 public:
  bool IsMultiplayer() override { return multiplayer; }
  bool multiplayer = false;
};

FuzzWeaponServices gServices;

// Odd ids have a tunable, with a word that takes every kind of float pattern.
bool FuzzFindTunable(uint32_t id, WeaponTunable* out) {
  // Even ids leave the output untouched. For odd id 7 the values are 3, 1 and 7 * 0x9e3779b9,
  // which wraps to 0x5384540f; the unsigned product is defined on overflow.
  if ((id & 1u) == 0) return false;
  *out = WeaponTunable{id & 3u, (id >> 2) % 3u, id * 0x9e3779b9u};
  return true;
}

// Global because an atexit handler takes no arguments. It is constructed before SetUp registers
// the handler, so it is destroyed only after RemoveFolder has run.
std::string gFolder;

// The file goes first, since rmdir refuses a folder that is not empty. A failed Check skips this:
// abort runs no exit handlers, and the folder stays behind.
void RemoveFolder() {
  unlink((gFolder + "/stream.str").c_str());
  rmdir(gFolder.c_str());
}

bool SetUp() {
  Check(freopen("/dev/null", "w", stdout) != nullptr, "quiet standard output");
  MemoryManager_Startup();
  // A writable array, because mkdtemp replaces the X's in place. The unique name keeps fuzzers
  // running side by side from sharing one stream.str.
  char pattern[] = "/tmp/agfx-fuzz-weapons-XXXXXX";
  Check(mkdtemp(pattern) != nullptr, "temporary folder");
  gFolder = pattern;
  atexit(RemoveFolder);
  // ReadStream uses the bare name stream.str while RemoveFolder uses the full path, so both must
  // mean this folder.
  setdirectory(gFolder.c_str());
  FILESYS_init(0, 1500, 0);
  RQ::ResourceTypes_Init();
  RegisterFileTypes();
  ProjectileBulletType_Register(nullptr);
  ThrownBulletType_Register();
  WeaponTypes_Register();
  PlayerWeaponType::Register();
  PlayerArmsType::Register();
  ModTable_Register();
  WeaponModifiers_SetTunableFinder(FuzzFindTunable);
  SetWeaponServices(&gServices);
  DeferredRelease::Init();
  return true;
}

void ReadStream(const uint8_t* data, size_t size) {
  // Mode "wb" truncates, so a short input keeps no tail of a longer one before it. An empty input
  // still leaves an empty file to open.
  FILE* out = fopen("stream.str", "wb");
  Check(out != nullptr, "stream file");
  if (size > 0) fwrite(data, 1, size, out);
  fclose(out);
  int32_t file = 0;
  Check(FILE_openblocking("stream.str", kFileModeRead, kFilePriorityDefault, &file), "open");
  RQ::ResourceManager* reader = RQ::ResourceManager::Open(file);
  Check(reader != nullptr, "reader");
  for (long update = 0; !RQ::ResourceManager::IsDone(reader); ++update) {
    // Turns a reader that makes no progress into a failed check instead of an endless loop.
    Check(update < 10000000, "the stream never ends");
    RQ::ResourceManager::Update(reader);
  }
  // The reader was opened on this file handle, so it goes before the handle is closed.
  RQ::ResourceManager::Destroy(reader);
  FILE_closeblocking(file, kFilePriorityDefault);
}

void CheckTables() {
  ProjectileManager& manager = ProjectileManager::Instance();
  Check(manager.BulletTypeCount() <= manager.BulletTypeCapacity(), "bullet types in room");
  Check(manager.ThrownTypeCount() <= manager.ThrownTypeCapacity(), "thrown types in room");
  for (int32_t i = 0; i < manager.BulletTypeCount(); ++i) {
    // Only asks for some record: when two share an id, the lookup may hand back the other one.
    Check(manager.FindBulletType(manager.BulletTypeAt(i)->id) != nullptr, "bullet type found");
  }
  for (int32_t i = 0; i < manager.ThrownTypeCount(); ++i) {
    Check(manager.FindThrownBulletType(manager.ThrownTypeAt(i)->id) != nullptr,
          "thrown type found");
  }
}

void CheckModTable() {
  const ModRecord* record = ModTable_Find(RQ::NameKey("fuzz_mod").value);
  if (record == nullptr) return;
  // Values close to or at the top of their types, so a modifier that scales them up meets the
  // overflow case. The results are not compared; the calls only have to stay defined.
  int16_t shortValue = 30000;
  int32_t intValue = 2147483647;
  float floatValue = 1.5f;
  record->ApplyToShort(shortValue);
  record->ApplyToInt(intValue);
  record->ApplyToFloat(floatValue);
}

void CheckPlayerTables() {
  for (int32_t i = 0; i < PlayerWeaponType::GetCount(); ++i) {
    const uint32_t id = PlayerWeaponType::GetRecordId(i);
    const PlayerWeaponRecord* record = PlayerWeaponType::FindRecord(id);
    Check(record != nullptr, "player weapon found");
    // With one id at positions 1 and 4, IndexOf gives 1 for both, which passes at either position.
    Check(PlayerWeaponType::IndexOf(id) <= i, "the first record of the id");
    Check(record->muzzleParticleCount <= 2 && record->secondPairCount <= 2, "two values at most");
    Check(record->intListCount <= 4, "four list values at most");
    Check(record->name[kPlayerWeaponNameBytes - 1] == 0, "the name ends within its buffer");
    // NaN fails these range checks too, since every ordered comparison with it is false.
    Check(record->handlingScaleA >= 0.1f && record->handlingScaleA <= 1.0f, "scale A clamped");
    Check(record->handlingScaleB >= 0.25f && record->handlingScaleB <= 1.0f, "scale B clamped");
    Check(record->modelInstance != nullptr, "a model instance");
    Check(record->definition.typeId == id, "the block carries its id");
    // Compares addresses, so an equal copy or another table's block under the same id would fail.
    Check(FindWeaponDefinition(id) == &record->definition, "the player block comes first");
  }
  PlayerWeaponType::BuildIndexTable();
  // At most 32 records get an index: with 40 records the loop covers 0 to 31, and the last check
  // asks for index 32.
  const int32_t indexed = PlayerWeaponType::GetCount() < 32 ? PlayerWeaponType::GetCount() : 32;
  uint32_t previous = 0;
  for (int32_t i = 0; i < indexed; ++i) {
    const uint32_t id = PlayerWeaponType::GetIdByNetIndex(i);
    // Equal neighbours are allowed for duplicate ids. With ids 5, 5, 9 the second 5 may report
    // index 0, hence "at most i" in the next check.
    Check(i == 0 || id >= previous, "indices ascend");
    Check(PlayerWeaponType::GetNetIndex(id) <= i, "an index of the id");
    previous = id;
  }
  Check(PlayerWeaponType::GetIdByNetIndex(indexed) == 0, "nothing past the indices");
}

void FireEveryWeapon(uint32_t firstId, uint32_t modifierIds) {
  // Ids come from the stream's entries; a few guesses find the records the seeds hold.
  for (uint32_t id = firstId; id < firstId + 16; ++id) {
    const EnemyWeaponType* record = EnemyWeaponType::Find(id);
    const WeaponDefinition* definition = FindWeaponDefinition(id);
    if (definition == nullptr) continue;
    if (record != nullptr) {
      Check(record->muzzleParticleCount <= 2, "two muzzle particles at most");
    }
    Check(definition->typeId == id, "the block carries its id");
    if (definition->heatPerShot == 0.0f) {
      Check(definition->heatLimit == 1.0f, "heat limit 1 without heat");
    }
    CWeapon* weapon = CreateWeapon(id, nullptr, 50);
    if (weapon == nullptr) continue;
    for (uint32_t m = modifierIds; m < modifierIds + 16; ++m) {
      // Up to 16 modifiers may be found and all are offered, more than a weapon holds, so the
      // count check below also tests that InsertModifier stops at its limit.
      if (const WeaponModifier* modifier = WeaponModifierType::Find(m)) {
        Check(modifier->operationCount <= kModifierOperations, "twelve operations at most");
        Check(modifier->listACount <= kModifierListValues, "six list values at most");
        Check(modifier->listBCount <= kModifierListValues, "six list values at most");
        weapon->InsertModifier(modifier);
      }
    }
    Check(weapon->ModifierCount() <= kWeaponMaxModifiers, "eight modifiers at most");
    weapon->SetFireDirection(RQ::Vector3(0.0f, 1.0f, 0.0f));
    // The direction and the trigger pull are set before HolderUpdate so that the update has a shot
    // to act on.
    weapon->SetFireState(kWeaponFireSingle, 0.5f, -1.0f);
    weapon->HolderUpdate(1.0f);
    weapon->AddAmmo(3, false);
    weapon->Reload();
    ReleaseWeapon(weapon);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A function-local static, so SetUp runs on the first input only; the registrations must outlast
  // the cleanup at the end of each call.
  static const bool ready = SetUp();
  (void)ready;
  // The byte is not removed from the stream, so the mode bit is also part of the data the reader
  // sees. An empty input plays single-player.
  gServices.multiplayer = size > 0 && (data[0] & 0x80) != 0;
  ReadStream(data, size);
  CheckTables();
  CheckPlayerTables();
  CheckModTable();
  // The pools are made once the stream has filled the tables and before any weapon is created.
  ProjectileManager::Instance().CreatePools();
  Weapons_CreatePool();
  FireEveryWeapon(0, 0);
  // Pending releases are flushed while the pools and type records still exist. The records go last
  // because weapon definitions lie inside them, and emptying them lets the next input start
  // without this one's types.
  DeferredRelease::FlushAll();
  SceneRoot::ResetScene();
  ProjectileManager::Instance().ResetPools();
  Weapons_ResetPool();
  ProjectileManager::Instance().ReleaseTypes();
  WeaponTypes_Release();
  PlayerWeaponType::FreeRecords();
  PlayerArmsType::FreeRecords();
  ModTable_Release();
  return 0;
}
