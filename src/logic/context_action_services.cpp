#include "logic/context_action_services.h"

#include "object/entity/event_receiver.h"
#include "logic/node_framework.h"
#include "player/player.h"

namespace {

constexpr int32_t kContextActionPlayers = 32;
constexpr uint32_t kContextActionsBlockedFlag = 0x80000000u;

CSAList gDefaultLists[kContextActionPlayers];
ContextActionServices gDefaultContextActions;
ContextActionServices* gContextActions = &gDefaultContextActions;

}  // namespace

ContextActionServices::~ContextActionServices() = default;

void ContextActionServices::AddCSA(CPlayer& player, const CSAEntry& entry) {
  if (CSAList* list = DefaultListOf(ContextActionPlayerIndex(player))) list->Add(entry);
}

void ContextActionServices::RemoveCSA(CPlayer& player, uintptr_t id) {
  if (CSAList* list = DefaultListOf(ContextActionPlayerIndex(player))) list->Remove(id);
}

void ContextActionServices::UseCSA(CPlayer&, uintptr_t, CEventReceiver& node) {
  Node_PostCode(node, kTimerEvent);
}

void ContextActionServices::MarkTriggerUse(CPlayer&) {}
bool ContextActionServices::TriggerUseMarked(const CPlayer&) { return false; }

bool ContextActionServices::ActionsBlocked(const CPlayer& player) {
  return player.TestFlags(kContextActionsBlockedFlag);
}

bool ContextActionServices::HoldsPickupWeapon(const CPlayer&) { return false; }
uint32_t ContextActionServices::ActionTypeHash(uint32_t) { return 0; }

CSAList* ContextActionServices::DefaultListOf(int32_t playerIndex) {
  if (playerIndex < 0 || playerIndex >= kContextActionPlayers) return nullptr;
  return &gDefaultLists[playerIndex];
}

void ContextActionServices::ClearDefaultLists() {
  for (CSAList& list : gDefaultLists) {
    list.Clear();
    list.SetCount(0);
  }
}

ContextActionServices& CurrentContextActionServices() { return *gContextActions; }

void SetContextActionServices(ContextActionServices* services) {
  gContextActions = services != nullptr ? services : &gDefaultContextActions;
}

int32_t ContextActionPlayerIndex(const CPlayer& player) {
  const int32_t index = player.GetPlayerIndex();
  return index >= 0 && index < kContextActionPlayers ? index : -1;
}
