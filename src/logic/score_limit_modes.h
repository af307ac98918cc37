#pragma once

// The three simplest modes: deathmatch ends the round for the first player whose kills minus
// deaths reach the core's limit, team deathmatch for the first team whose score reaches it,
// and the passive mode leaves the round to the level's objectives.

#include <cstdint>

#include "logic/mp_game_mode.h"

constexpr uint32_t kDeathmatchTypeHash = 0x2A5E9D83u;
constexpr uint32_t kTeamDeathmatchTypeHash = 0xF6AC2D55u;
constexpr uint32_t kPassiveModeTypeHash = 0xFE0B6C49u;

class MPGameModeDeathmatch final : public MPGameMode {
 public:
  explicit MPGameModeDeathmatch(ScriptObject* object);
  void ResetRound() override;
  void Update(float dt) override;
  bool Done() const { return done_ != 0; }

  static const StateDef kInactive;
  static const StateDef kActive;

 private:
  uint8_t done_ = 0;
};

class MPGameModeTeamDeathmatch final : public MPGameMode {
 public:
  explicit MPGameModeTeamDeathmatch(ScriptObject* object);
  // A level restarted for the next round (the mode lives on) may end that round too.
  void ResetRound() override;
  void Update(float dt) override;
  bool Done() const { return done_ != 0; }

  static const StateDef kInactive;
  static const StateDef kActive;

 private:
  uint8_t done_ = 0;
};

class MPGameModePassive final : public MPGameMode {
 public:
  explicit MPGameModePassive(ScriptObject* object);
  ~MPGameModePassive() override;
  void Update(float dt) override;

  static const StateDef kInactive;
  static const StateDef kReady;
};

// The passive mode's own global (null when none lives).
MPGameModePassive* PassiveGameMode();
