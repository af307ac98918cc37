#pragma once

#include <cstdint>

#include "engine/math/vector.h"
#include "object/game_object.h"
#include "server/data/core_game_settings.h"

class CPlayer;

// The player's slot among the 32: his network index on a networked session, else his local
// index; -1 for none or an index outside the slots.
int32_t GetPlayerSlotIndex(CPlayer* player);

// The multiplayer game manager: the respawn queue and the respawn timers, and melee hits.
// In game mode 1 every player has his own timer; in every other mode the queued players
// respawn together when the shared timer 0 runs out (wave respawn). Main thread only.
class MPGameMgr : public CGameObject {
 public:
  struct RespawnTimer {
    float elapsed = 0.0f;   // ticks
    float duration = 0.0f;  // ticks
    uint8_t running = 0;
  };
  struct QueueSlot {
    CPlayer* player = nullptr;
    uint8_t queued = 0;
  };

  // Module initialiser 40 and shutdown entry 2 (GAME pool).
  static void Create();
  static void Delete();
  // None before Create, after Delete, or when the GAME pool had no room.
  static MPGameMgr* Instance();

  MPGameMgr();

  // Activating an inactive manager queues it into the scene. Every timer's duration becomes
  // the seconds in ticks, both team triplets take the three values, and every timer and
  // queue slot is cleared.
  void Reset(bool active, float respawnSeconds, int32_t teamValue0, int32_t teamValue1,
             int32_t teamValue2);

  // While inactive the player respawns at once; otherwise he waits in his queue slot.
  void AddPlayer(CPlayer* player);
  // Empties the player's slot; returns the slot index (-1 for none).
  int32_t RemovePlayer(CPlayer* player);
  bool HasPlayer(CPlayer* player) const;
  bool IsQueued(CPlayer* player) const;
  bool IsRespawnTimerRunning(CPlayer* player) const;
  void StartRespawnTimer(CPlayer* player);
  float GetRespawnSecondsLeft(CPlayer* player) const;
  // Clamped to the timer's duration.
  void SetRespawnSecondsLeft(CPlayer* player, float seconds);
  // Empties every queue slot and stops and clears every timer (world teardown).
  void ClearSlots();

  void Update(float deltaTicks) override;

  // A melee strike by the attacker, reported by the player whose index is the sender. Only a
  // player's own avatar can strike; a report for anyone else's is ignored.
  void ApplyMeleeHit(int32_t senderPlayerIndex, CPlayer* attacker);

  bool IsActive() const { return active_ != 0; }
  const RespawnTimer& Timer(int index) const { return timers_[index]; }
  const QueueSlot& Slot(int index) const { return queue_[index]; }
  const int32_t* TeamValues(int team) const { return teamValues_[team]; }

 private:
  // The timer a player uses: his own in game mode 1, else the shared timer 0.
  int32_t TimerIndex(CPlayer* player) const;
  void RespawnSlot(QueueSlot& slot);
  // Applies one share of a melee hit to the player: damage directed at his position.
  static void DeliverDamage(CPlayer* target, CPlayer* attacker, float damage,
                            const RQ::Vector3& direction);

  uint8_t active_ = 0;
  RespawnTimer timers_[kMaxPlayers];
  int32_t teamValues_[2][3] = {{-1, -1, -1}, {-1, -1, -1}};
  QueueSlot queue_[kMaxPlayers];
};
