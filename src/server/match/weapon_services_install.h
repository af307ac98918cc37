#pragma once

// The weapons' answers of the server: the game kind and game time from the core game and the
// frame clock. The owner and network answers keep the weapons' defaults until the players'
// and avatars' own answers are installed.
void InstallWeaponServices();
// Puts back the weapons' off-line default.
void RemoveWeaponServices();
