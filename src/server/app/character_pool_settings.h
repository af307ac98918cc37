#pragma once

// Gives the character factory the game's network role and the common data's pool sizes.
void InstallCharacterPoolSettings();
void RemoveCharacterPoolSettings();
