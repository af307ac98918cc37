#pragma once

#include <cstdint>

// The computer soldier's services as the server answers them: the current camera, the level's
// drop tables (through a hook: they are the level folder's), player 0's weapon, the localised
// texts, the navigation regions, game switch 8 and the sound events. What no record of ours
// carries yet is left unanswered, so the soldier's least answer stands: the common data's drop
// amount and idle-timer flag (their keys are unnamed), the settings' side-2 highlight byte, the
// name table's look-up of names (the one table kept holds the objectives' key pairs) and the
// weapon models' markers (they come with the shape instances). Without a probe of ours the
// soldier's drop finds the ground through the physics world's own. The composition root
// installs them at start-up.
struct SoldierServices;
const SoldierServices& ServerSoldierServices();
// True while the server's answers are the installed ones and the drop tables' hook is set.
bool SoldierServicesOfServerInstalled();

// The level's drop table of a side (a layer above): the choice and the side's own item for the
// side's name hash.
using SoldierSideDropTable = int32_t (*)(uint32_t sideHash, uint32_t* item);
void SoldierServices_InstallSideDropTable(SoldierSideDropTable table);
SoldierSideDropTable SoldierServices_SideDropTable();
