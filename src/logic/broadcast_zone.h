#pragma once

// The broadcast zone: a level node that remembers which objects stand in its trigger volume
// and relays to them every object message that reaches it from its own group and that it
// does not handle itself, with the same type id, addressed to each occupant's group. An
// occupant whose script object is destroyed, or a console's player that left, is dropped; a
// relay that reaches a zone already relaying is dropped (zones inside zones would recurse).
// Main thread only.

#include <cstdint>
#include <list>

#include "logic/state_object_triggers.h"

constexpr uint32_t kBroadcastZoneTypeHash = 0x358EC95Du;  // "BroadcastZone"
// Messages whose sender stops being an occupant.
constexpr uint32_t kBroadcastZoneSenderGoneA = 0x92E4C843u;
constexpr uint32_t kBroadcastZoneSenderGoneB = 0x5B0D1882u;
constexpr uint32_t kBroadcastZoneSenderGoneC = 0x29BEC60Bu;

class BroadcastZone final : public NodeStateRoot {
 public:
  BroadcastZone(FlexPropHandle instance, ScriptObject* object);
  ~BroadcastZone() override;

  // The handler table first; what it leaves unhandled may be relayed.
  void HandleEvent(const CMessage& message) override;
  uint32_t GetStateId() const override;
  void RegisterHandlers() override;

  // --- the handlers ---
  void OnObjectEnter(const CMessage& event);
  void OnObjectLeave(const CMessage& event);
  void OnSenderGone(const CMessage& message);

  // Every zone drops every occurrence of the object.
  static void ForgetEverywhere(const ScriptObject* object);

  // Occupants whose script object still lives, in order, duplicates included.
  int32_t OccupantCount() const;
  bool Handled() const { return handled_ != 0; }

 private:
  struct Occupant {
    ScriptObject* object;
    uint16_t serial;
  };
  void Append(ScriptObject* object);
  void RemoveAll(const ScriptObject* object);
  void DropDestroyed();
  bool FromOwnGroup(const CMessage& message) const;
  void Relay(const CMessage& message);

  uint8_t handled_ = 0;
  bool relaying_ = false;
  std::list<Occupant> occupants_;
};

// Operation 0 builds the zone and starts it as a root state object; 1 deletes component 0.
bool BroadcastZone_Factory(ScriptObject* object, uint32_t typeHash, int32_t operation,
                           uintptr_t reserved);
