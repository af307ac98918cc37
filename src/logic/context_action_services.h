#pragma once

// What the use-trigger nodes ask of a local player's context actions: offer one, withdraw it,
// use it, and the player's use marks and flags. Tests install their own; the defaults offer
// and withdraw on the player's own list.
//
// TODO(pending): Context-action list, context actions, demolition charges, pickups and
// health regeneration: the use that fills the player's pick-up slot (UseCSA), the flag byte
// that makes MarkTriggerUse set its marks and the action-type table. Until then a use fills no
// weapon slot (the player answers the node with TimerEvent, as when it cannot take the item),
// no player is marked, and the action-type table gives 0 for every type.

#include <cstdint>

#include "object/entity/csa_list.h"

class CEventReceiver;
class CPlayer;

class ContextActionServices {
 public:
  virtual ~ContextActionServices();
  virtual void AddCSA(CPlayer& player, const CSAEntry& entry);
  virtual void RemoveCSA(CPlayer& player, uintptr_t id);
  // The player uses the offered action; the node hears TimerEvent when it cannot take it.
  virtual void UseCSA(CPlayer& player, uintptr_t id, CEventReceiver& node);
  virtual void MarkTriggerUse(CPlayer& player);
  // The first use mark.
  virtual bool TriggerUseMarked(const CPlayer& player);
  // Flag 31 of the player's flags: no context action is offered or used.
  virtual bool ActionsBlocked(const CPlayer& player);
  // The player's current weapon is the one its pick-up slot holds.
  virtual bool HoldsPickupWeapon(const CPlayer& player);
  // The hash of the action-type table for the type.
  virtual uint32_t ActionTypeHash(uint32_t type);
};

ContextActionServices& CurrentContextActionServices();
// Null restores the defaults. The services must outlive their use.
void SetContextActionServices(ContextActionServices* services);

// The player's index (0-31) of the player tables; -1 outside them.
int32_t ContextActionPlayerIndex(const CPlayer& player);
