#pragma once

// Wire layout. A team goes as 2 bits (1 Allied, 2 Axis) or as one bit (1 Allied, 0 Axis); a
// player as the net id of his avatar (0 for none); a raw float as its 32 bits.
//   46 objective mode: the code in 3 bits (0..4); 0 team bit, increase bit; 1 team bit, sign
//      bit (1 add), amount 0..31; 2 team bit, count 0..1023; 3 team bit, time quantised in 10
//      bits over 0..999; 4 team bit, sign bit, amount 0..15
//   32 capture the flag: the code in 2 bits (0..3), the team (2 bits); then 0 and 1 a player,
//      3 one bit (the flag-being-returned value)
//   31 zone mode: the code in 2 bits (0..2); 0 the team (2 bits); 1 and 2 a player
//   20 hill: a first bit; 1 occupancy: entered bit, a player, the hill's counter (raw float,
//      ticks); 0 capture: one bit (1 team 1, 0 team 2)
//   43 capture point: the code in 2 bits (0..3); 0 owner state 0..3 (0 neutral, 1 Allied,
//      2 Axis); 1 entered bit, a player; 2 the value quantised in 6 bits over -1..1 (its object
//      update); 3 the under-attack bit

// The networked objective mode, capture the flag, the zone mode, the hills and the objective
// mode's capture points: the server plays the plain rules and announces each outcome to every
// console. The consoles apply what they are told; what a console sends is read whole and
// changes nothing, but for two reports the server checks against what it saw itself: the
// zone mode's pick-up (code 2) and a hill's capture. Main thread only.

#include <cstdint>

#include "logic/carried_modes.h"
#include "logic/ctf_mode.h"
#include "logic/flag_capture_trigger.h"
#include "logic/hills_mode.h"
#include "logic/objective_mode.h"
#include "net/game/net_family.h"
#include "net/link/net_sender.h"

class BitStream;
class CGameObject;
class NetAvatar;

// The net id of the player's avatar; 0 for none or a player without one.
uint32_t NetIdOfPlayerObject(const CGameObject* player);
// A console's claim names its own player: the living avatar of that id whose owner is the
// sender; null otherwise.
NetAvatar* SendersLivingAvatar(uint8_t sender, uint32_t netId);

class NetObjectiveGameMode final : public NetFamilyObject, public CObjectiveGameMode {
 public:
  static constexpr uint32_t kClassId = 46;
  static constexpr int32_t kCodeMax = 4;
  enum Code : uint32_t { kHeld = 0, kCountChange = 1, kCount = 2, kTime = 3, kTimeChange = 4 };
  static constexpr int32_t kCountMax = 1023;
  static constexpr int kTimeBits = 10;
  static constexpr float kTimeMax = 999.0f;

  explicit NetObjectiveGameMode(ScriptObject* object);

  static void OnMessage(uint8_t sender, BitStream* stream, NetObject* target, bool relayed);

  void AddAlliedHeld() override;
  void AddAxisHeld() override;
  void RemoveAlliedHeld() override;
  void RemoveAxisHeld() override;
  void AddAlliedCount(int32_t n) override { pendingAlliedCount_ += n; }
  void AddAxisCount(int32_t n) override { pendingAxisCount_ += n; }
  void SubAlliedCount(int32_t n) override { pendingAlliedCount_ -= n; }
  void SubAxisCount(int32_t n) override { pendingAxisCount_ -= n; }
  void AddAlliedTime(float t) override { pendingAlliedTime_ += t; }
  void AddAxisTime(float t) override { pendingAxisTime_ += t; }
  void SubAlliedTime(float t) override { pendingAlliedTime_ -= t; }
  void SubAxisTime(float t) override { pendingAxisTime_ -= t; }
  void WinRound(int32_t team) override;
  void Update(float dt) override;

  // The pending values go into the tallies, each change announced.
  void Flush();
  void SendHeld(bool allied, bool increase);
  void SendCount(bool allied);
  void SendTime(bool allied);

  float PendingAlliedTime() const { return pendingAlliedTime_; }
  float PendingAxisTime() const { return pendingAxisTime_; }
  int32_t PendingAlliedCount() const { return pendingAlliedCount_; }
  int32_t PendingAxisCount() const { return pendingAxisCount_; }
  float FlushClock() const { return flushClock_; }

 private:
  float pendingAlliedTime_ = 0.0f;
  float pendingAxisTime_ = 0.0f;
  int32_t pendingAlliedCount_ = 0;
  int32_t pendingAxisCount_ = 0;
  float flushClock_ = 0.0f;
};

class NetGameModeCTF final : public NetFamilyObject, public MPGameModeCTF {
 public:
  static constexpr uint32_t kClassId = 32;
  static constexpr int32_t kCodeMax = 3;
  enum Code : uint32_t { kCaptured = 0, kTaken = 1, kReturned = 2, kReturning = 3 };

  explicit NetGameModeCTF(ScriptObject* object);

  static void OnMessage(uint8_t sender, BitStream* stream, NetObject* target, bool relayed);

  void OnFlagCaptured(int32_t team, CGameObject* player) override;
  void UpdateDroppedFlag(int32_t team, float dt) override;
  void DestroyFlagObject(int32_t team) override;
  void OnFlagReturned(int32_t team, bool destroyPickup) override;
  void OnFlagPickedUp(int32_t kind, CGameObject* player, CGameObject* pickup,
                      bool fromDrop) override;

 private:
  void Send(uint32_t code, int32_t team, CGameObject* player, bool value = false);
};

class NetGameModeZone final : public NetFamilyObject, public MPGameModeZone {
 public:
  static constexpr uint32_t kClassId = 31;
  static constexpr int32_t kCodeMax = 2;
  enum Code : uint32_t { kCountdown = 0, kCarrierDropped = 1, kTaken = 2 };

  explicit NetGameModeZone(ScriptObject* object);

  static void OnMessage(uint8_t sender, BitStream* stream, NetObject* target, bool relayed);

  // Only the item on the ground may be taken, by either road: the console's report and the
  // record's grant.
  bool CanPickUp(int32_t kind, CGameObject* player) override;
  void OnCountdownStarted(int32_t team) override;
  void OnCarrierDropped(CGameObject* player) override;
  void OnObjectiveTaken(int32_t kind, CGameObject* player, CGameObject* pickup,
                        bool fromDrop) override;

  // A console's code 2: its own living avatar within reach of the item nobody carries takes
  // it (the item leaves the ground), announced to every peer; else nothing, counted.
  void OnConsolePickup(uint8_t sender, uint32_t playerId);
  uint32_t RefusedClaims() const { return refused_; }

 private:
  void Send(uint32_t code, int32_t team, CGameObject* player);

  uint32_t refused_ = 0;
};

class NetObjectiveHill final : public NetFamilyObject, public CObjectiveHill {
 public:
  static constexpr uint32_t kClassId = 20;

  NetObjectiveHill(MPGameModeHills& mode, int32_t index);

  static void OnMessage(uint8_t sender, BitStream* stream, NetObject* target, bool relayed);

  void OnPlayerEnter(CGameObject* player) override;
  void OnPlayerLeave(const CGameObject* player) override;
  void OnCaptured(int32_t team) override;

  void SendOccupancy(PeerMask mask, bool entered, const CGameObject* player);
  void SendCaptured(int32_t team);
  // A console's capture report: applied (not announced again) only when the sender's living
  // avatar is listed on the hill with the reported team, no living listed player is of the
  // other team, and the hill is not that team's already; else counted.
  void OnConsoleCapture(uint8_t sender, int32_t team);
  uint32_t RefusedClaims() const { return refused_; }

 private:
  uint32_t refused_ = 0;
};

class NetFlagCaptureTrigger final : public NetFamilyObject, public MPFlagCaptureTrigger {
 public:
  static constexpr uint32_t kClassId = 43;
  static constexpr int32_t kCodeMax = 3;
  enum Code : uint32_t { kOwner = 0, kOccupancy = 1, kValue = 2, kUnderAttack = 3 };
  static constexpr int kValueBits = 6;
  static constexpr uint32_t kChangesPerSend = 10;

  explicit NetFlagCaptureTrigger(ScriptObject* object);

  static void OnMessage(uint8_t sender, BitStream* stream, NetObject* target, bool relayed);
  // Code 2 with the value as it is now, whatever the mask.
  uint32_t PackUpdate(uint8_t peer, BitStream& stream, uint32_t pending, bool flag) override;

  void OnPlayerEnter(CGameObject* player) override;
  void OnPlayerLeave(CGameObject* player) override;
  void SetUnderAttack(uint8_t on) override;
  void OnAxisCaptured() override;
  void OnAlliedCaptured() override;
  void OnNeutral() override;
  void AdvanceAllied(float ticks) override;
  void AdvanceAxis(float ticks) override;

  void SendOwnerState(int32_t state);
  void SendOccupancy(bool entered, CGameObject* player);
  void SendUnderAttack(bool on);
  uint32_t ValueChangeCount() const { return valueChangeCount_; }

 private:
  void CountValueChange();

  uint32_t valueChangeCount_ = 0;
};

// The network layer's makers of the level's networked objectives (installed at start-up).
void InstallNetObjectives();
