/*
 * Books kills, deaths and points, chooses the announcer cues for them, and decides who wins when
 * the time runs out. OnPlayerKilled updates the records of victim and killer and, in the modes
 * that score by kills, calls AwardPoints, which changes a team's score or a player's extra field
 * and then has AnnounceScore compare it with the limit and the rivals. Current and accumulated
 * records lie in the core game's settings under the same slot index. A player without a slot gets
 * a null record, which Count skips.
 */
#include "server/match/mp_rules.h"

#include "player/player_interface.h"
#include "server/data/core_game.h"
#include "server/match/mp_game_mgr.h"
#include "server/match/mp_game_services.h"

namespace {

// Game modes with rules of their own here.
constexpr int32_t kModeTimeOutByMode3 = 3;
constexpr int32_t kModeTimeOutByMode4 = 4;
constexpr int32_t kModeTimerTally = 13;
constexpr int32_t kModeCounterTally = 14;
constexpr int32_t kModeHeldTally = 15;

// The announcer events chosen for scores (the cue behind each is the session services'). The
// side events (PlayAnnouncerEvent, 0 to 21, one cue per side) and the player events
// (PlayAnnouncerTeamEvent, 0 to 10, one cue per player index) are two numberings of their own.
constexpr int32_t kSideEventLimitReached = 0;
constexpr int32_t kSideEventTenToGo = 1;
constexpr int32_t kSideEventFiveToGo = 2;
constexpr int32_t kSideEventOneToGo = 3;
constexpr int32_t kSideEventTakesLead = 4;
constexpr int32_t kSideEventSharesLead = 5;
constexpr int32_t kSideEventScored = 6;
constexpr int32_t kPlayerEventScored = 0;

// Team index of a team code: 0 Allied, 1 Axis; anything else counts as Allied.
int TeamIndex(int32_t teamCode) { return teamCode == kTeamAxis ? 1 : 0; }

// Only the lower bound is tested, so the slot must come from GetPlayerSlotIndex, which keeps it
// below kMaxPlayers.
ScoreRecord* ScoresOf(int32_t slot) {
  return slot >= 0 ? &GetCoreGame().Settings().playerScores[slot] : nullptr;
}

ScoreRecord* AccumulatedOf(int32_t slot) {
  return slot >= 0 ? &GetCoreGame().Settings().accumulatedScores[slot] : nullptr;
}

// Negative amounts take away. Skipping null lets OnPlayerKilled pass the killer's records without
// asking whether there was a killing player.
void Count(ScoreRecord* record, int32_t kills, int32_t score, int32_t deaths) {
  if (record == nullptr) return;
  record->kills += kills;
  record->score += score;
  record->deaths += deaths;
}

// The team total is kept apart from the team score, which AwardPoints changes.
void AddToTeamTotal(int teamIndex, int32_t amount) {
  CCoreGame& core = GetCoreGame();
  core.SetTeamTotal(teamIndex, core.GetTeamTotal(teamIndex) + amount);
}

// The greatest extra field of any other player; false when there is no other player.
bool BestOtherValue(PlayerInterface* player, int32_t* best) {
  MPGameServices& services = CurrentMPGameServices();
  bool found = false;
  const int32_t count = services.PlayerCount();
  for (int32_t i = 0; i < count; ++i) {
    PlayerInterface* other = services.PlayerAt(i);
    if (other == nullptr || other == player) continue;
    const ScoreRecord* scores = ScoresOf(GetPlayerSlotIndex(other));
    if (scores == nullptr) continue;
    // The first record is taken whatever its value, so scores below zero work: others at -3 and -1
    // give -1. If nobody else is found, *best is left as it was.
    if (!found || scores->extra > *best) *best = scores->extra;
    found = true;
  }
  return found;
}

}  // namespace

void CCoreGame::OnPlayerKilled(CGameObject* killer, CGameObject* victimEntity) {
  MPGameServices& services = CurrentMPGameServices();
  // While the level is ending or a round is waiting, a kill leaves all the records as they stood.
  if (services.IsPlayerLevelEnding() || roundWaiting != 0) return;
  // Local and networked players alike.
  PlayerInterface* victim = PlayerOf(victimEntity);
  if (victim == nullptr) return;
  PlayerInterface* killerPlayer = PlayerOf(killer);

  const int32_t victimSlot = GetPlayerSlotIndex(victim);
  ScoreRecord* victimScores = ScoresOf(victimSlot);
  ScoreRecord* victimAccumulated = AccumulatedOf(victimSlot);
  ScoreRecord* killerScores = nullptr;
  ScoreRecord* killerAccumulated = nullptr;
  if (killerPlayer != nullptr) {
    const int32_t killerSlot = GetPlayerSlotIndex(killerPlayer);
    killerScores = ScoresOf(killerSlot);
    killerAccumulated = AccumulatedOf(killerSlot);
  }
  // The victim is not null here, so a death without a killing player is no suicide.
  const bool suicide = killerPlayer == victim;
  const int32_t mode = GetGameMode();

  if (IsTeamGame()) {
    // The team comes from the killing object, not from a player, so an object that is no player
    // can still move its side's total below.
    const int32_t killerTeam = killer != nullptr ? killer->GetTeam() : kTeamNone;
    const int killerTeamIndex = TeamIndex(killerTeam);
    Count(victimScores, 0, 0, 1);
    Count(victimAccumulated, 0, 0, 1);
    // An enemy kill scores; a team kill costs the killer, and a suicide only counts a death.
    const bool enemy = killerTeam != victim->GetTeam();
    const int32_t sign = enemy ? +1 : -1;
    // A team kill in a networked session costs a kill and a point of score; off-line it costs only
    // the kill. A suicide has matching teams, so it takes one from kills, leaves score alone and
    // adds the death counted above.
    const int32_t score = enemy ? +1 : (IsNetworked() && !suicide ? -1 : 0);
    Count(killerScores, sign, score, 0);
    Count(killerAccumulated, sign, score, 0);
    if (mode == kGameModeTeamPoints) {
      // A team kill passes -1, which lowers the team's score without a cue, as AwardPoints
      // announces gains only.
      if (killerPlayer != nullptr) AwardPoints(killerPlayer, sign);
      // A death without a killing side (a fall, the world) scores for no team.
      if (killerTeam == kTeamAllied || killerTeam == kTeamAxis) {
        AddToTeamTotal(killerTeamIndex, sign);
      }
    }
    return;
  }

  if (killerPlayer == nullptr) {
    Count(victimScores, -1, 0, 1);
    return;
  }
  if (suicide) {
    Count(victimScores, -1, 0, 1);
    if (mode == kGameModeDeathmatch) {
      AwardPoints(victim, -1);
      // AwardPoints changes only the current record's extra field, so the accumulated one needs
      // its own step, here and for a kill below.
      if (victimAccumulated != nullptr) --victimAccumulated->extra;
    }
    Count(victimAccumulated, -1, 0, 1);
    return;
  }
  Count(killerScores, 1, 1, 0);
  Count(killerAccumulated, 1, 1, 0);
  if (mode == kGameModeDeathmatch) {
    AwardPoints(killerPlayer, +1);
    if (killerAccumulated != nullptr) ++killerAccumulated->extra;
  }
  Count(victimScores, 0, 0, 1);
  Count(victimAccumulated, 0, 0, 1);
}

// Books a death alone, in both records, with no killer, points or cue.
void CCoreGame::CountDeath(PlayerInterface* player) {
  const int32_t slot = GetPlayerSlotIndex(player);
  Count(ScoresOf(slot), 0, 0, 1);
  Count(AccumulatedOf(slot), 0, 0, 1);
}

void CCoreGame::AwardPoints(PlayerInterface* player, int32_t points) {
  if (player == nullptr) return;
  int32_t value = 0;
  if (IsTeamGame()) {
    const int teamIndex = TeamIndex(player->GetTeam());
    // In a team game the value judged below is the whole team's score, not the player's share.
    value = GetTeamScore(teamIndex) + points;
    SetTeamScore(teamIndex, value);
  } else {
    ScoreRecord* scores = ScoresOf(GetPlayerSlotIndex(player));
    if (scores == nullptr) return;
    scores->extra += points;
    value = scores->extra;
  }
  if (points <= 0) return;
  // A gain that still leaves the value at zero or less, such as -2 to -1, skips the limit and lead
  // cues but goes on to the scored cue.
  if (value > 0) AnnounceScore(player, scoreLimit_);
  // With a limit of 10, reaching 9 plays the one-to-go cue and the scored cue; reaching 10 plays
  // only the limit cue.
  const bool belowLimit = scoreLimit_ == kNoScoreLimit || value < scoreLimit_;
  if (!belowLimit) return;
  MPGameServices& services = CurrentMPGameServices();
  if (IsTeamGame()) {
    services.PlayAnnouncerEvent(kSideEventScored, player->GetTeam());
  } else {
    services.PlayAnnouncerTeamEvent(kPlayerEventScored, GetPlayerSlotIndex(player));
  }
}

// Reads the score back from where it is stored, so the points must be booked before the call, as
// AwardPoints does. At most one cue is played, and a limit cue takes precedence over a change of
// lead.
void CCoreGame::AnnounceScore(PlayerInterface* player, int32_t limit) {
  if (player == nullptr) return;
  MPGameServices& services = CurrentMPGameServices();
  const int32_t team = player->GetTeam();
  int32_t value = 0;
  int32_t rival = 0;
  bool hasRival = true;
  if (IsTeamGame()) {
    const int teamIndex = TeamIndex(team);
    value = GetTeamScore(teamIndex);
    rival = GetTeamScore(1 - teamIndex);
  } else {
    const ScoreRecord* scores = ScoresOf(GetPlayerSlotIndex(player));
    if (scores == nullptr) return;
    value = scores->extra;
    hasRival = BestOtherValue(player, &rival);
  }

  if (limit != kNoScoreLimit) {
    // Only these exact distances have a cue. With a limit of 20, scores of 10, 15, 19 and 20
    // sound, while 14 goes on to the lead test.
    const int32_t toGo = limit - value;
    const int32_t cue = toGo == 0    ? kSideEventLimitReached
                        : toGo == 10 ? kSideEventTenToGo
                        : toGo == 5  ? kSideEventFiveToGo
                        : toGo == 1  ? kSideEventOneToGo
                                     : -1;
    if (cue >= 0) {
      services.PlayAnnouncerEvent(cue, team);
      return;
    }
  }
  // A player alone in the game has no lead to take or share.
  if (!hasRival) return;
  // Only the point that changes the order is announced.
  if (value == rival) {
    services.PlayAnnouncerEvent(kSideEventSharesLead, team);
  } else if (value == rival + 1) {
    // Against a rival at 5, the point to 5 shares the lead, the point to 6 takes it, and 7 is
    // silent. This relies on points arriving one at a time.
    services.PlayAnnouncerEvent(kSideEventTakesLead, team);
  }
}

// Team games fill in result.team, the others result.winner. On a tie neither is set, so the result
// keeps its initial values.
TimeOutResult DecideTimeOutWinner() {
  CCoreGame& core = GetCoreGame();
  MPGameServices& services = CurrentMPGameServices();
  TimeOutResult result;

  if (core.IsTeamGame()) {
    const int32_t mode = core.GetGameMode();
    if (mode == kModeTimeOutByMode3 || mode == kModeTimeOutByMode4) {
      result.team = services.ModeTimeOutWinner();
      return result;
    }
    if (mode == kModeTimerTally) {
      float tally[3];
      services.GetTimerTally(tally);
      // Entry 1 is the Allied tally and entry 2 the Axis one; entry 0 is not used. The cast drops
      // fractions, so 12.9 against 12.2 becomes 12 each and counts as a tie.
      core.SetTeamScore(0, static_cast<int32_t>(tally[1]));
      core.SetTeamScore(1, static_cast<int32_t>(tally[2]));
    } else if (mode == kModeCounterTally || mode == kModeHeldTally) {
      int32_t tally[3];
      if (mode == kModeCounterTally) {
        services.GetCounterTally(tally);
      } else {
        services.GetHeldTally(tally);
      }
      core.SetTeamScore(0, tally[1]);
      core.SetTeamScore(1, tally[2]);
    }
    // The tallies were stored as team scores above, so one comparison serves them and the modes
    // that keep a score as they go.
    const int32_t allied = core.GetTeamScore(0);
    const int32_t axis = core.GetTeamScore(1);
    if (allied > axis) result.team = kTeamAllied;
    if (axis > allied) result.team = kTeamAxis;
    return result;
  }

  bool tie = false;
  int32_t best = 0;
  PlayerInterface* leader = nullptr;
  const int32_t count = services.PlayerCount();
  for (int32_t i = 0; i < count; ++i) {
    PlayerInterface* player = services.PlayerAt(i);
    const int32_t slot = GetPlayerSlotIndex(player);
    // PlayerAt may return null, which GetPlayerSlotIndex turns into -1, so this test covers
    // missing players too.
    if (slot < 0) continue;
    const ScoreRecord& scores = core.Settings().playerScores[slot];
    // Here a player is ranked by score less deaths, not by the extra field that the cues use: 12
    // and 9 give 3.
    const int32_t value = scores.score - scores.deaths;
    // The first player leads whatever his value, so a field of negative values still has a leader.
    // A new best clears an earlier tie: 3, 3, 5 gives the third player the win, while 5, 3, 5 is a
    // tie.
    if (leader == nullptr || value > best) {
      leader = player;
      best = value;
      tie = false;
    } else if (value == best) {
      tie = true;
    }
  }
  if (!tie && leader != nullptr) result.winner = leader->GetPlayerObject();
  return result;
}

bool IsTeamWithoutLivingPlayer(int32_t team) {
  // While a round waits, a side whose players are not alive yet must not be reported as wiped out.
  if (GetCoreGame().roundWaiting != 0) return false;
  MPGameServices& services = CurrentMPGameServices();
  const int32_t count = services.PlayerCount();
  for (int32_t i = 0; i < count; ++i) {
    PlayerInterface* player = services.PlayerAt(i);
    if (player != nullptr && player->GetTeam() == team && player->GetHealth() > 0.0f) {
      return false;
    }
  }
  // A team with no players at all also ends up here, so callers get true for an empty side.
  return true;
}
