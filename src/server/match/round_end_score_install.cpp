/*
 * Ties the round end's score hooks to the networked players' counters and report queue. Each hook
 * first turns its player into a checked index and does nothing when there is none, so players
 * without a network avatar are skipped.
 */
#include "server/match/round_end_score_install.h"

#include "net/game/net_avatar.h"
#include "player/player_interface.h"
#include "server/stats/score_counters.h"
#include "server/stats/score_report_tags.h"

namespace {

// The counters of the player's index; none for a player without network part.
int32_t RoundEndPlayerIndex(PlayerInterface* player) {
  NetAvatar* net = player != nullptr ? player->GetNetAvatar() : nullptr;
  if (net == nullptr) return -1;
  const int32_t index = net->GetPlayerIndex();
  // An index outside 0 to kPlayers - 1 becomes -1 as well, so callers need only one test.
  return index >= 0 && index < ScoreCounterTable::kPlayers ? index : -1;
}

ScoreCounters* RoundEndCounters(PlayerInterface* player) {
  const int32_t index = RoundEndPlayerIndex(player);
  return index >= 0 ? GetScoreCounterTable().Find(index) : nullptr;
}

}  // namespace

RoundEndScoreHooks RoundEndScoreHooksOfServer() {
  RoundEndScoreHooks hooks;
  hooks.recordEvent = [](PlayerInterface* player, int32_t event) {
    if (ScoreCounters* counters = RoundEndCounters(player)) counters->Record(event, -1, 0);
  };
  hooks.addMapPlay = [](PlayerInterface* player, int32_t mapIndex, int32_t gameMode,
                        int32_t team) {
    if (ScoreCounters* counters = RoundEndCounters(player)) {
      counters->AddMapPlay(mapIndex, gameMode, team);
    }
  };
  hooks.queueScoreReport = [](PlayerInterface* player) {
    const int32_t index = RoundEndPlayerIndex(player);
    // Tests the index and not the counters, because the queue is addressed by index.
    if (index >= 0) QueueScoreReportOfPlayer(index);
  };
  return hooks;
}
