/*
 * Makes soldiers for spawner objects within the limiter's bounds and keeps a record tying each one
 * to its script object. A request either spawns at once, replaces a far soldier, waits in the
 * fixed queue or is dropped. Once per frame the step ages the queue, asks distant soldiers to
 * leave, spawns what now fits and opens a new frame for the limiter. A record ends through Release
 * or through its soldier's own destruction, and both ways unlink it and report the loss once. The
 * hook table, the limiter and the queue are shared file state without locking.
 */
#include "player/soldier_spawner.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/name_hash.h"
#include "engine/random.h"
#include "object/data/property_database.h"
#include "object/data/world_entry.h"
#include "object/entity/script_object.h"
#include "object/entity/world.h"
#include "object/level/script_system.h"
#include "object/scene/game_object.h"
#include "object/scene/scene_root.h"
#include "object/spawning/global_messages.h"
#include "object/spawning/spawned_objects.h"
#include "platform/print.h"
#include "player/bot_spawner.h"
#include "player/character/character.h"
#include "player/character/soldier.h"
#include "player/character_factory.h"
#include "weapons/weapon.h"

namespace {

const SoldierSpawnerHooks kNoSoldierSpawnerHooks{};
// Never null: removing the hooks points it back at the empty table, so callers test only the
// single member they are about to call.
const SoldierSpawnerHooks* gSoldierHooks = &kNoSoldierSpawnerHooks;
SoldierPopulationLimits* gLimiter = nullptr;
int32_t gSoldierRecordCount = 0;

// The first count entries are in use, oldest first and without gaps. The requests field counts
// what was asked since the last step, including requests that found the queue full.
struct PendingSpawnState {
  PendingSpawn entries[kPendingSpawnCapacity];
  int32_t count = 0;
  int32_t requests = 0;
  int32_t overflows = 0;
};
PendingSpawnState gPending;

constexpr float kSpawnerPi = 3.14159265f;

bool SpawnerIsMultiplayer() { return CurrentWorldUpdateServices().IsMultiplayer(); }

int32_t SpawnerTeam(const SoldierSpawnerRef& spawner) {
  return spawner.entry != nullptr ? FlexProp_GetInt(spawner.entry->instance, kPropTeam) : 0;
}

// Prefixed names are bounded: a name that does not fit is cut.
uint32_t SpawnerPrefixedHash(const char* prefix, const char* suffix) {
  // The property is looked up by the hash of the joined name: prefix "A_" with suffix "Squad"
  // hashes "A_Squad", and a null prefix hashes plain "Squad".
  char name[128];
  std::snprintf(name, sizeof(name), "%s%s", prefix != nullptr ? prefix : "", suffix);
  return Crc32String(name);
}

uint32_t SpawnerPrefixedId(const WorldEntry* entry, const char* prefix, const char* suffix) {
  return entry != nullptr ? entry->GetIdProperty(SpawnerPrefixedHash(prefix, suffix)) : 0u;
}

// Without a limiter this and the next two tests answer "not full", "not reached" and "below", so a
// request then always goes straight to the spawn.
bool SpawnerFrameFull() {
  return gLimiter != nullptr && gLimiter->SpawnsThisFrame() >= gLimiter->PerFrameLimit();
}
bool SpawnerTotalReached(int32_t slot) {
  return gLimiter != nullptr && gLimiter->HasTotalLimit(slot) && gLimiter->TotalLimitReached(slot);
}
bool SpawnerBelowAlive(int32_t slot) {
  return gLimiter == nullptr || gLimiter->AliveCount(slot) < gLimiter->AliveLimit(slot);
}

bool SpawnerIsFinite(const RQ::Vector3& v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// The far soldier leaves for a new one: out of its team's list, forgotten by the first player
// and the player areas, its spawner told, its record released.
void SpawnerRecycle(CGameObject* soldier, int32_t team) {
  if (gSoldierHooks->soldierListRemove != nullptr) gSoldierHooks->soldierListRemove(soldier, team);
  // No first player: nobody to forget it.
  if (CGameObject* player = SceneRoot::GetPlayerObject(0)) {
    if (gSoldierHooks->forgetTarget != nullptr) gSoldierHooks->forgetTarget(player, soldier);
  }
  if (gSoldierHooks->removeFromPlayerAreas != nullptr) gSoldierHooks->removeFromPlayerAreas(soldier);
  SpawnedSoldierRecord* record = SpawnedSoldiers_FindBySoldier(soldier);
  if (gSoldierHooks->tellSpawnerRemoved != nullptr) {
    gSoldierHooks->tellSpawnerRemoved(record != nullptr ? record->spawner : nullptr, soldier);
  }
  if (record != nullptr && record->spawnerReceiver != nullptr) {
    CSimpleMessage recycled(kSoldierRemovedEvent);
    record->spawnerReceiver->HandleEvent(recycled);
  }
  if (record != nullptr) {
    record->Release();
  } else {
    SpawnedSoldier_Release(soldier);
  }
}

// The far soldier's own team (its list), the spawner's when it has no record.
int32_t SoldierTeamOf(CGameObject* soldier, int32_t fallback) {
  const SpawnedSoldierRecord* record = SpawnedSoldiers_FindBySoldier(soldier);
  return record != nullptr ? record->team : fallback;
}

// Shifts the later entries down by one to keep the oldest request first. The index must be below
// count; the entry that followed now sits at the same index.
void SpawnerPendingRemove(int32_t index) {
  for (int32_t i = index; i + 1 < gPending.count; ++i) gPending.entries[i] = gPending.entries[i + 1];
  --gPending.count;
}

// Sent for queued spawns only: a direct request gets its record as the return value, while a
// queued one was answered with null earlier and learns of its soldier's script object through this
// message.
void SpawnerTellSpawned(const PendingSpawn& entry, SpawnedSoldierRecord* record) {
  if (entry.spawner == nullptr) return;
  ScriptObject* script = entry.spawner->GetScriptObjectRef();
  ScriptObject_SendMessage(&script, kSpawnerSpawnedMessage,
                           reinterpret_cast<uintptr_t>(record->script), 0);
}

}  // namespace

uint8_t SoldierLayerForTeam(int32_t team, bool multiplayer) {
  uint8_t layer = 0;
  switch (team) {
    case 1: layer = 6; break;
    case 2: layer = 3; break;
    case 3: layer = 15; break;
    default: layer = 0; break;
  }
  // Multiplayer folds every layer but 15 into 2: team 1 gets 6 in single player and 2 in
  // multiplayer, while team 3 keeps 15 in both.
  if (multiplayer && layer != 15) layer = 2;
  return layer;
}

void SoldierSpawner_InstallLimiter(SoldierPopulationLimits* limiter) { gLimiter = limiter; }
SoldierPopulationLimits* SoldierSpawner_Limiter() { return gLimiter; }

void SoldierSpawner_InstallHooks(const SoldierSpawnerHooks* hooks) {
  gSoldierHooks = hooks != nullptr ? hooks : &kNoSoldierSpawnerHooks;
}
const SoldierSpawnerHooks& SoldierSpawner_Hooks() { return *gSoldierHooks; }

CSoldier* SpawnedSoldier_Create(uint32_t type, ScriptObject* script) {
  CCharacterFactory* factory = CCharacterFactory::Instance();
  if (factory == nullptr) return nullptr;
  CCharacter* character = factory->Create(type, kCharacterKindSoldier, script);
  if (character == nullptr) return nullptr;
  if (CSoldier* soldier = character->AsSoldier()) return soldier;
  // The factory made a character that is no soldier. It goes back to the factory here, since the
  // caller sees only null and could not release it.
  factory->Destroy(character);
  return nullptr;
}

void SpawnedSoldier_Release(CGameObject* soldier) {
  CCharacterFactory* factory = CCharacterFactory::Instance();
  // The cast also yields null for a null pointer or an object that is no character, and the call
  // then does nothing.
  auto* character = dynamic_cast<CCharacter*>(soldier);
  if (factory != nullptr && character != nullptr) factory->Destroy(character);
}

// ---- the record ----

SpawnedSoldierRecord::SpawnedSoldierRecord() { ++gSoldierRecordCount; }
SpawnedSoldierRecord::~SpawnedSoldierRecord() { --gSoldierRecordCount; }
int32_t SpawnedSoldierRecord::LiveCount() { return gSoldierRecordCount; }

void SpawnedSoldierRecord::OnReleased() { Release(); }
void SpawnedSoldierRecord::ReleaseFromList() { Release(); }

// The flag turns nested calls, and calls made after the soldier destroyed itself, into no-ops.
// Watching stops before the soldier is released, so its destruction does not come back through
// OnNotify as a death of its own. The record deletes itself at the end, so no caller may use it
// after this call.
void SpawnedSoldierRecord::Release() {
  if (m_releasing) return;
  m_releasing = true;
  SpawnedSoldierList::Unlink(this);
  if (CGameObject* soldier = Soldier()) {
    Watch(nullptr);
    QueueDetach(soldier);
    ForgetSoldier(soldier);
    SpawnedSoldier_Release(soldier);
  }
  if (script != nullptr) {
    // The script object may already have been destroyed elsewhere, so only a live one is destroyed
    // here.
    if (ScriptObject_IsLive(script)) ScriptObject_Destroy(script);
    script = nullptr;
  }
  delete this;
}

// Exactly one party hears of the loss: the limiter in single player, the bot roster in multiplayer
// that is not networked. In a networked session nobody is told.
void SpawnedSoldierRecord::ForgetSoldier(CGameObject* soldier) {
  if (!SpawnerIsMultiplayer()) {
    if (gLimiter != nullptr) gLimiter->SoldierGone(slot, soldier);
  } else if (!BotSpawner_SessionNetworked()) {
    if (CBotSpawner* bots = CBotSpawner::Instance()) bots->OnSoldierRemoved(soldier);
  }
}

// Handles a soldier that ends by itself, in two stages. The destroyed notice unlinks the record
// and reports the loss; the deleted notice then frees the script object and the record. During
// Release the first stage is skipped, because Release does that work itself.
void SpawnedSoldierRecord::OnNotify(CObservable* subject, int32_t code) {
  CGameObject* soldier = Soldier();
  // Worked out before the base class handles the notice, so the second stage below does not depend
  // on what Soldier() returns afterwards.
  const bool mine = soldier != nullptr && subject == soldier;
  if (mine && (code & kNotifyDestroyed) != 0 && !m_releasing) {
    // Out of the list now, so that nothing releases the soldier a second time; the script
    // object stays for the frames the soldier has left.
    m_releasing = true;
    m_soldierDestroyed = true;
    SpawnedSoldierList::Unlink(this);
    ForgetSoldier(soldier);
  }
  SpawnedSoldierNode::OnNotify(subject, code);
  if (mine && (code & kNotifyDeleted) != 0 && m_soldierDestroyed) {
    if (script != nullptr && ScriptObject_IsLive(script)) ScriptObject_Destroy(script);
    script = nullptr;
    delete this;
  }
}

void SpawnedSoldierRecord::OnDied(const CDamageMessage* last) {
  if (m_died || m_releasing) return;
  // Set before anything is told, so a second report of the same death, even one raised from inside
  // the calls below, ends at the test above.
  m_died = true;
  CGameObject* soldier = Soldier();
  if (soldier == nullptr) return;
  if (gSoldierHooks->soldierListRemove != nullptr) gSoldierHooks->soldierListRemove(soldier, team);
  // Death and removal are separate reports: the limiter gets SoldierDied here and SoldierGone only
  // later, when the body goes.
  if (!SpawnerIsMultiplayer() && gLimiter != nullptr) gLimiter->SoldierDied(slot);
  if (spawnerReceiver != nullptr) {
    CSoldierDiedEvent died;
    died.ai = soldier->GetAI();
    if (last != nullptr) {
      died.damage = *last;
    } else {
      died.damage.InitKind8();
    }
    spawnerReceiver->HandleEvent(died);
  }
}

void SpawnedSoldier_OnDied(CGameObject* soldier, const CDamageMessage* last) {
  if (SpawnedSoldierRecord* record = SpawnedSoldiers_FindBySoldier(soldier)) record->OnDied(last);
}

// Records and queued requests hold plain pointers to the receiver, so a receiver must be passed
// here before it is destroyed. The soldiers and the requests themselves stay; a request cleared
// this way can still spawn, with nobody to hear of the death.
void SpawnedSoldiers_ForgetReceiver(const CEventReceiver* receiver) {
  if (receiver == nullptr) return;
  for (SpawnedSoldierNode* node = SpawnedSoldierList::Head(); node != nullptr; node = node->next) {
    auto* record = dynamic_cast<SpawnedSoldierRecord*>(node);
    if (record != nullptr && record->spawnerReceiver == receiver) record->spawnerReceiver = nullptr;
  }
  for (int32_t i = 0; i < gPending.count; ++i) {
    if (gPending.entries[i].spawnerReceiver == receiver) gPending.entries[i].spawnerReceiver = nullptr;
  }
}

SpawnedSoldierRecord* SpawnedSoldiers_FindBySoldier(const CGameObject* soldier) {
  if (soldier == nullptr) return nullptr;
  for (SpawnedSoldierNode* node = SpawnedSoldierList::Head(); node != nullptr; node = node->next) {
    if (node->Soldier() == soldier) return dynamic_cast<SpawnedSoldierRecord*>(node);
  }
  return nullptr;
}

void SpawnedSoldiers_ReleaseAll() { SpawnedSoldierList::Clear(); }

// ---- the spawn ----

namespace {

// One line for each soldier made: its name, where it stands and what it holds.
void SpawnerReportSoldier(CSoldier& soldier) {
  char name[64];
  soldier.NameForLog(name, sizeof name);
  const RQ::Vector3 at = soldier.WorldMatrix().Row(3);
  const CWeapon* weapon = soldier.GetWeapon(0);
  PRINT_print(kPrintChannelGeneral, "CSoldier - '%s' made at (%.2f, %.2f, %.2f), weapon 0x%08X at %s\n",
              name, at.x, at.y, at.z, weapon != nullptr ? weapon->TypeId() : 0u,
              soldier.PrimaryHand());
}

}  // namespace

SpawnedSoldierRecord* Spawner_SpawnSoldier(const SoldierSpawnerRef& spawner, uint32_t type,
                                           const char* prefix) {
  const int32_t team = SpawnerTeam(spawner);
  // Counted before anything is made, so every failure below has to take the count back.
  if (gLimiter != nullptr) gLimiter->CountSpawn(spawner.slot);
  auto* record = new SpawnedSoldierRecord();
  record->team = team;
  record->spawner = spawner.object;
  record->slot = spawner.slot;
  record->spawnerReceiver = spawner.receiver;
  SpawnedSoldierList::Push(record);
  ScriptObject_Create("", &record->script, record, spawner.entry);
  // The script object comes first because the factory needs it to make the character.
  CSoldier* soldier =
      record->script != nullptr ? SpawnedSoldier_Create(type, record->script) : nullptr;
  if (soldier == nullptr) {
    // A networked game has no soldier pool: its spawners make nothing.
    PRINT_print(kPrintChannelGeneral, "WARNING: CSoldier - none made for type 0x%08X\n", type);
    // Nothing half made stays: the record, its script object and the limiter's count.
    if (gLimiter != nullptr) gLimiter->UncountSpawn(spawner.slot);
    // Its spawner still counts the request: it is told of no death.
    record->spawnerReceiver = nullptr;
    // No soldier was ever watched, so Release reports nothing to the limiter; the UncountSpawn
    // above is what balances the earlier CountSpawn.
    record->Release();
    return nullptr;
  }
  soldier->SetSpawner(spawner.object);
  soldier->SetTeam(team);
  soldier->SetCollisionLayer(SoldierLayerForTeam(team, SpawnerIsMultiplayer()));

  const WorldEntry* entry = spawner.entry;
  uint32_t primary = SpawnerPrefixedId(entry, prefix, "PrimaryWeapon");
  if (primary == 0) primary = kSpawnerDefaultPrimaryWeapon;
  const uint32_t grenade = SpawnerPrefixedId(entry, prefix, "Grenade");
  const uint32_t prop = SpawnerPrefixedId(entry, prefix, "Prop");
  const uint32_t drop = SpawnerPrefixedId(entry, prefix, "OnDeathDrop");
  const uint32_t squad = SpawnerPrefixedId(entry, prefix, "Squad");
  // Unlike the values above, this is the hash of the property's name and not the property's value;
  // initAI receives the name hash.
  const uint32_t archetype = SpawnerPrefixedHash(prefix, "Archetype_Resource");
  if (gSoldierHooks->createWeapon != nullptr) {
    gSoldierHooks->createWeapon(soldier, 0, primary);
    gSoldierHooks->createWeapon(soldier, 1, grenade);
  }
  if (prop != 0 && gSoldierHooks->attachProp != nullptr) {
    gSoldierHooks->attachProp(soldier, prop, Crc32String("JO_prop"));
  }
  soldier->SetOnDeathDrop(drop);
  if (gSoldierHooks->initAI != nullptr) gSoldierHooks->initAI(soldier, squad, archetype);

  RQ::Vector3 origin;
  RQ::Matrix4 transform;
  transform.Identity();
  if (entry != nullptr) {
    entry->GetPosition(&origin);
    entry->GetTransform(&transform);
  }
  if (!SpawnerIsFinite(origin)) origin = RQ::Vector3(0.0f, 0.0f, 0.0f);
  RQ::Vector3 position = origin;
  // The margin shrinks the scatter circle: a property of 2.0 gives a radius of 1.75, and 0.25 or
  // less leaves the soldier on the spawner's own position.
  const float radius =
      (entry != nullptr ? FlexProp_GetFloat(entry->instance, kPropSpawnRadius) : 0.0f) -
      kSpawnRadiusMargin;
  if (radius > 0.0f && std::isfinite(radius) && gSoldierHooks->findNearestRegion != nullptr) {
    // Each try picks a random distance and angle around the origin at the same height, then takes
    // the point the region hook returns. If all five tries fail, position still holds the origin.
    for (int32_t i = 0; i < kSpawnPlacementTries; ++i) {
      const float d = RandomRangeFloat(0.0f, radius);
      const float angle = RandomRangeFloat(-kSpawnerPi, kSpawnerPi);
      const RQ::Vector3 candidate(origin.x - d * std::sin(angle), origin.y + d * std::cos(angle),
                                  origin.z);
      RQ::Vector3 placed;
      if (gSoldierHooks->findNearestRegion(candidate, &placed) && SpawnerIsFinite(placed)) {
        position = placed;
        break;
      }
    }
  }
  if (gSoldierHooks->prePlace != nullptr) gSoldierHooks->prePlace(soldier);
  soldier->SetPosition(position);
  float a = 0.0f, b = 0.0f, c = 0.0f;
  transform.ToEuler(a, b, c);
  // Only the third angle of the entry's rotation is used, so a tilted spawner turns the soldier
  // but does not tilt it.
  if (std::isfinite(c)) soldier->RotateLocalZ(c);

  QueueAttach(soldier, nullptr);
  record->Watch(soldier);
  if (gSoldierHooks->attachWeaponsToHands != nullptr) gSoldierHooks->attachWeaponsToHands(soldier);
  SpawnerReportSoldier(*soldier);
  if (gSoldierHooks->soldierListAdd != nullptr) gSoldierHooks->soldierListAdd(soldier, team);
  ScriptObject_SendMessage(&record->script, kSoldierStartMessage, 0, 0);
  if (gSoldierHooks->routePointFlags != nullptr &&
      (gSoldierHooks->routePointFlags(soldier) & kRoutePointFlag200) != 0 &&
      gSoldierHooks->setOrderMode != nullptr) {
    gSoldierHooks->setOrderMode(soldier, kRoutePointOrderMode);
  }
  return record;
}

SpawnedSoldierRecord* Spawner_RequestSoldier(const SoldierSpawnerRef& spawner, uint32_t type,
                                             const char* prefix) {
  const int32_t slot = spawner.slot;
  // The frame test comes before the total limit, so a request can be queued although its slot is
  // used up; PendingSpawns_Process drops it later.
  if (SpawnerFrameFull()) {
    PendingSpawns_Add(spawner, type, prefix);
    return nullptr;
  }
  if (SpawnerTotalReached(slot)) return nullptr;
  if (SpawnerBelowAlive(slot)) return Spawner_SpawnSoldier(spawner, type, prefix);
  // Reached only with a limiter installed, since SpawnerBelowAlive answers true without one. The
  // same holds for the call in PendingSpawns_Process.
  if (CGameObject* far = gLimiter->FindFarSoldier(slot)) {
    SpawnerRecycle(far, SoldierTeamOf(far, SpawnerTeam(spawner)));
    return Spawner_SpawnSoldier(spawner, type, prefix);
  }
  PendingSpawns_Add(spawner, type, prefix);
  return nullptr;
}

// ---- the queue ----

bool PendingSpawns_Add(const SoldierSpawnerRef& spawner, uint32_t type, const char* prefix) {
  // Counted even when the queue turns out to be full, so the next cull also tries to make room for
  // requests that were refused.
  ++gPending.requests;
  if (gPending.count >= kPendingSpawnCapacity) {
    ++gPending.overflows;
    return false;
  }
  PendingSpawn& entry = gPending.entries[gPending.count++];
  entry = PendingSpawn{};
  entry.spawner = spawner.object;
  entry.entry = spawner.entry;
  entry.type = type;
  // Copies at most seven characters, and the line after it ends the string, since strncpy adds no
  // terminator when the prefix fills them all.
  if (prefix != nullptr) std::strncpy(entry.prefix, prefix, kPendingPrefixChars);
  entry.prefix[kPendingPrefixChars] = '\0';
  entry.age = 0;
  entry.slot = spawner.slot;
  entry.spawnerReceiver = spawner.receiver;
  // Overflows therefore counts the refusals since the last accepted request, not a total.
  gPending.overflows = 0;
  return true;
}

void PendingSpawns_Process() {
  if (gLimiter != nullptr && gLimiter->TotalAliveCount() >= gLimiter->TotalAliveLimit()) return;
  int32_t i = 0;
  while (i < gPending.count && !SpawnerFrameFull()) {
    const PendingSpawn entry = gPending.entries[i];
    const SoldierSpawnerRef spawner{entry.spawner, entry.entry, entry.slot, entry.spawnerReceiver};
    const int32_t slot = entry.slot;
    if (SpawnerTotalReached(slot)) {
      // The next entry moves into index i, so i must not advance here; advancing would skip it.
      SpawnerPendingRemove(i);
      continue;
    }
    if (!SpawnerBelowAlive(slot)) {
      CGameObject* far = gLimiter->FindFarSoldier(slot);
      if (far == nullptr) {
        // A slot with no room and no far soldier keeps its request but does not block requests of
        // other slots behind it.
        ++i;
        continue;
      }
      SpawnerRecycle(far, SoldierTeamOf(far, SpawnerTeam(spawner)));
    }
    SpawnedSoldierRecord* record = Spawner_SpawnSoldier(spawner, entry.type, entry.prefix);
    // A failed spawn ends the walk and leaves its entry queued for a later step.
    if (record == nullptr) return;
    SpawnerTellSpawned(entry, record);
    SpawnerPendingRemove(i);
  }
}

void PendingSpawns_Step() {
  int32_t stale = 0;
  for (int32_t i = 0; i < gPending.count; ++i) {
    // Age rises once per step, so with a limit of 6 an entry counts as stale from its seventh step
    // on and adds to the cull again in each step it still waits.
    if (++gPending.entries[i].age > kPendingStaleAge) ++stale;
  }
  SpawnedSoldiers_Cull(gPending.requests + stale);
  gPending.requests = 0;
  // Runs before BeginFrame, so queued spawns share one frame budget with the direct requests made
  // earlier in the frame.
  PendingSpawns_Process();
  // The step ends the frame: the next one starts with no spawn made.
  if (gLimiter != nullptr) gLimiter->BeginFrame();
}

void PendingSpawns_Create() { PendingSpawns_Clear(); }

void PendingSpawns_Clear() {
  if (gLimiter != nullptr) gLimiter->BeginFrame();
  gPending.count = 0;
  gPending.requests = 0;
  gPending.overflows = 0;
}

const ScriptSpawnQueueHooks& PendingSpawns_ScriptHooks() {
  static const ScriptSpawnQueueHooks hooks{&PendingSpawns_Step, &PendingSpawns_Clear};
  return hooks;
}

int32_t PendingSpawns_Count() { return gPending.count; }
// The pointer refers to the queue's own storage; a later removal can shift a different request
// into it.
const PendingSpawn* PendingSpawns_At(int32_t index) {
  return index >= 0 && index < gPending.count ? &gPending.entries[index] : nullptr;
}
int32_t PendingSpawns_Overflows() { return gPending.overflows; }
int32_t PendingSpawns_RequestsThisFrame() { return gPending.requests; }

int32_t SpawnedSoldiers_Cull(int32_t n) {
  if (gLimiter == nullptr) return 0;
  // Room needed is the demand plus the excess over the limit: 3 requests with 10 alive of 12
  // allowed ask 1 soldier to leave, and with 8 alive nobody is asked.
  const int32_t wanted = n + (gLimiter->TotalAliveCount() - gLimiter->TotalAliveLimit());
  if (wanted <= 0) return 0;
  CGameObject* player = SceneRoot::GetPlayerObject(0);
  if (player == nullptr) return 0;
  RQ::Vector3 from;
  player->GetPosition(from);
  struct CullCandidate {
    SpawnedSoldierRecord* record;
    float distanceSq;
  } candidates[kCullCollectLimit];
  int32_t count = 0;
  for (SpawnedSoldierNode* node = SpawnedSoldierList::Head();
       node != nullptr && count < kCullCollectLimit; node = node->next) {
    auto* record = dynamic_cast<SpawnedSoldierRecord*>(node);
    if (record == nullptr || record->Soldier() == nullptr) continue;
    // Feet to the player's position: a soldier's GetPosition is the middle of its proxy.
    const RQ::Vector3 d = record->Soldier()->WorldMatrix().Row(3) - from;
    candidates[count++] = {record, RQ::Dot(d, d)};
  }
  int32_t accepted = 0;
  float previous = 1e35f;
  // Each pass picks the farthest soldier nearer than the previous pick, asking outward in. With
  // squared distances 400, 100 and 25 and one wanted, a refusal at 400 moves on to 100. A refusal
  // is not counted, and the loop ends early when no candidate is left.
  while (accepted < wanted) {
    int32_t pick = -1;
    for (int32_t i = 0; i < count; ++i) {
      const float distance = candidates[i].distanceSq;
      if (distance > 0.0f && distance < previous &&
          (pick < 0 || distance > candidates[pick].distanceSq)) {
        pick = i;
      }
    }
    if (pick < 0) break;
    previous = candidates[pick].distanceSq;
    if (ScriptObject_SendMessage(&candidates[pick].record->script, kSoldierLeaveMessage, 0, 0)) {
      ++accepted;
    }
  }
  return accepted;
}

uintptr_t Spawner_HandleMessage(WorldEntry* entry, uint32_t id, uintptr_t parameter) {
  if (id == kSpawnerSpawnMessageA || id == kSpawnerSpawnMessageB) {
    return reinterpret_cast<uintptr_t>(
        Spawner_SpawnPhysicsProp(entry, static_cast<int32_t>(parameter)));
  }
  for (uint32_t ignored : kSpawnerIgnoredMessages) {
    if (id == ignored) return 0;
  }
  // Messages that reach the global handlers still return 0 here, so the sender learns nothing of
  // their result.
  DispatchGlobalMessage(id, parameter);
  return 0;
}
