#pragma once

// The server's XML vocabularies: "data/game.xml" (game and levels), "data/version.xml",
// "data/locks.xml" and the shared mode name tables. They fill module state without locks;
// one document is parsed at a time, on the main thread.

#include <cstdint>

class GameXmlTarget;
class UnlockXmlTarget;
class ModeNameTable;

// Null restores the program's own target.
void XmlVocabulary_SetGameTarget(GameXmlTarget* target);
void XmlVocabulary_SetUnlockTarget(UnlockXmlTarget* target);
// The name table that the next shared mode file fills; null fills none.
void XmlVocabulary_SetNameTable(ModeNameTable* table);

// Registers the game, level, version, accept-all, name-table and unlock roots with the XML
// layer (with the level's and the unlocks' abandon functions); made at start-up.
bool GameXmlVocabularies_Register();

// Start and end functions of the top-level table.
bool XmlGameStart(void* userData, uint32_t hash, const char* name, const char** attributes);
bool XmlGameEnd(void* userData, uint32_t hash, const char* name);
bool XmlLevelStart(void* userData, uint32_t hash, const char* name, const char** attributes);
bool XmlLevelEnd(void* userData, uint32_t hash, const char* name);
bool XmlVersionStart(void* userData, uint32_t hash, const char* name, const char** attributes);
bool XmlAcceptStart(void* userData, uint32_t hash, const char* name, const char** attributes);
bool XmlNothingEnd(void* userData, uint32_t hash, const char* name);
bool XmlNameTableStart(void* userData, uint32_t hash, const char* name,
                       const char** attributes);
bool XmlUnlockStart(void* userData, uint32_t hash, const char* name, const char** attributes);
bool XmlUnlockEnd(void* userData, uint32_t hash, const char* name);
// What a broken-off document leaves of the unlock objects being built is dropped.
void XmlUnlocks_Abandon();
UnlockXmlTarget& XmlVocabulary_UnlockTarget();
