/*
 * Runs the bots from roster to respawn. One global spawner is created with the game's settings,
 * and InitRoster fills the entries and queues their indices with staggered delays. Update counts
 * the delays down and hands the head of the queue to SpawnBot, which builds a soldier and ties it
 * to its entry by a weak link. When that soldier is removed or deleted while respawning is on, the
 * entry draws a new loadout and queues again. The random and settings sources belong to the file,
 * not to a spawner, so they carry over from one spawner to the next.
 */
#include "player/bot_spawner.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "engine/locale.h"
#include "engine/random.h"
#include "engine/utf_convert.h"
#include "object/data/world_entry.h"
#include "object/entity/script_object.h"
#include "object/entity/world.h"
#include "object/scene/scene_root.h"
#include "object/scene/world_update.h"
#include "player/character/soldier.h"
#include "player/soldier_spawner.h"

const uint32_t kBotSquadsTeam1[4] = {0x5D27C021u, 0xC42E919Bu, 0xB329A10Du, 0x2D4D34AEu};
const uint32_t kBotSquadsTeam2[4] = {0xC0BEF805u, 0x59B7A9BFu, 0x2EB09929u, 0xB0D40C8Au};
const uint32_t kBotSquadsFreeForAll[16] = {
    0x7576FAE8u, 0xEC7FAB52u, 0x9B789BC4u, 0x051C0E67u, 0x721B3EF1u, 0xEB126F4Bu,
    0x9C155FDDu, 0x0CAA424Cu, 0x7BAD72DAu, 0x5A7FC391u, 0x2D78F307u, 0xB471A2BDu,
    0xC376922Bu, 0x5D120788u, 0x2A15371Eu, 0xB31C66A4u};
const int32_t kBotFreeForAllSquadCount = 4;
const uint32_t kBotBodyModels[2][kBotBodyModelGroups][kBotBodyModelsPerGroup] = {
    {{0x50B61AB4u, 0xE8E01E3Bu, 0x370E6789u, 0xC5663CB6u, 0x39CBD1BFu, 0x7F73FD6Bu},
     {0xC066B44Eu, 0xC14E0623u, 0x3788BA41u, 0x0A0CBDE2u, 0x0C0E617Eu, 0x10B6A631u},
     {0xA289F1A8u, 0xF2B3A5AFu, 0x979CEC4Du, 0x3CE94EB3u, 0xAE60DD49u, 0xCB7CD213u}},
    {{0x4AE41C43u, 0x56F4B1E8u, 0xF06CBFD9u, 0x609A75AFu, 0x7F9E8386u, 0xB58A0BFAu},
     {0x4AE41C43u, 0xF55EACACu, 0x8050DB4Eu, 0xEE015317u, 0x4F34A4F3u, 0x1CDBF773u},
     {0xF235BA45u, 0x61829B73u, 0xD3D9F9C1u, 0x43F33F77u, 0x748DA73Cu, 0xD6ED5043u}}};
const uint32_t kBotLoadoutWeapons[2][kBotLoadoutCount] = {
    {0x0F12F8F2u, 0x00ADE017u, 0x8A1B20FAu, 0x4E0809B5u, 0x1615E03Au, 0xBDB55AAAu, 0x9882AD78u},
    {0x0EFA9715u, 0x476623EDu, 0x2ED0CE5Du, 0x270D0F90u, 0x9EA3FF22u, 0xBDB55AAAu, 0x6C7D4EF0u}};
// The weights add up to 100, which ChooseLoadout relies on to find an entry for each roll from 0
// to 99. The first and last loadouts weigh 0 and are not drawn.
const int32_t kBotLoadoutWeights[kBotLoadoutCount] = {0, 45, 15, 15, 10, 15, 0};
const uint32_t kBotGrenades[2] = {0x0112B2FAu, 0x4898FBABu};

namespace {

CBotSpawner* gBotSpawner = nullptr;
BotRandomSource gBotEngineRandom;
BotRandomSource* gBotRandom = &gBotEngineRandom;
BotGameSettingsSource gBotSettingsSource = nullptr;

// Side 3 draws a side for looks and loadout.
uint32_t BotDrawSide(uint32_t side) {
  // Each call draws afresh, so a side 3 bot can get its body model from one side and its weapons
  // from the other.
  if (side != kBotSideNone) return side;
  return gBotRandom->NextUnit() < 0.5f ? kBotSideTeam1 : kBotSideTeam2;
}

// Below 100 the formula gives no group: those levels use group 0.
int32_t BotGroupOfLevel(int32_t levelNumber) {
  // Levels go round the groups by hundreds: 100 gives group 0, 250 gives 1, 300 gives 2 and 400
  // gives 0 again.
  const int32_t group = (levelNumber / 100 - 1) % kBotBodyModelGroups;
  return group >= 0 ? group : 0;
}

bool BotIsFinite(const RQ::Vector3& v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

}  // namespace

uint32_t BotRandomSource::NextInt() { return RandomNext(); }
float BotRandomSource::NextUnit() { return RandomRangeFloat(0.0f, 1.0f); }
float BotRandomSource::NextPercent() { return RandomRangeFloat(0.0f, 100.0f); }

void BotSoldierLink::Set(CGameObject* soldier) {
  // The pointer and the observed subject change together, because OnNotify compares the two.
  // Passing null lets go of the soldier.
  m_soldier = soldier;
  SetSubject(soldier);
}

void BotSoldierLink::OnNotify(CObservable* subject, int32_t code) {
  if ((code & kNotifyDeleted) == 0 || subject != m_soldier) return;
  // The link is emptied before the spawner hears of it, so the requeueing below no longer finds
  // the dying soldier through this entry.
  m_soldier = nullptr;
  SetSubject(nullptr);
  if (spawner != nullptr) spawner->OnSoldierDeleted(this);
}

// ---- the spawner ----

CBotSpawner* CBotSpawner::Create(const BotGameSettings& settings) {
  // The old spawner's destructor clears the global, so a failed allocation leaves Instance() null
  // rather than pointing at the deleted one.
  delete gBotSpawner;
  gBotSpawner = new (std::nothrow) CBotSpawner(settings);
  return gBotSpawner;
}

CBotSpawner* CBotSpawner::Create() {
  return Create(gBotSettingsSource != nullptr ? gBotSettingsSource() : BotGameSettings{});
}

CBotSpawner* CBotSpawner::Instance() { return gBotSpawner; }

void CBotSpawner::SetRandomSource(BotRandomSource* source) {
  gBotRandom = source != nullptr ? source : &gBotEngineRandom;
}

CBotSpawner::CBotSpawner(const BotGameSettings& settings) : m_settings(settings) {
  m_respawn = true;
  m_teamGame = settings.teamGame;
  if (m_teamGame) {
    m_botCount = kBotsPerTeam + kBotsPerTeam;
    // With two bots a side this is ceil(0.5) = 1. Rounding up keeps the divisor of the squad
    // choice in InitRoster above zero; at 1, each bot of a side takes that side's first squad.
    m_team1Looks = static_cast<int32_t>(std::ceil(kBotsPerTeam * 0.25f));
    m_team2Looks = static_cast<int32_t>(std::ceil(kBotsPerTeam * 0.25f));
  } else {
    m_botCount = kBotsFreeForAll;
  }
  // Name numbers run from 1 to 36, as they go straight into the locale key.
  for (int32_t i = 0; i < kBotNameCount; ++i) m_nameNumbers[i] = i + 1;
  if (m_botCount >= 1) {
    m_roster = std::vector<BotRosterEntry>(static_cast<std::size_t>(m_botCount));
    // The back pointer lets a link report its soldier's deletion. The entries keep their addresses
    // from here on, which OnSoldierDeleted needs to recognise a link.
    for (int32_t i = 0; i < m_botCount; ++i) m_roster[i].soldier.spawner = this;
    m_waitQueue.reserve(static_cast<std::size_t>(m_botCount));
  } else {
    m_botCount = 0;
  }
  QueueAttach(this, nullptr);
}

CBotSpawner::~CBotSpawner() {
  if (gBotSpawner == this) gBotSpawner = nullptr;
  // The links are cut off first, so a notification that arrives during the teardown does not call
  // back into this spawner.
  for (int32_t i = 0; i < m_botCount; ++i) m_roster[i].soldier.spawner = nullptr;
  m_roster.clear();
  m_waitQueue.clear();
}

BotRosterEntry* CBotSpawner::GetEntry(int32_t index) {
  return index >= 0 && index < m_botCount ? &m_roster[index] : nullptr;
}

const BotRosterEntry* CBotSpawner::GetEntry(int32_t index) const {
  return index >= 0 && index < m_botCount ? &m_roster[index] : nullptr;
}

int32_t CBotSpawner::IndexOf(const CGameObject* soldier) const {
  // An entry without a living soldier holds null, so a null argument would otherwise match the
  // first empty entry.
  if (soldier == nullptr) return -1;
  for (int32_t i = 0; i < m_botCount; ++i) {
    if (m_roster[i].Soldier() == soldier) return i;
  }
  return -1;
}

const BotRosterEntry* CBotSpawner::FindEntry(const CGameObject* soldier) const {
  if (m_settings.networked) return nullptr;
  const int32_t index = IndexOf(soldier);
  return index >= 0 ? &m_roster[index] : nullptr;
}

void CBotSpawner::AddKill(const CGameObject* soldier) {
  if (m_settings.networked) return;
  const int32_t index = IndexOf(soldier);
  if (index >= 0) ++m_roster[index].kills;
}

void CBotSpawner::AddDeath(const CGameObject* soldier) {
  if (m_settings.networked) return;
  const int32_t index = IndexOf(soldier);
  if (index >= 0) ++m_roster[index].deaths;
}

void CBotSpawner::ShuffleBotNames() {
  for (int32_t p = 0; p < kBotNameCount; ++p) {
    // Only swaps are made, so the list stays a permutation of 1 to 36 and no two bots of a roster
    // share a name number.
    const int32_t q = static_cast<int32_t>(gBotRandom->NextInt() % kBotNameCount);
    std::swap(m_nameNumbers[p], m_nameNumbers[q]);
  }
}

uint32_t CBotSpawner::ChooseBodyModel(int32_t index, uint32_t side) {
  const int32_t group = BotGroupOfLevel(m_settings.levelNumber);
  const int32_t number = index >= 0 && index < kBotNameCount ? m_nameNumbers[index] : 0;
  // The look follows from the name number, not from a draw of its own: number 13 gives model 13 %
  // 6 = 1 of the group. The names must therefore be shuffled before this is called.
  const int32_t k = number % kBotBodyModelsPerGroup;
  side = BotDrawSide(side);
  if (side == kBotSideTeam1) return kBotBodyModels[0][group][k];
  if (side == kBotSideTeam2) return kBotBodyModels[1][group][k];
  return kBotFallbackBodyModel;
}

void CBotSpawner::ChooseLoadout(int32_t index, uint32_t side) {
  BotRosterEntry* entry = GetEntry(index);
  if (entry == nullptr) return;
  side = BotDrawSide(side);
  // Subtracting just under a half before rounding acts as a floor: 44.9 becomes 44 and 45.2
  // becomes 45. The clamp catches a draw so close to 100 that it would round up to 100.
  int32_t r = static_cast<int32_t>(std::lround(gBotRandom->NextPercent() - 0.499999f));
  r = std::clamp(r, 0, 99);
  const int32_t column = side == kBotSideTeam2 ? 1 : 0;
  int32_t chosen = 0;
  int32_t sum = 0;
  // Walks the running sum until it passes the roll. The sums are 0, 45, 60, 75, 85, 100, 100, so a
  // roll of 44 picks loadout 1, 45 picks loadout 2 and 99 picks loadout 5.
  for (int32_t i = 0; i < kBotLoadoutCount; ++i) {
    sum += kBotLoadoutWeights[i];
    if (sum > r) {
      chosen = i;
      break;
    }
  }
  entry->primaryWeapon = kBotLoadoutWeapons[column][chosen];
  entry->grenade = kBotGrenades[column];
}

void CBotSpawner::NameEntry(int32_t index) {
  BotRosterEntry& entry = m_roster[index];
  char key[32];
  std::snprintf(key, sizeof(key), "Bot_Name%i", m_nameNumbers[index]);
  BotSpawner_MakeName(Locale_GetWideText(key), key, entry.name);
}

void CBotSpawner::SetUpEntry(int32_t index, uint32_t side, uint32_t squad) {
  // Starts an entry over for a new round. A respawn does not come through here and redraws just
  // the loadout, so name, squad, body model and score carry over from one life to the next.
  BotRosterEntry& entry = m_roster[index];
  entry.side = side;
  entry.deaths = 0;
  entry.kills = 0;
  entry.squad = squad;
  entry.soldier.Set(nullptr);
  NameEntry(index);
  entry.bodyModel = ChooseBodyModel(index, side);
  ChooseLoadout(index, side);
}

bool CBotSpawner::QueueRespawn(int32_t index, float delay) {
  BotRosterEntry* entry = GetEntry(index);
  if (entry == nullptr) return false;
  // An index may wait only once. A refused call leaves the delay already running untouched, since
  // spawnDelay is written after the checks.
  if (std::find(m_waitQueue.begin(), m_waitQueue.end(), index) != m_waitQueue.end()) return false;
  if (static_cast<int32_t>(m_waitQueue.size()) >= m_botCount) return false;
  entry->spawnDelay = delay;
  m_waitQueue.push_back(index);
  return true;
}

void CBotSpawner::InitRoster() {
  if (gBotSettingsSource != nullptr) {
    const BotGameSettings now = gBotSettingsSource();
    // Only the mode and level are read again. The networked and team flags stay as they were at
    // creation, because the roster was sized from them.
    m_settings.gameModeCode = now.gameModeCode;
    m_settings.levelNumber = now.levelNumber;
  }
  if (m_settings.networked || m_botCount == 0) return;
  m_waitQueue.clear();
  ShuffleBotNames();
  float t = 0.0f;
  if (m_teamGame) {
    // In this mode a bot lost after spawning stays out for the round. A first spawn that fails is
    // still retried, because SpawnBot queues without looking at this flag.
    if (m_settings.gameModeCode == kBotNoRespawnGameMode) m_respawn = false;
    const int32_t team1 = kBotsPerTeam;
    const int32_t team2 = kBotsPerTeam;
    for (int32_t i = 0; i < team1; ++i) {
      SetUpEntry(i, kBotSideTeam1, kBotSquadsTeam1[i % m_team1Looks]);
    }
    for (int32_t j = 0; j < team2; ++j) {
      const int32_t i = team1 + j;
      SetUpEntry(i, kBotSideTeam2, kBotSquadsTeam2[i % m_team2Looks]);
    }
    // The sides alternate so that neither fills up first: entries 0, 2, 1, 3 are queued with
    // delays of 0, 0.3, 0.6 and 0.9 seconds.
    for (int32_t k = 0; k < std::max(team1, team2); ++k) {
      if (k < team1) {
        QueueRespawn(k, t);
        t += kBotFirstSpawnSpacing;
      }
      if (k < team2) {
        QueueRespawn(team1 + k, t);
        t += kBotFirstSpawnSpacing;
      }
    }
  } else {
    for (int32_t i = 0; i < m_botCount; ++i) {
      SetUpEntry(i, kBotSideNone, kBotSquadsFreeForAll[i % kBotFreeForAllSquadCount]);
      QueueRespawn(i, t);
      t += kBotFirstSpawnSpacing;
    }
  }
  // The first bot has no delay, so this call of zero ticks spawns it at once; the others wait for
  // Update.
  UpdateRespawns(0.0f);
}

void CBotSpawner::OnSoldierRemoved(CGameObject* soldier) {
  if (m_settings.networked) return;
  const int32_t index = IndexOf(soldier);
  if (index < 0) return;
  BotRosterEntry& entry = m_roster[index];
  // Letting go of the soldier first means its later deletion does not reach OnSoldierDeleted and
  // queue the bot again.
  entry.soldier.Set(nullptr);
  if (!m_respawn) return;
  ChooseLoadout(index, entry.side);
  QueueRespawn(index, kBotRespawnDelay);
}

void CBotSpawner::OnSoldierDeleted(BotSoldierLink* link) {
  for (int32_t i = 0; i < m_botCount; ++i) {
    // The link's address identifies the entry, as its soldier pointer is already null by now and
    // IndexOf could not find it.
    if (&m_roster[i].soldier != link) continue;
    if (!m_respawn || m_settings.networked) return;
    ChooseLoadout(i, m_roster[i].side);
    QueueRespawn(i, kBotRespawnDelay);
    return;
  }
}

void CBotSpawner::UpdateRespawns(float ticks) {
  if (m_waitQueue.empty()) return;
  // The negated test also catches NaN. A bad step counts as no time passed, but a head that is
  // already due still spawns.
  if (!(ticks > 0.0f) || !std::isfinite(ticks)) ticks = 0.0f;
  for (int32_t index : m_waitQueue) {
    BotRosterEntry& entry = m_roster[index];
    // Ticks become seconds here, so the respawn delay of 5 seconds lasts about 300 ticks.
    if (entry.spawnDelay > 0.0f) entry.spawnDelay -= ticks * kBotTickSeconds;
  }
  // At most one bot spawns per call, and only the head is looked at: an entry behind it that is
  // already due waits its turn.
  const int32_t head = m_waitQueue.front();
  if (m_roster[head].spawnDelay > 0.0f) return;
  // The index leaves the queue before the spawn is tried. SpawnBot requeues on failure, and
  // QueueRespawn would refuse an index that is still waiting.
  m_waitQueue.erase(m_waitQueue.begin());
  SpawnBot(head);
}

bool CBotSpawner::SpawnBot(int32_t index) {
  BotRosterEntry* entry = GetEntry(index);
  if (entry == nullptr) return false;
  SpawnedSoldierRecord* record = SpawnBotSoldier(entry->side, entry->bodyModel,
                                                 entry->primaryWeapon, entry->grenade,
                                                 entry->squad);
  CGameObject* soldier = record != nullptr ? record->Soldier() : nullptr;
  if (soldier == nullptr || soldier->AsSoldier() == nullptr) {
    // At the tail: a bot that cannot spawn now neither blocks the others nor is lost.
    if (record != nullptr) record->Release();
    QueueRespawn(index, kBotRespawnDelay);
    return false;
  }
  // Only the soldier is kept, not the record; from here the link tells the entry when the soldier
  // is deleted.
  entry->soldier.Set(soldier);
  return true;
}

void BotSpawner_MakeName(const char16_t* text, const char* key, char (&out)[kBotNameBytes]) {
  char name[kBotNameBytes] = {};
  bool named = false;
  if (text != nullptr) {
    // Stops before a character that would not fit with the terminator.
    Utf16ToUtf8(text, name, sizeof(name));
    // The text counts as missing when it is empty or equals the locale's placeholder, which is
    // compared after the conversion to UTF-8.
    named = name[0] != '\0' && std::strcmp(name, kNoLocaleText) != 0;
  }
  if (!named) {
    // Keys are ASCII, so a byte cut is a character cut.
    std::snprintf(name, sizeof(name), "%s", key != nullptr ? key : "");
  }
  std::memcpy(out, name, sizeof(out));
  out[kBotNameBytes - 1] = '\0';
}

// ---- the bot's soldier ----

SpawnedSoldierRecord* SpawnBotSoldier(uint32_t team, uint32_t bodyModel, uint32_t primary,
                                      uint32_t grenade, uint32_t squad) {
  // Builds the soldier in stages: record, player start, script object, soldier, equipment, AI,
  // then placing and announcing it. The failure exits before the soldier exists release the record
  // and return null. Each hook is optional, and a null one skips its step.
  const SoldierSpawnerHooks& hooks = SoldierSpawner_Hooks();
  auto* record = new SpawnedSoldierRecord();
  record->team = static_cast<int32_t>(team);
  SpawnedSoldierList::Push(record);
  // A bot without a side asks for a start with team 0, while the record keeps the 3.
  const uint8_t startTeam = team == 1 || team == 2 ? static_cast<uint8_t>(team) : 0;
  const int32_t start = PlayerStart_Choose(startTeam);
  WorldEntry* entry = start >= 0 ? World_At(PlayerStart_WorldIndex(start)) : nullptr;
  if (entry == nullptr) {
    record->Release();
    return nullptr;
  }
  // The script object is built on the start's world entry and must exist before the soldier, which
  // is created from it.
  ScriptObject_Create("", &record->script, record, entry);
  CSoldier* soldier =
      record->script != nullptr ? SpawnedSoldier_Create(bodyModel, record->script) : nullptr;
  if (soldier == nullptr) {
    record->Release();
    return nullptr;
  }
  soldier->SetCollisionLayer(SoldierLayerForTeam(static_cast<int32_t>(team),
                                                 CurrentWorldUpdateServices().IsMultiplayer()));
  if (hooks.createWeapon != nullptr) {
    // Slot 0 holds the primary weapon, which is the slot CAITrackedCharacter reads for its weapon
    // score; the grenade goes in slot 1.
    hooks.createWeapon(soldier, 0, primary);
    hooks.createWeapon(soldier, 1, grenade);
  }
  soldier->SetOnDeathDrop(0);
  if (hooks.initAI != nullptr) hooks.initAI(soldier, squad, kBotArchetype);
  if (hooks.setOrderMode != nullptr) hooks.setOrderMode(soldier, CSoldierAIInterface::kOrderModeBot);

  RQ::Vector3 position;
  entry->GetPosition(&position);
  if (!BotIsFinite(position)) position = RQ::Vector3(0.0f, 0.0f, 0.0f);
  RQ::Vector3 placed;
  // The region's point replaces the start only if the search succeeds with finite numbers;
  // otherwise the bot stands at the start itself.
  if (hooks.findNearestRegion != nullptr && hooks.findNearestRegion(position, &placed) &&
      BotIsFinite(placed)) {
    position = placed;
  }
  if (hooks.prePlace != nullptr) hooks.prePlace(soldier);
  // The position is set before the soldier is queued for attaching, so it does not enter the scene
  // at its default place.
  soldier->SetPosition(position);

  QueueAttach(soldier, nullptr);
  record->Watch(soldier);
  if (hooks.attachWeaponsToHands != nullptr) hooks.attachWeaponsToHands(soldier);
  if (hooks.soldierListAdd != nullptr) hooks.soldierListAdd(soldier, static_cast<int32_t>(team));
  // Sent once the soldier is placed, armed and listed, so a script that reacts to the start
  // message finds it complete.
  ScriptObject_SendMessage(&record->script, kSoldierStartMessage, 0, 0);
  if (hooks.clearControllerFlag != nullptr) hooks.clearControllerFlag(soldier);
  return record;
}

void BotSpawner_PlaceBots() {
  if (CBotSpawner* spawner = CBotSpawner::Instance()) spawner->InitRoster();
}

// Deleting null does nothing and the destructor clears the global, so this may be called with no
// spawner or twice.
void BotSpawner_LevelEnd() { delete CBotSpawner::Instance(); }

BotGameSettingsSource BotSpawner_SettingsSource() { return gBotSettingsSource; }

void BotSpawner_InstallServices(BotGameSettingsSource source) { gBotSettingsSource = source; }

bool BotSpawner_SessionNetworked() {
  return gBotSettingsSource != nullptr && gBotSettingsSource().networked;
}

const char* BotSpawner_NameOf(const CGameObject* soldier) {
  const CBotSpawner* spawner = CBotSpawner::Instance();
  if (spawner == nullptr || soldier == nullptr) return nullptr;
  const BotRosterEntry* entry = spawner->FindEntry(soldier);
  // The pointer leads into the roster entry, so it lasts only as long as the spawner, and its text
  // changes when the roster is set up again.
  return entry != nullptr ? entry->name : nullptr;
}
