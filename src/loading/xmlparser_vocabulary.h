#pragma once

// The vocabularies behind the XML layer's top-level elements: "data/game.xml" (game and
// levels), "data/version.xml", "data/locks.xml", the shared mode name tables, a level's
// "comp_stream_data.xml" and Havok shape data (xmlparser_havok.h). They fill module state
// without locks; one document is parsed at a time, on the main thread.

#include <cstdint>

class GameXmlTarget;
class UnlockXmlTarget;
class ModeNameTable;
struct DetailComponentRecord;

// Null restores the program's own target.
void XmlVocabulary_SetGameTarget(GameXmlTarget* target);
void XmlVocabulary_SetUnlockTarget(UnlockXmlTarget* target);
// The name table that the next shared mode file fills; null fills none.
void XmlVocabulary_SetNameTable(ModeNameTable* table);
// The record that the next "comp_stream_data.xml" fills; forgotten at the end of its root.
void XmlVocabulary_SetDetailTarget(DetailComponentRecord* record);
DetailComponentRecord* XmlVocabulary_GetDetailTarget();

// A document broke off: nothing it named (level record, detail record, unlock objects being
// built) is written after it.
void XmlVocabulary_AbandonDocument();

// Start and end functions of the top-level table.
bool XmlGameStart(void* userData, uint32_t hash, const char* name, const char** attributes);
bool XmlGameEnd(void* userData, uint32_t hash, const char* name);
bool XmlLevelStart(void* userData, uint32_t hash, const char* name, const char** attributes);
bool XmlLevelEnd(void* userData, uint32_t hash, const char* name);
bool XmlVersionStart(void* userData, uint32_t hash, const char* name, const char** attributes);
bool XmlAcceptStart(void* userData, uint32_t hash, const char* name, const char** attributes);
bool XmlNothingEnd(void* userData, uint32_t hash, const char* name);
bool XmlDetailStart(void* userData, uint32_t hash, const char* name, const char** attributes);
bool XmlDetailEnd(void* userData, uint32_t hash, const char* name);
bool XmlNameTableStart(void* userData, uint32_t hash, const char* name,
                       const char** attributes);
bool XmlUnlockStart(void* userData, uint32_t hash, const char* name, const char** attributes);
bool XmlUnlockEnd(void* userData, uint32_t hash, const char* name);
// The unlock vocabulary's part of XmlVocabulary_AbandonDocument.
void XmlUnlocks_Abandon();
UnlockXmlTarget& XmlVocabulary_UnlockTarget();
