#include "logic/level_node_services.h"

#include "engine/random.h"
#include "weapons/explosion.h"

namespace {
LevelNodeServices gDefaultLevelNodeServices;
LevelNodeServices* gLevelNodeServices = &gDefaultLevelNodeServices;
}  // namespace

LevelNodeServices::~LevelNodeServices() = default;
uint32_t LevelNodeServices::FrameCount() { return 0; }
float LevelNodeServices::RandomRange(float lo, float hi) { return RandomRangeFloat(lo, hi); }
bool LevelNodeServices::IsNetworked() { return false; }
void LevelNodeServices::SetLevelResult(bool) {}
void LevelNodeServices::SetLevelEnded(bool) {}
void LevelNodeServices::SwitchLevel(uint32_t) {}
void LevelNodeServices::EnterLightVolume(ScriptObject*, int32_t) {}
void LevelNodeServices::LeaveLightVolume(ScriptObject*, int32_t) {}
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
void LevelNodeServices::GiveWeaponModifier(CPlayer&, uint32_t) {}
bool LevelNodeServices::HasStationWeapon(CPlayer&, uint32_t) { return false; }
void LevelNodeServices::GiveStationWeapon(CPlayer&, uint32_t) {}
void LevelNodeServices::SpawnStationPickup(uint32_t, const RQ::Matrix4&, ScriptObject*) {}
void LevelNodeServices::OfferAction(CPlayer&, const CSAEntry&) {}
void LevelNodeServices::WithdrawAction(CPlayer&, uintptr_t) {}

LevelNodeServices& CurrentLevelNodeServices() { return *gLevelNodeServices; }

void SetLevelNodeServices(LevelNodeServices* services) {
  gLevelNodeServices = services != nullptr ? services : &gDefaultLevelNodeServices;
}
