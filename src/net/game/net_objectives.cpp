/*
 * Lets the server play the objective, flag, zone, hill and capture-point rules and tell the peers
 * what came of them. Each networked class overrides hooks of its plain rules class, runs the plain
 * rule and sends a coded message, mostly through SendToEveryPeer; the capture point's value
 * travels in object updates instead. The static OnMessage methods must read the same fields the
 * senders write. Only a zone pick-up and a hill capture go on to the target object, after checks
 * built on SendersLivingAvatar. InstallNetObjectives has to run before a level makes its
 * objectives.
 */
#include "net/game/net_objectives.h"

#include <cmath>
#include <cstring>
#include <new>

#include "logic/net_objective_makers.h"
#include "net/game/avatar_manager.h"
#include "net/game/net_avatar.h"
#include "net/game/net_bomb_target.h"
#include "net/game/net_spawns.h"
#include "net/game/net_use_triggers.h"
#include "net/link/net_sender.h"
#include "net/session/net_driver.h"
#include "net/wire/bit_stream.h"
#include "object/scene/game_object.h"
#include "object/spawning/spawned_objects.h"
#include "player/player_interface.h"

namespace {

// Update's dt is counted in ticks, and about 59.94 of them make one second.
constexpr float kObjectiveTicksToSeconds = 0.016683351f;
constexpr int kObjectiveTeamBits = 2;

// Goes through memcpy because reading a float through a uint32_t pointer breaks the aliasing
// rules. The bit pattern keeps the value exact on the wire: 1.0f gives 0x3F800000.
uint32_t FloatBits(float value) {
  uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// A message of the object to every peer: the writer fills it after its code.
template <typename Body>
void SendToEveryPeer(NetObject& object, uint32_t code, int32_t codeMax, Body body) {
  // With no sender the message is dropped, and the caller's rules carry on as usual.
  NetSender* sender = GetNetSender();
  if (sender == nullptr) return;
  // Excepting kNetOwnerNobody leaves nobody out. The code is written first because the receiving
  // OnMessage needs it to know which fields follow. Both sides must use the same codeMax, as it
  // sets the width: 4 takes 3 bits, 3 or 2 take 2 bits.
  BitStream& s = sender->BeginMessage(object, PeerMaskExcept(kNetOwnerNobody));
  s.WriteRangedInt(static_cast<int32_t>(code), 0, codeMax);
  body(s);
  sender->SendMessage();
}

// Serves each class that is built from a ScriptObject alone. The nothrow form gives null when
// memory runs out, so whoever calls a maker must be ready for null.
template <typename Net>
CStateMachineEntity* MakeNode(ScriptObject* object) {
  return new (std::nothrow) Net(object);
}

}  // namespace

// Goes from object to player interface to avatar; a null at any step ends in 0, which the writers
// send as no player. The const_cast lets a const player reach AsPlayerInterface.
uint32_t NetIdOfPlayerObject(const CGameObject* player) {
  auto* p = player != nullptr ? const_cast<CGameObject*>(player)->AsPlayerInterface() : nullptr;
  NetAvatar* avatar = p != nullptr ? p->GetNetAvatar() : nullptr;
  return avatar != nullptr ? avatar->NetId() : 0;
}

// The owner held in the id is compared with the sender first, so a console that names another
// player's avatar is turned away before any lookup. The avatar must then pass two separate tests:
// with health at 0 it is refused even if IsAlive still returns true. Callers get the same null for
// each failure.
NetAvatar* SendersLivingAvatar(uint8_t sender, uint32_t netId) {
  if (NetIdOwner(netId) != sender) return nullptr;
  AvatarManager* avatars = GetAvatarManager();
  ServerAvatar* entry = avatars != nullptr ? avatars->FindByNetId(netId) : nullptr;
  NetAvatar* avatar = entry != nullptr ? entry->avatar : nullptr;
  if (avatar == nullptr || !avatar->IsAlive()) return nullptr;
  const PlayerInterface* player = avatar->GetPlayerInterface();
  return player != nullptr && player->GetHealth() > 0.0f ? avatar : nullptr;
}

void InstallNetObjectives() {
  // Starts from the makers already installed and replaces only the fields below, so the others
  // keep their values; a fresh struct would wipe them.
  NetObjectiveMakers makers = InstalledNetObjectiveMakers();
  makers.bombTarget = &MakeNetBombTarget;
  makers.ctfMode = &MakeNode<NetGameModeCTF>;
  makers.objectiveMode = &MakeNode<NetObjectiveGameMode>;
  makers.flagCaptureTrigger = &MakeNode<NetFlagCaptureTrigger>;
  makers.zoneMode = &MakeNode<NetGameModeZone>;
  makers.bazookaTrigger = &MakeNode<NetBazookaTrigger>;
  makers.reactivatingTrigger = &MakeNode<NetReactivatingTrigger>;
  // A hill is built from its mode and index, not from a ScriptObject, so MakeNode cannot make it.
  makers.hill = [](MPGameModeHills& mode, int32_t index) -> CObjectiveHill* {
    return new (std::nothrow) NetObjectiveHill(mode, index);
  };
  InstallNetObjectiveMakers(makers);
}

// --- the objective mode ------------------------------------------------------------------------

NetObjectiveGameMode::NetObjectiveGameMode(ScriptObject* object)
    : NetFamilyObject(kFamilyPriorityObjective, kClassId, kNetOwnerNobody,
                      &NetObjectiveGameMode::OnMessage, kFamilyLevelPlaying),
      CObjectiveGameMode(object) {}

// Held changes go out at once, while counts and times wait for Flush. The message gives a
// direction and no total, so each change needs a message of its own.
void NetObjectiveGameMode::SendHeld(bool allied, bool increase) {
  SendToEveryPeer(*this, kHeld, kCodeMax, [&](BitStream& s) {
    s.WriteBool(allied);
    s.WriteBool(increase);
  });
}

void NetObjectiveGameMode::SendCount(bool allied) {
  // The field holds 10 bits: a count past them would arrive as its low bits.
  const int32_t count = allied ? AlliedCount() : AxisCount();
  // A count of 1100 goes out as 1023 and -5 as 0; the tally itself keeps its real value.
  const int32_t clamped = count < 0 ? 0 : (count > kCountMax ? kCountMax : count);
  SendToEveryPeer(*this, kCount, kCodeMax, [&](BitStream& s) {
    s.WriteBool(allied);
    s.WriteRangedInt(clamped, 0, kCountMax);
  });
}

void NetObjectiveGameMode::SendTime(bool allied) {
  // Reads the tally as it stands, so a new value must be set before the call, as Flush does. Ten
  // bits over 0 to 999 give steps of roughly 0.98, so the peers get a close figure and not the
  // exact one.
  const float time = allied ? AlliedTime() : AxisTime();
  SendToEveryPeer(*this, kTime, kCodeMax, [&](BitStream& s) {
    s.WriteBool(allied);
    s.WriteQuantizedFloat(time, kTimeBits, 0.0f, kTimeMax);
  });
}

void NetObjectiveGameMode::AddAlliedHeld() {
  CObjectiveGameMode::AddAlliedHeld();
  SendHeld(true, true);
}
void NetObjectiveGameMode::AddAxisHeld() {
  CObjectiveGameMode::AddAxisHeld();
  SendHeld(false, true);
}
void NetObjectiveGameMode::RemoveAlliedHeld() {
  CObjectiveGameMode::RemoveAlliedHeld();
  SendHeld(true, false);
}
void NetObjectiveGameMode::RemoveAxisHeld() {
  CObjectiveGameMode::RemoveAxisHeld();
  SendHeld(false, false);
}

// The tallies go out before the plain rule runs, so the peers are sent the numbers ahead of
// anything that call sends. Only the kind of tally that decides the round is sent, for both teams;
// other victory kinds add no message.
void NetObjectiveGameMode::WinRound(int32_t team) {
  if (VictoryKind() == kObjectiveVictoryTimer) {
    SendTime(true);
    SendTime(false);
  } else if (VictoryKind() == kObjectiveVictoryCounter) {
    SendCount(true);
    SendCount(false);
  }
  CObjectiveGameMode::WinRound(team);
}

void NetObjectiveGameMode::Update(float dt) {
  CObjectiveGameMode::Update(dt);
  // With a dt of 1 tick the clock passes 1.0 on the 60th update, as 60 times 0.016683351 is about
  // 1.001.
  flushClock_ += dt * kObjectiveTicksToSeconds;
  if (flushClock_ < 1.0f) return;
  // Taking off 1 instead of resetting to 0 keeps the surplus, about 0.001 in that case, so the
  // flushes do not drift later and later. After a very long dt only one flush happens here, and
  // the following updates work off the rest.
  flushClock_ -= 1.0f;
  Flush();
}

// The Add and Sub overrides only pile up pending amounts, which reach the tallies here. Changes
// between two flushes are netted: +3 and -1 become one change of 2 and one message, while +2 and
// -2 send nothing.
void NetObjectiveGameMode::Flush() {
  if (pendingAxisCount_ != 0) {
    // The tally is set before SendCount, which reads it back; the other order would announce the
    // old count.
    SetAxisCount(AxisCount() + pendingAxisCount_);
    SendCount(false);
    pendingAxisCount_ = 0;
  }
  if (pendingAlliedCount_ != 0) {
    SetAlliedCount(AlliedCount() + pendingAlliedCount_);
    SendCount(true);
    pendingAlliedCount_ = 0;
  }
  // Whole seconds, rounded half away from zero.
  auto whole = [](float p) { return std::trunc(p > 0.0f ? p + 0.5f : p - 0.5f); };
  // The helper above adds half in the direction of the sign and then cuts toward zero: 2.5 becomes
  // 3, -2.5 becomes -3 and 2.4 becomes 2.
  if (pendingAxisTime_ != 0.0f) {
    SetAxisTime(AxisTime() + whole(pendingAxisTime_));
    SendTime(false);
    pendingAxisTime_ = 0.0f;
  }
  if (pendingAlliedTime_ != 0.0f) {
    SetAlliedTime(AlliedTime() + whole(pendingAlliedTime_));
    SendTime(true);
    pendingAlliedTime_ = 0.0f;
  }
}

void NetObjectiveGameMode::OnMessage(uint8_t, BitStream* stream, NetObject*, bool) {
  if (stream == nullptr) return;
  int32_t code = 0;
  if (!stream->ReadRangedInt(code, 0, kCodeMax)) return;
  // Every message of the mode is the server's: read whole, nothing changes.
  int32_t n = 0;
  float t = 0.0f;
  // The team bit follows the code in all five messages, so it is read once ahead of the switch.
  stream->ReadBool();
  switch (static_cast<uint32_t>(code)) {
    case kHeld:
      stream->ReadBool();
      break;
    case kCountChange:
      stream->ReadBool();
      stream->ReadRangedInt(n, 0, 31);
      break;
    case kCount:
      stream->ReadRangedInt(n, 0, kCountMax);
      break;
    case kTime:
      stream->ReadQuantizedFloat(t, kTimeBits, 0.0f, kTimeMax);
      break;
    default:
      // This branch is kTimeChange. Its amount has 4 bits (0 to 15) against 5 for kCountChange (0
      // to 31); mixing up the two ranges would leave the stream one bit off for what follows.
      stream->ReadBool();
      stream->ReadRangedInt(n, 0, 15);
      break;
  }
}

// --- capture the flag --------------------------------------------------------------------------

NetGameModeCTF::NetGameModeCTF(ScriptObject* object)
    : NetFamilyObject(kFamilyPriorityObjective, kClassId, kNetOwnerNobody,
                      &NetGameModeCTF::OnMessage, kFamilyLevelPlaying),
      MPGameModeCTF(object) {}

// Captured and taken add a player, returning adds the value, and returned ends after the team.
// OnMessage repeats the same two tests, so a new field has to be added in both places.
void NetGameModeCTF::Send(uint32_t code, int32_t team, CGameObject* player, bool value) {
  SendToEveryPeer(*this, code, kCodeMax, [&](BitStream& s) {
    s.WriteBits(static_cast<uint32_t>(team), kObjectiveTeamBits);
    if (code == kCaptured || code == kTaken) s.WriteNetId(NetIdOfPlayerObject(player));
    if (code == kReturning) s.WriteBool(value);
  });
}

void NetGameModeCTF::OnFlagCaptured(int32_t team, CGameObject* player) {
  MPGameModeCTF::OnFlagCaptured(team, player);
  Send(kCaptured, team, player);
}

void NetGameModeCTF::UpdateDroppedFlag(int32_t team, float dt) {
  // The flag's state is compared around the plain rule, so a message goes out when it flips, in
  // either direction, and not on every update.
  const bool before = FlagOf(team).away;
  MPGameModeCTF::UpdateDroppedFlag(team, dt);
  const bool after = FlagOf(team).away;
  if (after != before) Send(kReturning, team, nullptr, after);
}

// The record is reached through the pick-up's slot, and its removal is sent before the plain rule
// destroys the object. With no slot, no record or one already removed, nothing is sent, but the
// plain rule still runs.
void NetGameModeCTF::DestroyFlagObject(int32_t team) {
  SpawnedSlot* slot = FlagPickup(team);
  NetSpawnRecord* record = slot != nullptr ? slot->netRecord : nullptr;
  if (record != nullptr && !record->Removed()) record->SendRemoved(kEveryPeer);
  MPGameModeCTF::DestroyFlagObject(team);
}

void NetGameModeCTF::OnFlagReturned(int32_t team, bool destroyPickup) {
  MPGameModeCTF::OnFlagReturned(team, destroyPickup);
  // The peers get the same message whether or not the pick-up was destroyed, since destroyPickup
  // is not sent.
  Send(kReturned, team, nullptr);
}

void NetGameModeCTF::OnFlagPickedUp(int32_t kind, CGameObject* player, CGameObject* pickup,
                                    bool fromDrop) {
  MPGameModeCTF::OnFlagPickedUp(kind, player, pickup, fromDrop);
  // The hook is given an item kind while the message names a team, hence the conversion.
  Send(kTaken, FlagTeamOfKind(kind), player);
}

void NetGameModeCTF::OnMessage(uint8_t, BitStream* stream, NetObject*, bool) {
  if (stream == nullptr) return;
  int32_t code = 0;
  if (!stream->ReadRangedInt(code, 0, kCodeMax)) return;
  // Every message of the mode is the server's: read whole, nothing changes.
  stream->ReadBits(kObjectiveTeamBits);
  uint32_t id = 0;
  if (code == kCaptured || code == kTaken) stream->ReadNetId(id);
  if (code == kReturning) stream->ReadBool();
}

// --- the zone mode ----------------------------------------------------------------------------

NetGameModeZone::NetGameModeZone(ScriptObject* object)
    : NetFamilyObject(kFamilyPriorityObjective, kClassId, kNetOwnerNobody,
                      &NetGameModeZone::OnMessage, kFamilyLevelPlaying),
      MPGameModeZone(object) {}

void NetGameModeZone::Send(uint32_t code, int32_t team, CGameObject* player) {
  SendToEveryPeer(*this, code, kCodeMax, [&](BitStream& s) {
    // A countdown concerns a team and the other two codes a player. The callers pass 0 or null for
    // the argument that does not apply, and it is not written.
    if (code == kCountdown) {
      s.WriteBits(static_cast<uint32_t>(team), kObjectiveTeamBits);
    } else {
      s.WriteNetId(NetIdOfPlayerObject(player));
    }
  });
}

bool NetGameModeZone::CanPickUp(int32_t kind, CGameObject* player) {
  // These two tests come before the plain rule's own: an item that has left the ground, or that a
  // team already carries, cannot be taken. A second report of the same pick-up therefore fails.
  return ItemPickup() != nullptr && CarrierTeam() == 0 && MPGameModeZone::CanPickUp(kind, player);
}

void NetGameModeZone::OnCountdownStarted(int32_t team) {
  MPGameModeZone::OnCountdownStarted(team);
  Send(kCountdown, team, nullptr);
}

void NetGameModeZone::OnCarrierDropped(CGameObject* player) {
  MPGameModeZone::OnCarrierDropped(player);
  Send(kCarrierDropped, 0, player);
}

void NetGameModeZone::OnObjectiveTaken(int32_t kind, CGameObject* player, CGameObject* pickup,
                                       bool fromDrop) {
  // Announced before the plain rule runs, unlike this mode's other two hooks, so the taking is
  // sent ahead of any message that rule causes.
  Send(kTaken, 0, player);
  MPGameModeZone::OnObjectiveTaken(kind, player, pickup, fromDrop);
}

void NetGameModeZone::OnConsolePickup(uint8_t sender, uint32_t playerId) {
  // The report supplies only an id. The player, his position and the item's position are read from
  // the objects held here, and a refusal changes nothing but the counter.
  NetAvatar* avatar = SendersLivingAvatar(sender, playerId);
  PlayerInterface* player = avatar != nullptr ? avatar->GetPlayerInterface() : nullptr;
  SpawnedSlot* item = ItemPickup();
  if (player == nullptr || item == nullptr ||
      !CanPickUp(kCarriedItemKind, player->GetPlayerObject())) {
    ++refused_;
    return;
  }
  const RQ::Vector3 at = ItemPosition();
  const RQ::Vector3 from = avatar->Position();
  const float dx = at.x - from.x;
  const float dy = at.y - from.y;
  const float dz = at.z - from.z;
  // Comparing squares spares a square root. With a reach of 3, an offset of (2, 2, 0) gives 8
  // against 9 and passes; a distance exactly equal to the reach passes too.
  if (dx * dx + dy * dy + dz * dz > NetSpawnRecord::kPickupReach * NetSpawnRecord::kPickupReach) {
    ++refused_;
    return;
  }
  // No grant releases the item on this road: the pick-up takes it off the ground itself.
  OnObjectiveTaken(kCarriedItemKind, player->GetPlayerObject(), item->Object(), true);
}

void NetGameModeZone::OnMessage(uint8_t sender, BitStream* stream, NetObject* target, bool) {
  if (stream == nullptr) return;
  int32_t code = 0;
  if (!stream->ReadRangedInt(code, 0, kCodeMax)) return;
  uint32_t id = 0;
  // A countdown carries no net id, so it has to leave before the read below, which would take bits
  // of the next message.
  if (code == kCountdown) {
    stream->ReadBits(kObjectiveTeamBits);
    return;
  }
  if (!stream->ReadNetId(id)) return;
  // Codes 0 and 1 are the server's; a console reports its pick-up with code 2.
  auto* mode = dynamic_cast<NetGameModeZone*>(target);
  // The cast gives null for a null target or an object of another class; the message has been read
  // in full by then and has no effect.
  if (mode != nullptr && code == kTaken) mode->OnConsolePickup(sender, id);
}

// --- the hills ---------------------------------------------------------------------------------

NetObjectiveHill::NetObjectiveHill(MPGameModeHills& mode, int32_t index)
    : NetFamilyObject(kFamilyPriorityObjective, kClassId, kNetOwnerNobody,
                      &NetObjectiveHill::OnMessage, kFamilyLevelPlaying),
      CObjectiveHill(mode, index) {}

void NetObjectiveHill::SendOccupancy(PeerMask mask, bool entered, const CGameObject* player) {
  NetSender* sender = GetNetSender();
  if (sender == nullptr) return;
  BitStream& s = sender->BeginMessage(*this, mask);
  // This leading bit stands in for the ranged code of the other classes: true for occupancy, false
  // for a capture.
  s.WriteBool(true);
  s.WriteBool(entered);
  s.WriteNetId(NetIdOfPlayerObject(player));
  s.WriteU32(FloatBits(Counter()));
  sender->SendMessage();
}

void NetObjectiveHill::SendCaptured(int32_t team) {
  NetSender* sender = GetNetSender();
  if (sender == nullptr) return;
  BitStream& s = sender->BeginMessage(*this, PeerMaskExcept(kNetOwnerNobody));
  s.WriteBool(false);
  // One bit names the team, so anything but Allied goes out as Axis; a call for no team would read
  // as an Axis capture.
  s.WriteBool(team == kGameModeTeamAllied);
  sender->SendMessage();
}

namespace {

// The console that owns the player's avatar: it moved him itself.
PeerMask AllButOwnerOf(const CGameObject* player) {
  // An id of 0 means the player has no avatar, so there is no owner to leave out and the mask
  // covers every peer.
  const uint32_t id = NetIdOfPlayerObject(player);
  return id != 0 ? PeerMaskExcept(static_cast<int32_t>(NetIdOwner(id)))
                 : PeerMaskExcept(kNetOwnerNobody);
}

}  // namespace

void NetObjectiveHill::OnPlayerEnter(CGameObject* player) {
  CObjectiveHill::OnPlayerEnter(player);
  // Refreshes the two team counts that the contested test reads, so that the player who just came
  // in is taken into account.
  CountOccupants();
  // Both teams on it: every console must learn it is contested, its owner included (and player
  // index 0 is a console here, not the server).
  const bool contested = AlliedCount() > 0 && AxisCount() > 0;
  SendOccupancy(contested ? PeerMaskExcept(kNetOwnerNobody) : AllButOwnerOf(player), true,
                player);
}

void NetObjectiveHill::OnPlayerLeave(const CGameObject* player) {
  CObjectiveHill::OnPlayerLeave(player);
  // Leaving has no contested case: the owner is left out whatever the counts are.
  SendOccupancy(AllButOwnerOf(player), false, player);
}

// Captures that come through this override are announced. OnConsoleCapture calls the base version
// by name to get the same change without the message.
void NetObjectiveHill::OnCaptured(int32_t team) {
  CObjectiveHill::OnCaptured(team);
  SendCaptured(team);
}

void NetObjectiveHill::OnConsoleCapture(uint8_t sender, int32_t team) {
  AvatarManager* avatars = GetAvatarManager();
  // A capture report carries no net id, so the avatar is found by the sender's player index.
  // SendersLivingAvatar then checks that the sender owns it and that it is alive.
  ServerAvatar* entry = avatars != nullptr ? avatars->FindByPlayerIndex(sender) : nullptr;
  NetAvatar* avatar =
      entry != nullptr && entry->avatar != nullptr
          ? SendersLivingAvatar(sender, entry->avatar->NetId())
          : nullptr;
  PlayerInterface* player = avatar != nullptr ? avatar->GetPlayerInterface() : nullptr;
  if (player == nullptr || !IsListed(player->GetPlayerObject()) || player->GetTeam() != team ||
      Owner() == team) {
    ++refused_;
    return;
  }
  // Counted afresh, so the test sees who is on the hill now. One opponent is enough to refuse: an
  // Allied report fails with AxisCount() at 1.
  CountOccupants();
  if ((team == kGameModeTeamAllied ? AxisCount() : AlliedCount()) > 0) {
    ++refused_;
    return;
  }
  // As reported: not announced again.
  CObjectiveHill::OnCaptured(team);
}

void NetObjectiveHill::OnMessage(uint8_t sender, BitStream* stream, NetObject* target, bool) {
  if (stream == nullptr) return;
  const bool occupancy = stream->ReadBool();
  if (occupancy) {
    // The server's: read whole, nothing changes.
    uint32_t id = 0;
    stream->ReadBool();
    stream->ReadNetId(id);
    stream->ReadU32();
    return;
  }
  const bool allied = stream->ReadBool();
  // ReadBool returns just a bit, so the error flag is what tells a cut-off message from a real
  // one. Without this test a missing bit could pass for an Axis report.
  if (stream->HasReadError()) return;
  auto* hill = dynamic_cast<NetObjectiveHill*>(target);
  if (hill != nullptr) {
    hill->OnConsoleCapture(sender, allied ? kGameModeTeamAllied : kGameModeTeamAxis);
  }
}

// --- the capture point -------------------------------------------------------------------------

NetFlagCaptureTrigger::NetFlagCaptureTrigger(ScriptObject* object)
    : NetFamilyObject(kFamilyPriorityObjective, kClassId, kNetOwnerNobody,
                      &NetFlagCaptureTrigger::OnMessage, kFamilyLevelPlaying),
      MPFlagCaptureTrigger(object) {}

uint32_t NetFlagCaptureTrigger::PackUpdate(uint8_t, BitStream& s, uint32_t pending, bool) {
  s.WriteRangedInt(static_cast<int32_t>(kValue), 0, kCodeMax);
  // Six bits allow at most 64 values, roughly 0.03 apart. Since the current value is written and
  // not a difference, changes that were not sent on their own are already contained in it.
  s.WriteQuantizedFloat(Value(), kValueBits, -1.0f, 1.0f);
  return pending;
}

void NetFlagCaptureTrigger::SendOwnerState(int32_t state) {
  SendToEveryPeer(*this, kOwner, kCodeMax, [&](BitStream& s) { s.WriteRangedInt(state, 0, 3); });
}

void NetFlagCaptureTrigger::SendOccupancy(bool entered, CGameObject* player) {
  SendToEveryPeer(*this, kOccupancy, kCodeMax, [&](BitStream& s) {
    s.WriteBool(entered);
    s.WriteNetId(NetIdOfPlayerObject(player));
  });
}

void NetFlagCaptureTrigger::SendUnderAttack(bool on) {
  SendToEveryPeer(*this, kUnderAttack, kCodeMax, [&](BitStream& s) { s.WriteBool(on); });
}

void NetFlagCaptureTrigger::OnPlayerEnter(CGameObject* player) {
  MPFlagCaptureTrigger::OnPlayerEnter(player);
  SendOccupancy(true, player);
}

void NetFlagCaptureTrigger::OnPlayerLeave(CGameObject* player) {
  MPFlagCaptureTrigger::OnPlayerLeave(player);
  SendOccupancy(false, player);
}

void NetFlagCaptureTrigger::SetUnderAttack(uint8_t on) {
  // Sent on each call, not just when the state changes, and before the plain rule runs.
  SendUnderAttack(on != 0);
  MPFlagCaptureTrigger::SetUnderAttack(on);
}

// The owner state has its own message and goes out at once, while the value waits for an object
// update.
void NetFlagCaptureTrigger::OnAxisCaptured() {
  MPFlagCaptureTrigger::OnAxisCaptured();
  SendOwnerState(2);
}

void NetFlagCaptureTrigger::OnAlliedCaptured() {
  MPFlagCaptureTrigger::OnAlliedCaptured();
  SendOwnerState(1);
}

void NetFlagCaptureTrigger::OnNeutral() {
  MPFlagCaptureTrigger::OnNeutral();
  SendOwnerState(0);
}

void NetFlagCaptureTrigger::CountValueChange() {
  // The first change and every tenth after it go out in the object updates.
  if (valueChangeCount_ == 0) dirtyMask = 1;
  // Both teams' advances share this counter, which cycles through 0 to 9, so the mark is set on
  // changes 1, 11, 21 and so on, whichever team made them. Stepping the counter before the test
  // would move the first send to the tenth change.
  valueChangeCount_ = (valueChangeCount_ + 1) % kChangesPerSend;
}

void NetFlagCaptureTrigger::AdvanceAllied(float ticks) {
  MPFlagCaptureTrigger::AdvanceAllied(ticks);
  // Counted on each call, even if the plain rule left the value where it was.
  CountValueChange();
}

void NetFlagCaptureTrigger::AdvanceAxis(float ticks) {
  MPFlagCaptureTrigger::AdvanceAxis(ticks);
  CountValueChange();
}

void NetFlagCaptureTrigger::OnMessage(uint8_t, BitStream* stream, NetObject*, bool) {
  if (stream == nullptr) return;
  int32_t code = 0;
  if (!stream->ReadRangedInt(code, 0, kCodeMax)) return;
  // Every message of the point is the server's: read whole, nothing changes.
  int32_t state = 0;
  uint32_t id = 0;
  float value = 0.0f;
  switch (static_cast<uint32_t>(code)) {
    case kOwner:
      stream->ReadRangedInt(state, 0, 3);
      break;
    case kOccupancy:
      stream->ReadBool();
      stream->ReadNetId(id);
      break;
    case kValue:
      stream->ReadQuantizedFloat(value, kValueBits, -1.0f, 1.0f);
      break;
    // Only kUnderAttack is left for this branch. A new code needs a case of its own and a larger
    // kCodeMax, which also widens the code on the wire: a maximum of 4 takes 3 bits instead of 2.
    default:
      stream->ReadBool();
      break;
  }
}
