#include "ai/soldier_lists.h"

#include "object/scene/game_object.h"
#include "player/character/soldier.h"

namespace {

constexpr int32_t kSoldierListAlliedTeam = 1;
constexpr int32_t kSoldierListAxisTeam = 2;

}  // namespace

SoldierList& AlliedSoldierList() {
  static SoldierList list("AlliedSoldierList");
  return list;
}

SoldierList& AxisSoldierList() {
  static SoldierList list("AxisSoldierList");
  return list;
}

SoldierList* SoldierListOfTeam(int32_t team) {
  if (team == kSoldierListAlliedTeam) return &AlliedSoldierList();
  if (team == kSoldierListAxisTeam) return &AxisSoldierList();
  return nullptr;
}

bool SoldierLists_Add(CGameObject* soldier, int32_t team) {
  SoldierList* list = SoldierListOfTeam(team);
  // The vector grows for a side's 33rd soldier.
  if (list != nullptr && soldier != nullptr) list->PushBack(soldier);
  return true;
}

void SoldierLists_Remove(CGameObject* soldier, int32_t team) {
  if (SoldierList* list = SoldierListOfTeam(team)) list->Remove(soldier);
}

void SoldierLists_Clear() {
  AxisSoldierList().Clear();
  AlliedSoldierList().Clear();
}

// TODO(pending): the uniform choice among all but the last soldier of the list.
CGameObject* PickRandomSoldier(uint32_t team) {
  SoldierList* list = SoldierListOfTeam(static_cast<int32_t>(team));
  if (list == nullptr || list->IsEmpty()) return nullptr;
  return (*list)[0];
}

// TODO(pending): the voice groups and the NPC vocal it plays.
int32_t SoldierVoiceEvent_Fire(uint32_t /*eventId*/, CGameObject* /*soldier*/, uint32_t /*voiceSetHash*/) {
  return -1;
}

int32_t SoldierVoiceEvent_Say(uint32_t eventId, CGameObject* soldier) {
  const CSoldier* voiced = soldier != nullptr ? soldier->AsSoldier() : nullptr;
  return SoldierVoiceEvent_Fire(eventId, soldier, voiced != nullptr ? voiced->VoiceSet() : 0);
}

void SoldierLists_OnSpawned(CGameObject* soldier, int32_t team) { SoldierLists_Add(soldier, team); }
void SoldierLists_OnRemoved(CGameObject* soldier, int32_t team) { SoldierLists_Remove(soldier, team); }

CGameObject* SoldierLists_At(int32_t team, int32_t index) {
  const SoldierList* list = SoldierListOfTeam(team);
  if (list == nullptr || index < 0 || index >= list->Count()) return nullptr;
  return list->Data()[index];
}
