#pragma once

#include <cstdint>
#include <optional>

// What one networked player did in the session, for his score report and "stats.xml".
// Counters are 16-bit and wrap; they are never reset while the player stays.
class ScoreCounters {
 public:
  static constexpr int kNameSize = 40;  // at most 39 characters
  static constexpr int kEvents = 18;
  static constexpr int kWeapons = 16;
  static constexpr int kMaps = 28;  // the report map table
  static constexpr int kTeams = 4;
  static constexpr int kModes = 16;

  // The events that count; every other event number counts nothing.
  static constexpr int kShot = 0;
  static constexpr int kHit = 1;
  static constexpr int kKill = 3;
  static constexpr int kDeath = 10;
  static constexpr int kRoundWon = 15;
  static constexpr int kRoundLost = 16;

  enum WeaponCount { kShots, kHits, kHeadHits, kKills };

  // Empty name, every counter 0, the start time now on the engine clock (game time starts
  // again at every level load, the engine clock does not).
  ScoreCounters();

  // A weapon outside 0-15 (-1: none) counts only in the event's total; a hit with body
  // flag 0 is also a head hit of its weapon.
  void Record(int32_t event, int32_t weapon, int32_t bodyFlag);
  // One round on the map at that index of the report map table (none outside it) and on the
  // team's side of the game mode (no cell for a team outside 0-3 or a mode outside 0-15).
  void AddMapPlay(int32_t mapIndex, int32_t gameMode, int32_t team);
  // Keeps at most 39 bytes, without splitting a UTF-8 character.
  void SetName(const char* text);

  const char* Name() const { return name_; }
  uint16_t Event(int32_t event) const;
  uint16_t Weapon(WeaponCount kind, int32_t weapon) const;
  uint16_t MapRounds(int32_t mapIndex) const;
  uint16_t SideModeRounds(int32_t team, int32_t gameMode) const;
  // The 16 mode cells of a team added up.
  int32_t SideRounds(int32_t team) const;
  double StartSeconds() const { return startSeconds_; }
  // Whole seconds since the record was made, never negative.
  int32_t PlaySeconds(double nowSeconds) const;

 private:
  char name_[kNameSize] = {};
  uint16_t events_[kEvents] = {};
  uint16_t weapons_[4][kWeapons] = {};
  uint16_t maps_[kMaps] = {};
  uint16_t sideMode_[kTeams][kModes] = {};
  double startSeconds_ = 0;
};

// The counters of the networked players by player index (0-31): made when a player's network
// part is, dropped when it goes. "stats.xml" lists them in index order.
class ScoreCounterTable {
 public:
  static constexpr int kPlayers = 32;

  // A fresh record for the index (an older one there is replaced); null outside 0-31.
  ScoreCounters* Create(int32_t playerIndex);
  void Release(int32_t playerIndex);
  // Null when the index has none.
  ScoreCounters* Find(int32_t playerIndex);
  const ScoreCounters* Find(int32_t playerIndex) const;
  void Clear();

 private:
  std::optional<ScoreCounters> records_[kPlayers];
};

ScoreCounterTable& GetScoreCounterTable();
