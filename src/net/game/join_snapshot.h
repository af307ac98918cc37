#pragma once

// The game-state channel (family 14, NetGameEvents): what a player who joins a running round
// must learn once, that the per-object replication never sends again. The server writes it to
// one joining player at a time; what a console sends on it is read whole and dropped.
//
// Wire layout, every message after a code written as a ranged int 0-3 (2 bits):
//   0, 3  join snapshot (3 is read like 0 and never sent):
//           level code 10 | score block: round idle 1, Allied 16, Axis 16 (absent when the
//           level code's tens digit is 8) | time limit 8 | frag limit 16 | mode limit 16 |
//           seconds left 16 (signed) | mode section (chosen by the tens digit, below) |
//           respawn timers run 1 | player count 6, per player: owner 6, special weapon 1
//           [index 5], kills 9, deaths 9 (signed) | spawn count 6, per entry: linked 1,
//           x 13, y 13, z 8, record net id
//   1     player names: count 6, per entry: owner 6, name (string)
//   2     level code: 10 bits
// Mode sections by the tens digit: 3 bomb (state, ranged 0-8; the targets' serials, 3 bits
// each; then by the state: 0 the laid bomb's record net id, x 13, y 13, z 8; 3 the carrier's
// net id; 4, 5 the actor's net id; 6, 7 the actor's net id and the fuse (32-bit float); 1, 2 the
// fuse); 2 flags (per team 1 and 2: placed 1; carried: the carrier's owner index 8; placed:
// the pick-up's record net id, at home 1, away from home x 13, y 13, z 8, away 1); 4 timers
// (limit, Allied, Axis: 16 each), 5 counters (10 each), 1 held counts (Allied, Axis: 4 each),
// each of the three followed by the objective states (count 4, per capture point: value 8,
// owner team 2). Any other digit: no section. Positions are quantised in the base
// compartment's bounds ([0, 1] without one).

#include <cstdint>

#include "engine/math/vector.h"

class BitStream;
struct NetLevelBounds;

// The channel's codes.
constexpr int32_t kGameEventSnapshot = 0;
constexpr int32_t kGameEventNames = 1;
constexpr int32_t kGameEventLevelCode = 2;
constexpr int32_t kGameEventSnapshotAgain = 3;
constexpr int32_t kGameEventLastCode = 3;
constexpr int kGameEventLevelCodeBits = 10;

// The sections a receiver reads, chosen by the level code's tens digit.
enum class JoinModeSection : uint8_t {
  kNone,
  kBomb,              // digit 3, filled live by mode code 4
  kFlags,             // digit 2, mode code 8
  kObjectiveTimer,    // digit 4, mode code 13
  kObjectiveCounter,  // digit 5, mode code 14
  kObjectiveHeld,     // digit 1, mode code 15
};
JoinModeSection JoinModeSectionOf(int32_t levelCode);
// The live game-mode code that fills the section; 0 for none.
int32_t JoinSectionModeCode(JoinModeSection section);
// Every digit but 8 (the game without teams) has the score block.
bool JoinHasScoreBlock(int32_t levelCode);

// The value clamped into the base compartment's bounds of the axis (0 and 1: 13 bits, 2: 8
// bits) and quantised there; true when it lay inside. An axis outside 0-2 writes nothing.
bool WriteLevelCoord(float value, BitStream& stream, int axis);
// The live objective mode's capture points: count, then each value and owner team.
void WriteObjectiveStates(BitStream& stream);
// The whole join snapshot for the player of that index, as the receiver reads it: the score
// block and the mode section by the level code's digit, the section neutral unless the live
// mode is the one its digit names; every other player of the scene; the spawn manager's
// entries.
void WriteJoinSnapshot(BitStream& stream, int32_t receiver);

// Caps of what a snapshot carries.
constexpr int32_t kJoinSnapshotMaxPlayers = 31;  // the count is read as signed 6 bits
constexpr int32_t kJoinSnapshotMaxObjectives = 15;
constexpr int32_t kJoinSnapshotMaxSpawns = 30;
constexpr int32_t kJoinNamesPerMessage = 8;
constexpr int32_t kJoinNameBuffer = 16;

// A message of the channel as a receiver decodes it.
struct JoinSnapshotPlayer {
  uint32_t owner = 0;
  bool hasWeapon = false;
  uint32_t weaponIndex = 0;
  int32_t kills = 0;
  int32_t deaths = 0;
};
struct JoinSnapshotSpawn {
  bool linked = false;
  RQ::Vector3 position;
  uint32_t recordNetId = 0;
};
struct JoinSnapshotFlag {
  bool placed = false;
  uint32_t carrierOwner = 0;
  uint32_t recordNetId = 0;
  bool atHome = false;
  RQ::Vector3 droppedAt;
  bool away = false;
};
struct JoinSnapshot {
  uint32_t levelCode = 0;
  bool hasScoreBlock = false;
  bool roundIdle = false;
  uint32_t teamScores[2] = {};
  uint32_t timeLimit = 0;
  uint32_t fragLimit = 0;
  uint32_t modeLimit = 0;
  int32_t secondsLeft = 0;
  JoinModeSection section = JoinModeSection::kNone;
  // Bomb.
  int32_t bombState = 0;
  uint32_t serials[2] = {};
  uint32_t bombNetId = 0;  // the laid bomb's record, the carrier's or the actor's net id
  RQ::Vector3 laidAt;
  float fuse = 0.0f;
  // Flags of teams 1 and 2.
  JoinSnapshotFlag flags[2];
  // Objective modes: limit (none for held counts), Allied and Axis as sent.
  uint32_t tally[3] = {};
  int32_t objectiveCount = 0;
  uint32_t objectiveValues[kJoinSnapshotMaxObjectives] = {};
  uint32_t objectiveOwners[kJoinSnapshotMaxObjectives] = {};
  bool respawnTimersRun = false;
  int32_t playerCount = 0;  // the field as read (signed: all ones is -1, none)
  JoinSnapshotPlayer players[32];
  int32_t spawnCount = 0;  // the field as read (signed)
  JoinSnapshotSpawn spawns[32];
};
struct GameEventMessage {
  int32_t code = 0;
  JoinSnapshot snapshot;  // codes 0 and 3
  int32_t nameCount = 0;  // code 1
  uint32_t nameOwners[64] = {};
  char names[64][kJoinNameBuffer] = {};
  uint32_t levelCode = 0;  // code 2
};

// Reads one message of the channel whole, positions in the bounds given (null: [0, 1]); false
// when the stream ended inside it (the stream's read error is set then).
bool ReadGameEvent(BitStream& stream, const NetLevelBounds* bounds, GameEventMessage* out);

// What the channel met from the consoles: messages read whole and dropped.
struct JoinChannelCounters {
  uint32_t gameEventsDropped = 0;
  uint32_t stagesRefused = 0;  // stage numbers past 12: the packet ends there
};
JoinChannelCounters& GetJoinChannelCounters();
