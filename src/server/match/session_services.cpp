#include "server/match/session_services.h"

// TODO(pending): the multiplayer session services.
void PlayAnnouncerNumber(int32_t) {}
void PlayAnnouncerEvent(int32_t, int32_t) {}
void PlayAnnouncerTeamEvent(int32_t, int32_t) {}

int32_t ApplyFriendlyFire(float, int32_t, int32_t, float* victimShare, float* attackerShare) {
  *victimShare = 0.0f;
  *attackerShare = 0.0f;
  return 0;
}

void ResetTeamTable() {}
void CreateTeamObjectiveLists() {}
