#pragma once

#include <cstdint>

// TODO(pending): the multiplayer session services (announcer cues, friendly fire, team
// objective lists, team colours). Declared with what the multiplayer rules call.

// Announcer number cues 2 to 9; 4 to 7 are the round countdown.
void PlayAnnouncerNumber(int32_t number);
// Cue of event 0 to 21 for team 1 (Allied) or any other team.
void PlayAnnouncerEvent(int32_t event, int32_t team);
// Cue of event 0 to 10 for player index 0 to 3.
void PlayAnnouncerTeamEvent(int32_t event, int32_t playerIndex);

// Splits the damage of a hit between team-mates by the friendly-fire type; returns the type.
int32_t ApplyFriendlyFire(float damage, int32_t attackerIndex, int32_t victimIndex,
                          float* victimShare, float* attackerShare);

// Clears the team colours of a new session.
void ResetTeamTable();
// The Allied and the Axis objective lists of a new session.
void CreateTeamObjectiveLists();
