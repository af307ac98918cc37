#pragma once

#include <cstdint>

#include "net/game/net_game_services.h"
#include "net/game/server_avatar.h"

class CAvatarBody;
class CCompartment;
class ServerAvatarBody;
struct NetLevelBounds;

// The server avatars' services as the server answers them (the physics world's rays, bodies
// from the character factory, the weapons, the game clock, the statistics categories, start
// points, the slots' sides). The composition root installs them at start-up with the avatars'
// pool as the avatar manager's factory, and the two below.
ServerAvatarServices ServerAvatarServicesOfServer();
// The game's rules for the avatars' families (the multiplayer game manager's players, kills,
// respawn waits, deaths, killers, attackers and area hits): fills those members of `net`.
void AddServerAvatarRules(NetGameServices* net);
// The level's base compartment as the bounds of networked positions; null while there is
// none (see BaseCompartmentBounds).
const NetLevelBounds* ServerBaseCompartment();
// True once the server's answers, rules, bounds and the avatars' pool are the installed ones.
bool ServerAvatarServicesOfServerInstalled();
// The score records close up behind a leaver's slot: from `slot` on each takes the next one's,
// and the last of the `used` ones is cleared.
void CloseServerAvatarSlot(int32_t slot, int32_t used);

// The bounds networked positions are quantised in: those of the live base compartment; false
// while it is not live, and for a box without extent or with a side that is not finite
// (nothing could be quantised in it): positions are then neither applied nor passed on.
bool BaseCompartmentBounds(const CCompartment* base, NetLevelBounds* out);

// The weapon types a weapon change names by index: the level's player weapon types by their
// network index, installed when a round's types are indexed and cleared at the level's end.
void InstallNetWeaponTypes();
void ClearNetWeaponTypes();

// What the server's body of an avatar holds: the character factory's body (null once the
// factory's pools took it, or for another body) and the class value it was given as skin.
CAvatarBody* ServerAvatarFactoryBody(ServerAvatarBody* body);
uint32_t ServerAvatarBodySkin(const ServerAvatarBody* body);
