/*
 * Counts the shots, hits, kills, deaths and rounds of each player and keeps the records in a table
 * by player index. Record, AddMapPlay and SetName fill a record, and the getters answer 0 for an
 * index outside their arrays, so callers may pass unchecked numbers. The start time taken at
 * construction is what PlaySeconds measures from.
 */
#include "server/stats/score_counters.h"

#include <cmath>
#include <cstring>

#include "engine/clock.h"
#include "engine/utf8_text.h"

namespace {

bool InRange(int32_t value, int32_t count) { return value >= 0 && value < count; }

}  // namespace

ScoreCounters::ScoreCounters() : startSeconds_(RQ::Clock_GetSeconds()) {}

void ScoreCounters::Record(int32_t event, int32_t weapon, int32_t bodyFlag) {
  const bool weaponKnown = InRange(weapon, kWeapons);
  switch (event) {
    case kShot:
      ++events_[kShot];
      if (weaponKnown) ++weapons_[kShots][weapon];
      break;
    case kHit:
      ++events_[kHit];
      if (weaponKnown) {
        ++weapons_[kHits][weapon];
        // A hit with weapon 5 and body flag 0 therefore raises three counters: the hit event, the
        // weapon's hits and its head hits.
        if (bodyFlag == 0) ++weapons_[kHeadHits][weapon];
      }
      break;
    case kKill:
      ++events_[kKill];
      if (weaponKnown) ++weapons_[kKills][weapon];
      break;
    case kDeath:
    case kRoundWon:
    case kRoundLost:
      ++events_[event];
      break;
    default:
      break;
  }
}

void ScoreCounters::AddMapPlay(int32_t mapIndex, int32_t gameMode, int32_t team) {
  if (!InRange(mapIndex, kMaps)) return;
  // The map counts even if the team or the mode has no cell, so the side cells may add up to less
  // than the map rounds.
  ++maps_[mapIndex];
  if (InRange(team, kTeams) && InRange(gameMode, kModes)) ++sideMode_[team][gameMode];
}

void ScoreCounters::SetName(const char* text) {
  // Clearing the whole array first supplies the terminator, as at most 39 of the 40 bytes are
  // copied afterwards.
  std::memset(name_, 0, sizeof name_);
  if (text == nullptr) return;
  // A name cut in the middle of a character would end in a stray byte of another encoding.
  std::memcpy(name_, text, Utf8CutLength(text, kNameSize - 1));
}

uint16_t ScoreCounters::Event(int32_t event) const {
  return InRange(event, kEvents) ? events_[event] : 0;
}

uint16_t ScoreCounters::Weapon(WeaponCount kind, int32_t weapon) const {
  return InRange(kind, 4) && InRange(weapon, kWeapons) ? weapons_[kind][weapon] : 0;
}

uint16_t ScoreCounters::MapRounds(int32_t mapIndex) const {
  return InRange(mapIndex, kMaps) ? maps_[mapIndex] : 0;
}

uint16_t ScoreCounters::SideModeRounds(int32_t team, int32_t gameMode) const {
  return InRange(team, kTeams) && InRange(gameMode, kModes) ? sideMode_[team][gameMode] : 0;
}

// Sixteen cells of at most 65535 add up to no more than 1048560, so the sum cannot overflow.
int32_t ScoreCounters::SideRounds(int32_t team) const {
  int32_t sum = 0;
  for (int32_t mode = 0; mode < kModes; ++mode) sum += SideModeRounds(team, mode);
  return sum;
}

int32_t ScoreCounters::PlaySeconds(double nowSeconds) const {
  const double seconds = std::floor(nowSeconds - startSeconds_);
  // The negated comparison also catches a NaN. An elapsed 7.9 seconds gives 7, and -0.5 is floored
  // to -1 and gives 0.
  if (!(seconds > 0)) return 0;
  // Converting a double beyond the int32_t range would be undefined, so the value is capped before
  // the cast.
  if (seconds >= 2147483647.0) return 2147483647;
  return static_cast<int32_t>(seconds);
}

ScoreCounters* ScoreCounterTable::Create(int32_t playerIndex) {
  if (!InRange(playerIndex, kPlayers)) return nullptr;
  // The pointer leads into the table itself and is valid only until the index is released,
  // replaced or cleared.
  return &records_[playerIndex].emplace();
}

void ScoreCounterTable::Release(int32_t playerIndex) {
  if (InRange(playerIndex, kPlayers)) records_[playerIndex].reset();
}

ScoreCounters* ScoreCounterTable::Find(int32_t playerIndex) {
  if (!InRange(playerIndex, kPlayers) || !records_[playerIndex]) return nullptr;
  return &*records_[playerIndex];
}

const ScoreCounters* ScoreCounterTable::Find(int32_t playerIndex) const {
  if (!InRange(playerIndex, kPlayers) || !records_[playerIndex]) return nullptr;
  return &*records_[playerIndex];
}

void ScoreCounterTable::Clear() {
  for (auto& record : records_) record.reset();
}

ScoreCounterTable& GetScoreCounterTable() {
  static ScoreCounterTable table;
  return table;
}
