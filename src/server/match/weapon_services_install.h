#pragma once

class WeaponServices;

// The weapons' answers of the server: the game kind and game time from the core game and the
// frame clock. The owner and network answers keep the weapons' defaults until the players'
// and avatars' own answers are installed. The composition root installs them at start-up and
// puts the weapons' off-line default back at shutdown.
WeaponServices& ServerWeaponServices();
