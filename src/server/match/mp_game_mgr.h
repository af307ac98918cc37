#pragma once

#include <cstdint>

#include "engine/math/vector.h"
#include "object/scene/game_object.h"
#include "server/data/core_game_settings.h"

class CDamageMessage;
class NetAvatar;
class PlayerInterface;

// The two indices of a player. The slot index (0-31) indexes the score records, the respawn
// timers and the scene's player table: in a networked session it is the avatar's place in join
// order, which closes up when others leave; off-line the local index. -1 for none or an index
// outside the slots.
int32_t GetPlayerSlotIndex(const PlayerInterface* player);
// The owner index names the player's console in the session (peer masks, ownership): in a
// networked session the owner byte of his avatar's net id, off-line the slot index.
int32_t GetPlayerOwnerIndex(const PlayerInterface* player);
// The player interface of a game object; null for other objects.
PlayerInterface* PlayerOf(CGameObject* object);

// The start of a lobby game's round, with 10-second respawns; nothing without a manager. The
// online server below runs it when the service starts a lobby game (the composition root
// installs it there).
void StartLobbyGameRound();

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
    PlayerInterface* player = nullptr;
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
  void AddPlayer(PlayerInterface* player);
  // Empties the player's slot; returns the slot index (-1 for none).
  int32_t RemovePlayer(PlayerInterface* player);
  bool HasPlayer(PlayerInterface* player) const;
  bool IsQueued(PlayerInterface* player) const;
  bool IsRespawnTimerRunning(PlayerInterface* player) const;
  void StartRespawnTimer(PlayerInterface* player);
  float GetRespawnSecondsLeft(PlayerInterface* player) const;
  // Clamped to the timer's duration.
  void SetRespawnSecondsLeft(PlayerInterface* player, float seconds);
  // Empties every queue slot and stops and clears every timer (world teardown).
  void ClearSlots();
  // A networked player's slot closed up (his leave finished): the queue slots from `slot` on
  // take the next ones' and the last of the `used` ones is emptied, as his slot's followers'
  // avatars move up; so do the players' own timers of game mode 1 (the shared timer stays).
  void CloseSlot(int32_t slot, int32_t used);

  void Update(float deltaTicks) override;

  // A melee strike by the attacker, reported by the console whose player index is the sender.
  // Only a console's own avatar can strike; a report for anyone else's is ignored.
  void ApplyMeleeHit(int32_t senderPlayerIndex, PlayerInterface* attacker);
  // A strike that killed: the kill and the death go to the players' score counters.
  static void CountMeleeKill(PlayerInterface* attacker, PlayerInterface* victim);
  // A close-range frontal strike of a networked player's avatar, as its console reported it.
  void ApplyAreaDamage(NetAvatar* striker);
  // The round's bookkeeping of a kill: the score records, team kills and points.
  static void OnPlayerKilled(CGameObject* killer, CGameObject* victim,
                             const CDamageMessage& damage);

  bool IsActive() const { return active_ != 0; }
  const RespawnTimer& Timer(int index) const { return timers_[index]; }
  const QueueSlot& Slot(int index) const { return queue_[index]; }
  const int32_t* TeamValues(int team) const { return teamValues_[team]; }

 private:
  // The timer a player uses: his own in game mode 1, else the shared timer 0.
  int32_t TimerIndex(PlayerInterface* player) const;
  void RespawnSlot(QueueSlot& slot);
  // Applies one share of a melee hit to the player: damage directed at his position.
  static void DeliverDamage(PlayerInterface* target, PlayerInterface* attacker, float damage,
                            const RQ::Vector3& direction);

  uint8_t active_ = 0;
  RespawnTimer timers_[kMaxPlayers];
  int32_t teamValues_[2][3] = {{-1, -1, -1}, {-1, -1, -1}};
  QueueSlot queue_[kMaxPlayers];
};
