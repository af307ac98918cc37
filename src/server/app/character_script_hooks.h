#pragma once

// Gives the characters' animation graphs the AI's state-choice scripts and expressions.
void InstallCharacterScriptHooks();
void RemoveCharacterScriptHooks();
