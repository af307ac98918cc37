/*
 * Turns a soldier's voice event into a vocal request and hands it to the installed sound hook. Say
 * reads the voice set from the soldier and passes it to Fire, which looks up the group, measures
 * the distance to the first player in whole metres and calls playVocal. The hooks are shared state
 * held here: until SoldierVoice_InstallHooks has run, events return -1 and vocal updates do
 * nothing.
 */
#include "ai/soldier_voice.h"

#include <cmath>

#include "object/scene/game_object.h"
#include "object/scene/scene_root.h"
#include "player/character/soldier.h"

namespace {

struct SoldierVoiceGroupRow {
  uint32_t voiceSetHash;
  uint32_t group;
};

// By the CRC-32 of the voice set's name.
constexpr SoldierVoiceGroupRow kSoldierVoiceGroups[] = {
    {0x92D261EEu, kVoiceGroupAxis},    // "GE_OFC"
    {0x5F85751Du, kVoiceGroupAxis},    // "GE_NEM"
    {0x93A2373Cu, kVoiceGroupAxis},    // "RU_PAR"
    {0xA1296544u, kVoiceGroupAxis},    // "RU_OFC"
    {0xBC984ECEu, kVoiceGroupAllied},  // "US_SGT"
    {0x336CA05Cu, kVoiceGroupAllied},  // "US_OFC"
    {0x38A462D6u, kVoiceGroupAllied},  // "UK_ROD"
    {0xEC08928Du, kVoiceGroupAllied},  // "UK_SGT"
    {0x63FC7C1Fu, kVoiceGroupAllied},  // "UK_OFC"
};

SoldierVoiceHooks gSoldierVoiceHooks;

// The distance to the scene's first player; 0 without one.
float SoldierVoiceDistanceToFirstPlayer(const CGameObject& soldier) {
  const CGameObject* player = SceneRoot::GetPlayerObject(0);
  if (player == nullptr) return 0.0f;
  RQ::Vector3 a;
  RQ::Vector3 b;
  soldier.GetPosition(a);
  player->GetPosition(b);
  const float dx = a.x - b.x;
  const float dy = a.y - b.y;
  const float dz = a.z - b.z;
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

}  // namespace

// Linear search over the table. A hash of 0 has no row, so Say passes it for an object that is no
// soldier and gets -1 back from Fire.
int32_t SoldierVoice_GroupOf(uint32_t voiceSetHash) {
  for (const SoldierVoiceGroupRow& row : kSoldierVoiceGroups) {
    if (row.voiceSetHash == voiceSetHash) return static_cast<int32_t>(row.group);
  }
  return -1;
}

uint32_t SoldierVoice_WholeMetres(float distance) {
  // A float outside the u32 range has no defined conversion.
  if (!(distance > 0.0f)) return 0;
  // The bound is 2^32, which a float holds exactly, and infinity is caught here too. What passes
  // fits: 12.9 becomes 12.
  if (distance >= 4294967296.0f) return 0xFFFFFFFFu;
  return static_cast<uint32_t>(distance);
}

void SoldierVoice_InstallHooks(const SoldierVoiceHooks& hooks) { gSoldierVoiceHooks = hooks; }
const SoldierVoiceHooks& SoldierVoice_Hooks() { return gSoldierVoiceHooks; }

int32_t SoldierVoiceEvent_Fire(uint32_t eventId, CGameObject* soldier, uint32_t voiceSetHash) {
  if (soldier == nullptr) return -1;
  const int32_t group = SoldierVoice_GroupOf(voiceSetHash);
  if (group < 0 || gSoldierVoiceHooks.playVocal == nullptr) return -1;
  VoiceRequest request;
  request.eventId = eventId;
  request.group = static_cast<uint32_t>(group);
  // Measured only once a group and a hook are known, so a refused event costs no position lookups.
  request.distance = SoldierVoice_WholeMetres(SoldierVoiceDistanceToFirstPlayer(*soldier));
  return gSoldierVoiceHooks.playVocal(request, soldier);
}

int32_t SoldierVoiceEvent_Say(uint32_t eventId, CGameObject* soldier) {
  const CSoldier* voiced = soldier != nullptr ? soldier->AsSoldier() : nullptr;
  return SoldierVoiceEvent_Fire(eventId, soldier, voiced != nullptr ? voiced->VoiceSet() : 0);
}

void SoldierVoice_UpdateVocals(float ticks) {
  if (gSoldierVoiceHooks.updateVocals != nullptr) gSoldierVoiceHooks.updateVocals(ticks);
}
