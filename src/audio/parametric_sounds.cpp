/*
 * Turns game events such as shots, impacts, steps, reloads and bullets passing by into alias names
 * built from tables, and plays them. A Play fills a ParametricPlaySpec with the steps its sound
 * needs, such as a range test, a name builder or an entry adjustment, and hands it to
 * SoundEvents_PlayParametric. Where the spec names a handle array, the sound's callback later
 * takes the handle out again. Those arrays and the whiz-by flights live in one state object, made
 * on first use. Whiz-bys are also moved on tick callbacks, and the fade bypasses the spec: it
 * drives its own pool and crosses from one alias to the next.
 */
#include "audio/parametric_sounds.h"

#include <cmath>
#include <cstdio>
#include <iterator>

#include "audio/audio_system.h"
#include "engine/random.h"

namespace {

// The position is the weapon index the events carry, and the text goes into aliases unchanged, so
// an inserted or moved row renames the sounds of the weapons after it. Indices 15 and 16 share the
// name "Thompson" and therefore the same aliases.
constexpr const char* kWeaponNames[] = {
    "NPC_Model_14", "Spec9", "Colt_45", "NPC_Colt_45", "Welrod", "NPC_Welrod", "NPC_Luger",
    "NPC_Arisaka_38", "Springfield", "NPC_Springfield", "M1_Garand", "NPC_M1_Garand",
    "NPC_Lee_Enfield", "Shotgun", "NPC_Shotgun", "Thompson", "Thompson", "NPC_Sten",
    "Sten_Silenced", "NPC_Sten_Silenced", "Model_11", "NPC_Model_11", "Model_99", "NPC_Model_99",
    "BAR", "NPC_BAR", "Model_99_Gren", "NPC_Model_99_Gren", "Mk2_Frag_Gren", "NPC_Mk2_Frag_Gren",
    "NPC_Mortar", "PTBoat_MG", "WC_MMG", "Model_11_MG", "Lewis_MG", "Howitzer", "AA_Gun",
    "Bazooka", "Mortar", "NPC_Model_11_MG", "NPC_PTBoat_MG", "NPC_WC_MMG", "NPC_Lewis_MG",
    "NPC_Howitzer", "NPC_AA_Gun", "NPC_Bazooka", "Jap_plane_MG", "Knife", "Shovel", "TankTurret",
    "P90", "DesEagle", "MP40", "StickGrenadeThrow", "MG42", "NPC_MP40", "Bren", "Kar98", "Moisan",
    "Tokarev", "PPSH", "Veh_T-34_Cannon", "Veh_T-34_MMG", "Webley", "Gewehr", "Gewehr_Sniper",
    "Enfield", "Enfield_Sniper", "Moisan_Sniper", "Sten", "MP28", "Degtyarev", "StG44", "MG34",
    "Browning", "FragGrenadeThrow", "BazookaM9", "Panzerfaust60", "Boys", "Mills",
    "Veh_HalfTrack_MMG", "Veh_King_Tiger_Cannon", "Veh_King_Tiger_MMG", "Veh_Matilda_Cannon",
    "Veh_Matilda_MMG", "Veh_Panzer_IV_Cannon", "Veh_Panzer_IV_MMG", "Veh_Sherman_M4_Cannon",
    "Veh_Sherman_M4_MMG", "Veh_Tiger_1_Cannon", "Veh_Tiger_1_MMG", "MG42_B", "MG42_C", "Luger",
};
// The index tests compare with the constant, not with the array, so a table shorter than the
// constant would be read past its end.
static_assert(std::size(kWeaponNames) == kSoundWeaponCount, "94 weapons");

// Indexed by the event's word2: 7 gives the alias "WpnRld_mp40_ejectmag".
constexpr const char* kReloadPartNames[] = {
    "m1_ejectclip", "m1_reload", "g98_boltaction", "shot_pumpback", "shot_loadshell",
    "shot_pumpfwd", "shot_pumpaction", "mp40_ejectmag", "mp40_insertmag", "mp40_pullslider",
    "thom_ejectmag", "thom_insertmag", "thom_pullslider", "spring_boltaction1",
    "spring_boltaction2", "spring_boltaction3", "spring_boltaction4", "spring_insertround",
    "bar_ejectmag", "bar_insertmag", "bar_pullslider", "g43_ejectmag", "g43_insertmag",
    "g43_pullslider", "panzer_reload", "stg44_ejectmag", "stg44_insertmag", "stg44_pullslider",
    "p38_ejectmag", "p38_insertmag", "p38_pullslid", "sil_ejectmag", "sil_insertmag",
    "sil_pullslider", "colt_ejectmag", "colt_insertmag", "colt_pullslider", "p38_npcejectmag",
    "p38_npcinsertmag", "p38_npcslapmag", "mp40_npcejectmag", "mp40_npcinsertmag",
    "mp40_npcpullslider", "panzer_npcreload", "m1_npcreload",
};
static_assert(std::size(kReloadPartNames) == kSoundReloadPartCount, "45 reload parts");

// Index 0 is no type.
constexpr const char* kProjectileTypeNames[] = {
    nullptr, "Bullet", "Grenade", "Sword", "Helmet", "Melee", "Knife", "Bayonet", "Shovel", "Weapon",
};
static_assert(std::size(kProjectileTypeNames) == kSoundProjectileTypeLast + 1, "types 1..9");

// Index 0 is no surface; an empty name ends the alias in "_".
constexpr const char* kSurfaceNames[] = {
    nullptr, "MetalLight", "Marble", "MetalHeavy", "WoodHollow", "WoodSolid", "Plaster", "Concrete",
    "Grass", "Snow", "DirtDry", "SnowSlush", "SandDry", "Mud", "GlassSpiderweb", "Ice",
    "GlassShatter", "GlassShatterLarge", "", "GlassBullethole", "Rubble", "Cloth", "Rug",
    "WaterShallow", "WaterDeep", "", "", "", "", "", "", "", "", "", "GrassDry", "MetalGrate", "",
    "Rubber", "Gravel", "", "", "NoTag_Default", "Flesh", "Helmet",
};
static_assert(std::size(kSurfaceNames) == kSoundSurfaceLast + 1, "surfaces 1..43");

struct MovementKindRow {
  const char* name;
  uint8_t priority;
};
// Indexed by the event's word2. The priority sits beside the name because movement sounds take
// theirs per kind, in MovementAdjust, and not from the play spec.
constexpr MovementKindRow kMovementKinds[] = {
    {"Scuff_Short", 192},   {"Scuff_Long", 192},    {"Skid", 197},          {"Tap", 197},
    {"Jump_Land", 192},     {"Step_Stop", 192},     {"Step_Walk", 192},     {"Crouch", 192},
    {"Prone", 192},         {"Step_Run", 192},      {"BodyFall_Sml", 164},  {"BodyFall_Med", 164},
    {"BodyFall_Lrg", 164},  {"Stand2Crouch", 197},  {"Stand2Prone", 197},   {"Crouch2Stand", 197},
    {"Crouch2Prone", 197},  {"Prone2Stand", 197},   {"Prone2Crouch", 197},  {"Rustle_Medium", 164},
    {"Rustle_Dramatic", 164},
};
static_assert(std::size(kMovementKinds) == kSoundMovementKindCount, "21 movement kinds");
// What SoundNames_MovementPriority answers for a kind outside 0..20.
constexpr uint8_t kMovementPastTablePriority = 197;

// 0.15915494 is 1 / (2 * pi), so a full turn counts 65536 units and a quarter turn 16384.
constexpr float kTurnUnitsPerRadian = 0.15915494f * 65536.0f;
// Compared with a squared length, which saves the root: it stands for a radius of 0.01.
constexpr float kDirectionDeadZoneSquared = 0.0001f;

// The attempts' writer: a name of up to the buffer's length, with or without its zone suffix.
class NameAttempts {
 public:
  NameAttempts(SoundNameAttempt* attempts, int32_t capacity) : m_attempts(attempts), m_capacity(capacity) {}
  template <typename... Args>
  void Add(bool zoned, const char* format, Args... args) {
    // Names beyond the capacity are dropped silently, so a builder has to add the ones that matter
    // most first.
    if (m_count >= m_capacity) return;
    SoundNameAttempt& attempt = m_attempts[m_count];
    // snprintf returns the length the whole name needs, without its terminator, so a result equal
    // to the buffer size already means a cut name.
    const int written = std::snprintf(attempt.name, sizeof attempt.name, format, args...);
    // A cut name would name another alias; it is not looked up.
    if (written < 0 || static_cast<std::size_t>(written) >= sizeof attempt.name) return;
    attempt.zoned = zoned;
    // Counted only after a complete write; the slot of a rejected name is used again by the next
    // Add.
    ++m_count;
  }
  int32_t Count() const { return m_count; }

 private:
  SoundNameAttempt* m_attempts;
  int32_t m_capacity;
  int32_t m_count = 0;
};

// Registers its nine handle arrays by address for as long as it lives, so it must stay in one
// place. A new array has to be added to the lists in both the constructor and the destructor.
struct ParametricState {
  ParametricHandleArrays arrays;
  WhizByFlight flights[3];
  ParametricState() {
    SoundHandleArray* all[] = {&arrays.npcShot,    &arrays.npcLoop,  &arrays.playerShot,
                               &arrays.playerLoop, &arrays.projectile, &arrays.movement,
                               &arrays.whizBy,     &arrays.npcReload,  &arrays.fade};
    for (SoundHandleArray* array : all) SoundEvents_RegisterHandleArray(array);
  }
  ~ParametricState() {
    SoundHandleArray* all[] = {&arrays.npcShot,    &arrays.npcLoop,  &arrays.playerShot,
                               &arrays.playerLoop, &arrays.projectile, &arrays.movement,
                               &arrays.whizBy,     &arrays.npcReload,  &arrays.fade};
    for (SoundHandleArray* array : all) SoundEvents_UnregisterHandleArray(array);
  }
};

ParametricState& ParametricSoundState() {
  static ParametricState state;
  return state;
}

// Shared by the events played through a spec; the fade has a pool of its own.
SoundEntryPool& ParametricSharedPool() { return SoundEvents_Tables().sharedPool; }

bool InWeaponTable(int32_t index) { return index >= 0 && index < kSoundWeaponCount; }

// A callback's removal of its handle from one array.
void RemoveOnEnd(RQSoundEntry* instance, uint32_t code, SoundHandleArray& array) {
  // The code is tested because some masks also ask for start notifications, and a start must leave
  // the handle in its array.
  if (instance != nullptr && SoundEvents_IsEndCode(code)) array.Remove(instance->handle);
}

// ---- gunshot ----

SoundHandleArray& GunshotArray(const GunshotSoundEvent& shot) {
  // word3 of 0 means an NPC's shot. Together with the looping flag it selects one of four arrays,
  // so one-shots and loops do not push each other out.
  ParametricHandleArrays& a = ParametricSoundState().arrays;
  const bool npc = shot.word3 == 0;
  if (shot.looping != 0) return npc ? a.npcLoop : a.playerLoop;
  return npc ? a.npcShot : a.playerShot;
}

bool GunshotInRange(const ParametricSoundEvent& event) {
  const auto& shot = static_cast<const GunshotSoundEvent&>(event);
  // The index is tested here because GunshotNames passes the weapon's name straight to a %s, and
  // the lookup gives null outside the table. A distance equal to the maximum still plays.
  if (!InWeaponTable(shot.weaponIndex) || shot.distance > kGunshotMaxDistance) return false;
  // A looping shot is never heard in a networked game.
  return shot.looping == 0 || !SoundEvents_IsNetworked();
}

// Weapon 24 fired by an NPC as a loop gives "WpnFire_NPC_BAR_LP"; the end flag adds "_END" after
// that.
int32_t GunshotNames(const ParametricSoundEvent& event, int32_t zone, SoundNameAttempt* out, int32_t capacity) {
  const auto& shot = static_cast<const GunshotSoundEvent&>(event);
  const char* verb = shot.dryFire != 0 ? "WpnDryFire" : "WpnFire";
  const char* side = shot.word3 == 0 ? "NPC" : "PC";
  const char* weapon = SoundNames_Weapon(shot.weaponIndex);
  NameAttempts names(out, capacity);
  names.Add(true, "%s_%s_%s%s%s", verb, side, weapon, shot.looping != 0 ? "_LP" : "",
            shot.end != 0 ? "_END" : "");
  // Inside a zone a plainer name follows, without side, loop or end marks and without the zone
  // suffix: "WpnFire_BAR" for the same shot.
  if (zone > 0) names.Add(false, "%s_%s", verb, weapon);
  return names.Count();
}

void GunshotAdjust(const ParametricSoundEvent& event, RQSoundEntry& entry) {
  entry.SetVolume(SoundEvents_ScaledVolume(entry.volume, event.volumeScale));
  if (event.word3 == 0) {
    entry.firstFlag = 1;
    entry.secondFlag = 1;
  } else {
    // secondFlag is left as the entry has it; only an NPC's shot sets both.
    entry.firstFlag = 0;
  }
}

// Where the gunshot keeps a handle: the looping arrays first. Null when none holds it.
SoundHandleArray* GunshotArrayOf(uint32_t handle, bool* looping) {
  ParametricHandleArrays& a = ParametricSoundState().arrays;
  // The search order carries meaning: the first two arrays are the looping ones, and the index
  // test below relies on that.
  SoundHandleArray* const order[] = {&a.npcLoop, &a.playerLoop, &a.npcShot, &a.playerShot};
  for (int i = 0; i < 4; ++i) {
    for (int32_t k = 0; k < order[i]->Count(); ++k) {
      // looping is written only on a hit, so callers set it to false beforehand.
      if (order[i]->At(k) != handle) continue;
      *looping = i < 2;
      return order[i];
    }
  }
  return nullptr;
}

// ---- projectile ----

bool ProjectileInRange(const ParametricSoundEvent& event) {
  const auto& impact = static_cast<const ProjectileSoundEvent&>(event);
  if (SoundEvents_Tables().paused != 0) return false;
  // Only impacts that are not the player's have a distance limit.
  if (impact.player == 0 && impact.distance > kProjectileNPCMaxDistance) return false;
  // A surface of 0 or below passes on purpose: it means no surface, and the names then leave that
  // part out.
  return SoundNames_ProjectileType(impact.type) != nullptr && impact.word1 <= kSoundSurfaceLast;
}

// Type 1 on surface 2 adds "ProjType_Bullet_Marble" with the zone suffix, then "ProjType_Bullet"
// without it. With no surface the short name is the only one and takes the zone suffix itself.
void ProjectileNamesWith(const ProjectileSoundEvent& impact, const char* prefix, NameAttempts& names) {
  const char* type = SoundNames_ProjectileType(impact.type);
  if (impact.word1 > 0) names.Add(true, "%sProjType_%s_%s", prefix, type, SoundNames_Surface(impact.word1));
  names.Add(impact.word1 <= 0, "%sProjType_%s", prefix, type);
}

int32_t ProjectileNames(const ParametricSoundEvent& event, int32_t, SoundNameAttempt* out, int32_t capacity) {
  const auto& impact = static_cast<const ProjectileSoundEvent&>(event);
  NameAttempts names(out, capacity);
  // The player's own names go in ahead of the common ones, so with a surface there are up to four
  // attempts, as far as the capacity allows.
  if (impact.player != 0) ProjectileNamesWith(impact, "PC_", names);
  ProjectileNamesWith(impact, "", names);
  return names.Count();
}

// ---- movement ----

bool MovementInRange(const ParametricSoundEvent& event) {
  // The upper bound keeps the surface lookup from returning null for a %s; 0 and below skip that
  // lookup in MovementNames.
  return SoundNames_MovementKind(event.word2) != nullptr && event.word1 <= kSoundSurfaceLast;
}

// Kind 6 of an NPC on surface 2 gives "NPC_Step_Walk_Marble" with the zone suffix, then
// "NPC_Step_Walk_Concrete" without it. Concrete thus serves as the general surface, also when the
// event has none.
int32_t MovementNames(const ParametricSoundEvent& event, int32_t, SoundNameAttempt* out, int32_t capacity) {
  const char* prefix = event.word3 == 0 ? "NPC" : "Mvmt";
  const char* kind = SoundNames_MovementKind(event.word2);
  NameAttempts names(out, capacity);
  if (event.word1 > 0) names.Add(true, "%s_%s_%s", prefix, kind, SoundNames_Surface(event.word1));
  names.Add(false, "%s_%s_Concrete", prefix, kind);
  return names.Count();
}

// Level and volume are scaled from the values the entry already holds, so running this twice on
// one entry would scale it twice.
void MovementAdjust(const ParametricSoundEvent& event, RQSoundEntry& entry) {
  entry.SetLevel(entry.level * event.levelScale);
  entry.SetVolume(SoundEvents_ScaledVolume(entry.volume, event.volumeScale));
  entry.priority = SoundNames_MovementPriority(event.word2);
}

// ---- reload, select, NPC reload ----

bool ReloadInRange(const ParametricSoundEvent& event) { return SoundNames_ReloadPart(event.word2) != nullptr; }

int32_t ReloadNames(const ParametricSoundEvent& event, int32_t, SoundNameAttempt* out, int32_t capacity) {
  NameAttempts names(out, capacity);
  names.Add(true, "WpnRld_%s", SoundNames_ReloadPart(event.word2));
  return names.Count();
}

bool SelectInRange(const ParametricSoundEvent& event) {
  return InWeaponTable(static_cast<const WeaponSelectSoundEvent&>(event).weaponIndex);
}

int32_t SelectNames(const ParametricSoundEvent& event, int32_t, SoundNameAttempt* out, int32_t capacity) {
  NameAttempts names(out, capacity);
  names.Add(true, "WpnSlct_%s", SoundNames_Weapon(static_cast<const WeaponSelectSoundEvent&>(event).weaponIndex));
  return names.Count();
}

// The number ends up in the alias itself: weapon 10 with sound 3 gives
// "WpnReload_NPC_M1_Garand_Sound3".
constexpr int32_t kNPCReloadFirstSound = 1;
constexpr int32_t kNPCReloadLastSound = 5;

bool NPCReloadInRange(const ParametricSoundEvent& event) {
  const auto& reload = static_cast<const NPCReloadSoundEvent&>(event);
  return reload.soundNumber >= kNPCReloadFirstSound && reload.soundNumber <= kNPCReloadLastSound &&
         InWeaponTable(reload.weaponIndex);
}

int32_t NPCReloadNames(const ParametricSoundEvent& event, int32_t, SoundNameAttempt* out, int32_t capacity) {
  const auto& reload = static_cast<const NPCReloadSoundEvent&>(event);
  NameAttempts names(out, capacity);
  names.Add(true, "WpnReload_NPC_%s_Sound%d", SoundNames_Weapon(reload.weaponIndex), reload.soundNumber);
  return names.Count();
}

// ---- whiz-by ----

int32_t WhizByNames(const ParametricSoundEvent& event, int32_t, SoundNameAttempt* out, int32_t capacity) {
  const auto& whiz = static_cast<const WhizBySoundEvent&>(event);
  NameAttempts names(out, capacity);
  // Every kind but the rocket falls to the generic name, so there is no kind to refuse and Play
  // sets no range test.
  names.Add(true, "%s", whiz.kind == WhizBySoundEvent::kRocketKind ? "WhizBy_Rocket" : "WhizBy_Generic");
  return names.Count();
}

// Handle 0 marks a flight not in use and is never matched. The pointer leads into the shared
// state, so changes made through it last.
WhizByFlight* FlightOf(uint32_t handle) {
  for (WhizByFlight& flight : ParametricSoundState().flights) {
    if (flight.handle == handle && handle != 0) return &flight;
  }
  return nullptr;
}

// A place for a new flight: one whose handle the array no longer holds.
WhizByFlight& FreeFlight() {
  ParametricState& s = ParametricSoundState();
  for (WhizByFlight& flight : s.flights) {
    bool held = false;
    // Ownership is judged by the array and not by the flight, so a flight whose handle has left
    // the array in any way, eviction included, can be used again.
    for (int32_t i = 0; i < s.arrays.whizBy.Count(); ++i) held = held || s.arrays.whizBy.At(i) == flight.handle;
    if (!held) return flight;
  }
  // With all three held, the first flight is overwritten, and its earlier sound gets no more
  // moves.
  return s.flights[0];
}

// True when the step reaches or passes the end from short of it: from 100 by 50 with the end at
// 130 it is, but from 130 itself it is not. A step of 0 never crosses.
bool CrossedEnd(int32_t before, int32_t after, int32_t end, int32_t step) {
  return step > 0 ? before < end && after >= end : step < 0 && before > end && after <= end;
}

// ---- the fade ----

void FadeInstances(uint32_t handle, bool in) {
  PoolList<RQSoundEntry*>& list = SoundEvents_Tables().fadeInstances;
  // The list is shared and keeps what its last user left, so it is emptied before the instances of
  // this handle are gathered.
  list.Clear();
  RQAudio_GetInstances(handle, list);
  list.ForEach([in](RQSoundEntry* instance) {
    if (in) {
      instance->Fade(0, 1, 1, 0);
    } else {
      instance->Fade(0, 0, 1, 1);
    }
  });
}

}  // namespace

// ---- the tables ----

const char* SoundNames_Weapon(int32_t index) { return InWeaponTable(index) ? kWeaponNames[index] : nullptr; }

// Null outside the table doubles as the range test: ReloadInRange only asks whether a name came
// back.
const char* SoundNames_ReloadPart(int32_t index) {
  return index >= 0 && index < kSoundReloadPartCount ? kReloadPartNames[index] : nullptr;
}

const char* SoundNames_ProjectileType(int32_t type) {
  return type >= 1 && type <= kSoundProjectileTypeLast ? kProjectileTypeNames[type] : nullptr;
}

// Null means no such surface, while an empty string is a valid entry; a caller must not treat the
// two alike.
const char* SoundNames_Surface(int32_t surface) {
  return surface >= 1 && surface <= kSoundSurfaceLast ? kSurfaceNames[surface] : nullptr;
}

const char* SoundNames_MovementKind(int32_t kind) {
  return kind >= 0 && kind < kSoundMovementKindCount ? kMovementKinds[kind].name : nullptr;
}

uint8_t SoundNames_MovementPriority(int32_t kind) {
  return kind >= 0 && kind < kSoundMovementKindCount ? kMovementKinds[kind].priority : kMovementPastTablePriority;
}

// The angle of a position around the listener, measured from its forward row towards its right
// row: 0 ahead, 16384 to the right. The part along the third row is ignored. A position to the
// left gives a negative angle that wraps as unsigned, so straight left is 4294950912, that is
// -16384, and not a value within 0..65535.
uint32_t SoundEvents_DirectionAngle(const RQ::Vector3& position, const RQ::Matrix4& listener) {
  const float ox = position.x - listener.m[12];
  const float oy = position.y - listener.m[13];
  const float oz = position.z - listener.m[14];
  const RQ::Vector3 right = listener.Row(0);
  const RQ::Vector3 forward = listener.Row(1);
  const float x = ox * right.x + oy * right.y + oz * right.z;
  const float y = ox * forward.x + oy * forward.y + oz * forward.z;
  // Too close to the listener's axis there is no usable direction, and 0 is returned. The negated
  // test also catches NaN, which would fail any comparison.
  if (!(x * x + y * y > kDirectionDeadZoneSquared)) return 0;
  // x comes first, so the angle starts at forward and not at right.
  const float turns = std::atan2(x, y) * kTurnUnitsPerRadian;
  // The step through int32_t is needed: converting a negative float directly to an unsigned type
  // is undefined.
  return static_cast<uint32_t>(static_cast<int32_t>(turns));
}

ParametricHandleArrays& ParametricSounds_Arrays() { return ParametricSoundState().arrays; }

// ---- gunshot ----

uint32_t GunshotSoundEvent::Play() {
  ParametricPlaySpec spec;
  spec.pool = &ParametricSharedPool();
  // The array must be one of those GunshotArrayOf searches, or neither Stop nor the callback could
  // find the handle later.
  spec.handles = &GunshotArray(*this);
  // The NPC's arrays give way to their farthest sound, the player's to their oldest.
  spec.eviction = word3 == 0 ? SoundHandleArray::Eviction::kFarthest : SoundHandleArray::Eviction::kOldest;
  spec.stopEvicted = true;
  spec.fartherTest = true;
  spec.inRange = GunshotInRange;
  spec.names = GunshotNames;
  spec.adjust = GunshotAdjust;
  spec.priority = kGunshotPriority;
  spec.instances = &SoundEvents_Tables().gunshotInstances;
  spec.callback = GunshotSoundEvent_Callback;
  spec.mask = kParametricEndMask;
  return SoundEvents_PlayParametric(*this, spec);
}

// A one-shot is only forgotten and rings out; a loop is stopped as well, since it would not end by
// itself. The handle leaves its array before the sound is stopped, so a callback for that stop
// finds no array and does nothing. The answer is 0 either way.
uint32_t GunshotSoundEvent::Stop(uint32_t handle) {
  bool looping = false;
  SoundHandleArray* array = GunshotArrayOf(handle, &looping);
  if (array == nullptr) return 0;
  array->Remove(handle);
  if (looping) RQAudio_StopHandle(handle);
  return 0;
}

void GunshotSoundEvent_Callback(RQSoundEntry* instance, uint32_t code) {
  if (instance == nullptr || !SoundEvents_IsEndCode(code)) return;
  bool looping = false;
  SoundHandleArray* array = GunshotArrayOf(instance->handle, &looping);
  if (array == nullptr) return;
  array->Remove(instance->handle);
  // A handle can have several instances, so when one of a loop is stopped, the whole handle is
  // stopped with it. The removal above comes first, and callbacks from the other instances then
  // return early instead of stopping it again.
  if (looping && code == kSoundNotifyStopped) RQAudio_StopHandle(instance->handle);
}

// ---- projectile ----

uint32_t ProjectileSoundEvent::Play() {
  ParametricPlaySpec spec;
  spec.pool = &ParametricSharedPool();
  spec.handles = &ParametricSoundState().arrays.projectile;
  spec.fartherTest = true;
  spec.inRange = ProjectileInRange;
  spec.names = ProjectileNames;
  spec.priority = kProjectilePriority;
  spec.instances = &SoundEvents_Tables().sharedInstances;
  spec.callback = ProjectileSoundEvent_Callback;
  spec.mask = kParametricEndMask;
  return SoundEvents_PlayParametric(*this, spec);
}

void ProjectileSoundEvent_Callback(RQSoundEntry* instance, uint32_t code) {
  RemoveOnEnd(instance, code, ParametricSoundState().arrays.projectile);
}

// ---- movement ----

uint32_t MovementSoundEvent::Play() {
  ParametricPlaySpec spec;
  spec.pool = &ParametricSharedPool();
  spec.handles = &ParametricSoundState().arrays.movement;
  spec.inRange = MovementInRange;
  spec.names = MovementNames;
  // Also supplies the priority, which this spec does not set.
  spec.adjust = MovementAdjust;
  spec.instances = &SoundEvents_Tables().sharedInstances;
  spec.callback = MovementSoundEvent_Callback;
  spec.mask = kParametricEndAndStartMask;
  return SoundEvents_PlayParametric(*this, spec);
}

void MovementSoundEvent_Callback(RQSoundEntry* instance, uint32_t code) {
  RemoveOnEnd(instance, code, ParametricSoundState().arrays.movement);
}

// ---- reload and select ----

uint32_t WeaponReloadSoundEvent::Play() {
  // No handle array and no callback: the sound is started and not tracked, so nothing has to be
  // cleaned up when it ends.
  ParametricPlaySpec spec;
  spec.pool = &ParametricSharedPool();
  spec.inRange = ReloadInRange;
  spec.names = ReloadNames;
  spec.priority = kReloadPriority;
  return SoundEvents_PlayParametric(*this, spec);
}

uint32_t WeaponSelectSoundEvent::Play() {
  ParametricPlaySpec spec;
  spec.pool = &ParametricSharedPool();
  spec.inRange = SelectInRange;
  spec.names = SelectNames;
  spec.priority = kWeaponSelectPriority;
  return SoundEvents_PlayParametric(*this, spec);
}

uint32_t NPCReloadSoundEvent::Play() {
  ParametricPlaySpec spec;
  spec.pool = &ParametricSharedPool();
  spec.handles = &ParametricSoundState().arrays.npcReload;
  spec.inRange = NPCReloadInRange;
  spec.names = NPCReloadNames;
  spec.priority = kNPCReloadPriority;
  spec.instances = &SoundEvents_Tables().sharedInstances;
  spec.callback = NPCReloadSoundEvent_Callback;
  spec.mask = kParametricEndAndStartMask;
  return SoundEvents_PlayParametric(*this, spec);
}

void NPCReloadSoundEvent_Callback(RQSoundEntry* instance, uint32_t code) {
  RemoveOnEnd(instance, code, ParametricSoundState().arrays.npcReload);
}

// ---- whiz-by ----

int32_t WhizBy_AngleStep(int32_t start, int32_t end, float ticks) {
  const int32_t wrap = WhizBySoundEvent::kAngleWrap;
  const int32_t d = end - start;
  const int32_t forward = d > 0 ? d : d + wrap;
  const int32_t backward = d > 0 ? wrap - d : -d;
  if (!(ticks > 0.0f)) return 0;
  if (forward < backward) return static_cast<int32_t>((ticks * 0.5f + static_cast<float>(forward)) / ticks);
  return -static_cast<int32_t>((ticks * 0.5f + static_cast<float>(backward)) / ticks);
}

// Moves the flight by one angle step and one distance step per call, while the time left falls by
// the elapsed ticks. False once no time is left; the flight is then unchanged and the caller
// leaves the sound where it is.
bool WhizBy_Advance(WhizByFlight& flight, float elapsed) {
  if (!(flight.ticksLeft > 0.0f)) return false;
  const int32_t wrap = WhizBySoundEvent::kAngleWrap;
  const int32_t before = flight.angle;
  int32_t after = before + flight.angleStep;
  // A step that would overshoot lands exactly on the end angle.
  if (CrossedEnd(before, after, flight.endAngle, flight.angleStep)) {
    after = flight.endAngle;
  } else if (after < 0 || after > wrap) {
    // Round the turn, which counts 65535 units here; from the other end the end angle is
    // reached when the sweep passes it.
    after += after > wrap ? -wrap : wrap;
    // CrossedEnd cannot see a crossing that spans the wrap, so it is tested again on the wrapped
    // angle. With a step of 1054, 65000 becomes 66054 and wraps to 519; an end angle of 200 has
    // been passed, so the flight lands on 200, while an end of 5000 leaves it at 519.
    if ((flight.angleStep > 0 && after >= flight.endAngle) || (flight.angleStep < 0 && after <= flight.endAngle)) {
      after = flight.endAngle;
    }
  }
  flight.angle = after;
  flight.distance -= flight.distanceStep;
  flight.ticksLeft -= elapsed;
  return true;
}

const WhizByFlight* WhizBy_Flight(uint32_t handle) { return FlightOf(handle); }

uint32_t WhizBySoundEvent::Play() {
  // Kept before playing, as the sweep below is worked out from the angle the event came in with.
  startAngle = angle;
  ParametricPlaySpec spec;
  spec.pool = &ParametricSharedPool();
  spec.handles = &ParametricSoundState().arrays.whizBy;
  spec.stopEvicted = true;
  spec.names = WhizByNames;
  spec.nameBuffer = SoundEvents_Tables().whizByNameBuffer;
  spec.priority = kWhizByPriority;
  spec.instances = &SoundEvents_Tables().sharedInstances;
  spec.callback = WhizBySoundEvent_Callback;
  // This mask has to let ticks through, since the flight moves only when the callback receives
  // one.
  spec.mask = kWhizByMask;
  const uint32_t handle = SoundEvents_PlayParametric(*this, spec);
  // Nothing started, so no flight is taken and the event's sweep fields keep their old values.
  if (handle == 0) return 0;

  // A random length between 5 and 15 ticks.
  ticksLeft = 5.0f + 10.0f * RandomRangeFloat(0.0f, 1.0f);
  angleStep = WhizBy_AngleStep(static_cast<int32_t>(startAngle), static_cast<int32_t>(endAngle), ticksLeft);
  // Twice the distance over the flight, so the sound comes in, passes the listener and goes out
  // again: from 30 over 10 ticks the step is 6, which reaches 0 after five steps and -30 after
  // ten.
  distanceStep = distance * 2.0f / ticksLeft;
  WhizByFlight& flight = FreeFlight();
  flight.handle = handle;
  flight.angle = static_cast<int32_t>(startAngle);
  flight.endAngle = static_cast<int32_t>(endAngle);
  flight.angleStep = angleStep;
  flight.distance = distance;
  flight.distanceStep = distanceStep;
  flight.ticksLeft = ticksLeft;
  return handle;
}

void WhizBySoundEvent_Callback(RQSoundEntry* instance, uint32_t code) {
  if (instance == nullptr) return;
  if (SoundEvents_IsEndCode(code)) {
    ParametricSoundState().arrays.whizBy.Remove(instance->handle);
    // Frees the flight, since FlightOf never matches 0.
    if (WhizByFlight* flight = FlightOf(instance->handle)) flight->handle = 0;
    return;
  }
  // While paused neither the position nor the time left changes, so the flight resumes where it
  // was.
  if (code != kSoundNotifyTick || SoundEvents_Tables().paused != 0) return;
  WhizByFlight* flight = FlightOf(instance->handle);
  if (flight == nullptr || !WhizBy_Advance(*flight, instance->tickElapsed)) return;
  instance->SetAngle(static_cast<uint32_t>(flight->angle));
  // The distance is negative in the second half of the flight, when the sound is moving away; its
  // size is what counts.
  instance->SetDistance(std::fabs(flight->distance));
}

// ---- the fade ----

FadeSoundEvent& FadeSoundEvent_Get() {
  // One fade for the whole program: the callback reaches the pending alias through it.
  static FadeSoundEvent fade;
  return fade;
}

void FadeSoundEvent::SetAlias(uint32_t alias) {
  if (ParametricSoundState().arrays.fade.IsFull()) {
    pendingAlias = alias;
    return;
  }
  // Asking for the alias that already plays must not restart it.
  if (alias == currentAlias) return;
  // The order matters: FadeAll works on currentHandle, which Play replaces, so the old sound has
  // to be faded out first, and Play reads the alias set in between.
  FadeAll(false);
  currentAlias = alias;
  fading = 1;
  Play();
}

uint32_t FadeSoundEvent::Play() {
  SoundEntryPool& pool = SoundEvents_Tables().fadePool;
  // Entries left from an earlier lookup would otherwise be started together with the new ones.
  pool.Empty();
  SoundHandleArray& array = ParametricSoundState().arrays.fade;
  if (array.IsFull()) {
    const uint32_t oldest = array.At(0);
    // The oldest handle is at the front, since new ones are appended. Taking it out before the
    // stop means its callback has nothing left to remove.
    array.RemoveAt(0);
    RQAudio_StopHandle(oldest);
  }
  // When the alias has no entries, or nothing starts below, the handle of the sound before stays
  // current and is returned, so a result other than 0 does not prove that a new sound began.
  if (RQAudio_Lookup(pool, currentAlias, false) <= 0) return currentHandle;
  pool.Entries().ForEach([](RQSoundEntry* entry) {
    // Set before the start so that the new sound begins silent; FinishFade is what fades it in.
    entry->SetLevel(0.0f);
    entry->priority = kFadePriority;
  });
  const uint32_t handle = RQAudio_Start(pool);
  if (handle == 0) return currentHandle;
  const uintptr_t args[3] = {callbackArg0, callbackArg1, callbackArg2};
  SoundEvents_InstallCallback(handle, SoundEvents_Tables().fadeInstances, FadeSoundEvent_Callback,
                              kParametricEndMask, args);
  currentHandle = handle;
  array.Append(handle);
  return handle;
}

void FadeSoundEvent::FadeAll(bool in) { FadeInstances(currentHandle, in); }

void FadeSoundEvent::FinishFade() {
  // The flag is raised by SetAlias and cleared here, so each change of alias is faded in once and
  // further calls do nothing.
  if (fading == 0) return;
  FadeAll(true);
  fading = 0;
}

void FadeSoundEvent_Callback(RQSoundEntry* instance, uint32_t code) {
  if (instance == nullptr || !SoundEvents_IsEndCode(code)) return;
  // Makes room in the array, which SetAlias requires before it will change the alias.
  ParametricSoundState().arrays.fade.Remove(instance->handle);
  FadeSoundEvent_Get().pendingAlias = 0;
}
