/*
 * Gives level nodes one access point for services that belong to other layers. Nodes call
 * CurrentLevelNodeServices, which returns the installed object or the built-in default. Many
 * defaults do nothing or answer 0, false or null, so a node can run without those subsystems;
 * random draws, explosions, weapons, context actions and the music fade do real work. A derived
 * class overrides what it can provide and inherits the rest.
 */
#include "logic/level_node_services.h"

#include "engine/random.h"
#include "object/spawning/spawned_objects.h"
#include "player/character/player_weapon.h"
#include "player/player.h"
#include "weapons/explosion.h"
#include "weapons/weapon.h"
#include "weapons/weapon_types.h"

namespace {
LevelNodeServices gDefaultLevelNodeServices;
// A station's weapon and its pickup come with this many rounds.
constexpr int32_t kStationWeaponRounds = 50;

// The weapon type a modifier is meant for: the one id word of its record that the weapon's
// own code leaves unread.
uint32_t WeaponModifier_WeaponType(const WeaponModifier& modifier) { return modifier.valueE; }
// Starts at the default object, so the accessor has something to return before anything is
// installed.
LevelNodeServices* gLevelNodeServices = &gDefaultLevelNodeServices;
// Kept at file scope, so every services object that does not override the fade methods shares this
// record, and it survives a change of services.
MusicFadeRecord gDefaultMusicFade;
}  // namespace

LevelNodeServices::~LevelNodeServices() = default;
uint32_t LevelNodeServices::FrameCount() { return 0; }
float LevelNodeServices::RandomRange(float lo, float hi) { return RandomRangeFloat(lo, hi); }
bool LevelNodeServices::IsNetworked() { return false; }
void LevelNodeServices::SetLevelResult(bool) {}
void LevelNodeServices::SetLevelEnded(bool) {}
void LevelNodeServices::SwitchLevel(uint32_t) {}
void LevelNodeServices::Explode(CExplosion& explosion) { explosion.Explode(); }
int32_t LevelNodeServices::PlaySoundAlias(uint32_t, const RQ::Vector3&) { return 0; }
void LevelNodeServices::StopSound(int32_t) {}
void LevelNodeServices::PostDanger(const RQ::Vector3&, float, uint32_t, float, CGameObject*) {}
void LevelNodeServices::CloseNavRegions(const RQ::Vector3&, const RQ::Vector3&) {}
bool LevelNodeServices::IsMultiplayer() { return false; }
bool LevelNodeServices::DebugInvulnerable() { return false; }
void LevelNodeServices::SetSlowMotion(float, float, float, float) {}
void LevelNodeServices::ShakeFirstCamera(float, float, float) {}
bool LevelNodeServices::SetSquadBehaviour(uint32_t, uint32_t) { return false; }
void LevelNodeServices::ClearItemCounter(CPlayer&) {}
void LevelNodeServices::RecoverPose(CPlayer&, bool, bool) {}
void LevelNodeServices::EndSquadCommand(CPlayer&) {}

// The id leads to a record, the record to a weapon type, and the type to the player's weapon. A
// gap anywhere in that chain, including a player weapon with no weapon object behind it, leaves
// everything unchanged.
void LevelNodeServices::GiveWeaponModifier(CPlayer& player, uint32_t modifierId) {
  const WeaponModifier* modifier = WeaponModifierType::Find(modifierId);
  if (modifier == nullptr) return;
  CPlayerWeapon* weapon = player.FindWeapon(WeaponModifier_WeaponType(*modifier));
  CWeapon* gun = weapon != nullptr ? weapon->Weapon() : nullptr;
  if (gun != nullptr) gun->InsertModifier(modifier);
}

bool LevelNodeServices::HasStationWeapon(CPlayer& player, uint32_t weaponType) {
  const CPlayerWeapon* weapon = player.FindWeapon(weaponType);
  // A weapon that is carried but not shown answers false, the same as one not carried.
  return weapon != nullptr && (weapon->Flags() & PlayerWeaponFlag::kShown) != 0;
}

void LevelNodeServices::GiveStationWeapon(CPlayer& player, uint32_t weaponType) {
  CPlayerWeapon* weapon = player.FindWeapon(weaponType);
  // A weapon already carried is reused and gets no extra rounds here; the 50 rounds go with a
  // newly added one.
  if (weapon == nullptr) {
    weapon = player.AddWeapon(weaponType, kStationWeaponRounds);
    if (weapon == nullptr) return;
    if (player.IndexOfWeapon(weapon) < 0) {
      // The switch finds its weapon by type in the list: one that could not be listed goes.
      weapon->Destroy(0);
      return;
    }
  }
  // The wanted type must be set before NextWeapon, which makes the switch to it.
  player.m_pendingWeaponType = weapon->TypeId();
  player.NextWeapon();
}

void LevelNodeServices::SpawnStationPickup(uint32_t weaponType, const RQ::Matrix4& transform,
                                           ScriptObject* owner) {
  // The type hash is passed as a signed number, so one with its top bit set, such as 0x80000001,
  // arrives negative with the same bits. The owner travels as an integer holding its address.
  SpawnedObjectPool::Spawn(transform, static_cast<int32_t>(weaponType), false, false,
                           reinterpret_cast<uintptr_t>(owner),
                           static_cast<uint32_t>(kStationWeaponRounds), 0, false,
                           nullptr, true);
}
void LevelNodeServices::OfferAction(CPlayer& player, const CSAEntry& entry) {
  player.AddCSA(entry);
}
void LevelNodeServices::WithdrawAction(CPlayer& player, uintptr_t id) { player.RemoveCSA(id); }
int32_t LevelNodeServices::PlayScriptSoundAlias(uint32_t, const RQ::Vector3&) { return 0; }
int32_t LevelNodeServices::PlaySoundAliasOn(uint32_t, CGameObject*) { return 0; }
void LevelNodeServices::AddPlayerStat(int32_t, int32_t, int32_t, int32_t) {}

int32_t LevelNodeServices::PlayEmitterSound(uint32_t, const RQ::Vector3&, uint32_t, uint32_t) {
  return 0;
}
void LevelNodeServices::SetSoundZone(int32_t) {}
void LevelNodeServices::SetMusicVolume(float, float) {}
// Returns a copy, so a change to it takes effect only when handed back through SetMusicFade, which
// replaces the whole record.
MusicFadeRecord LevelNodeServices::GetMusicFade() { return gDefaultMusicFade; }
void LevelNodeServices::SetMusicFade(const MusicFadeRecord& record) { gDefaultMusicFade = record; }
void LevelNodeServices::SetSlowMotionFor(float, float, float, float, ScriptObject*) {}
void LevelNodeServices::CancelSlowMotion() {}
ScriptObject* LevelNodeServices::SlowMotionOwner() { return nullptr; }
void LevelNodeServices::ForgetSlowMotionOwner(ScriptObject*) {}

LevelNodeServices& CurrentLevelNodeServices() { return *gLevelNodeServices; }

void SetLevelNodeServices(LevelNodeServices* services) {
  // Just the pointer is stored, without ownership. An object about to be destroyed must first be
  // replaced, for instance by passing null, or the accessor would return a dangling reference.
  gLevelNodeServices = services != nullptr ? services : &gDefaultLevelNodeServices;
}
