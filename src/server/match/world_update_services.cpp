#include "server/match/world_update_services.h"

#include "object/world_update.h"
#include "server/data/core_game.h"
#include "server/match/mp_game_services.h"

namespace {

class ServerWorldUpdateServices final : public WorldUpdateServices {
 public:
  bool IsMultiplayer() override { return GetCoreGame().IsMultiplayer(); }
  bool IsRoundEndPending() override { return CurrentMPGameServices().IsRoundEndPending(); }
  // TODO(pending): the AI frame, its visibility reset and the squads' flag clear, and the
  // avatar body's hit-zone test, as their subsystems are built; inert until then.
};

ServerWorldUpdateServices gServerServices;

}  // namespace

void InstallWorldUpdateServices() { SetWorldUpdateServices(&gServerServices); }
