/*
 * Routes context-action requests through one replaceable object that callers fetch with
 * CurrentContextActionServices. The default instance forwards list changes and the flag test to
 * the player, answers a use by posting a timer event to the asking node, and gives constants for
 * the rest.
 */
#include "logic/context_action_services.h"

#include "object/entity/event_receiver.h"
#include "logic/node_framework.h"
#include "player/player.h"

namespace {

constexpr int32_t kContextActionPlayers = 32;
constexpr uint32_t kContextActionsBlockedFlag = 0x80000000u;

ContextActionServices gDefaultContextActions;
// Never null: it starts at the default instance and the setter turns null back into it, so the
// accessor dereferences it unchecked.
ContextActionServices* gContextActions = &gDefaultContextActions;

}  // namespace

ContextActionServices::~ContextActionServices() = default;

void ContextActionServices::AddCSA(CPlayer& player, const CSAEntry& entry) { player.AddCSA(entry); }

void ContextActionServices::RemoveCSA(CPlayer& player, uintptr_t id) { player.RemoveCSA(id); }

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

ContextActionServices& CurrentContextActionServices() { return *gContextActions; }

void SetContextActionServices(ContextActionServices* services) {
  gContextActions = services != nullptr ? services : &gDefaultContextActions;
}

int32_t ContextActionPlayerIndex(const CPlayer& player) {
  const int32_t index = player.GetPlayerIndex();
  // Index 31 stays 31, while 32 gives -1, which callers must test for before indexing a table.
  return index >= 0 && index < kContextActionPlayers ? index : -1;
}
