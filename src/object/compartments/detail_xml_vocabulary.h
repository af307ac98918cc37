#pragma once

// The XML vocabulary of a level's "comp_stream_data.xml": it fills the detail record chosen
// before the parse. Main thread only, one document at a time.

#include <cstdint>

struct DetailComponentRecord;

// The record that the next "comp_stream_data.xml" fills; forgotten at the end of its root
// and when a document breaks off.
void XmlVocabulary_SetDetailTarget(DetailComponentRecord* record);
DetailComponentRecord* XmlVocabulary_GetDetailTarget();

bool XmlDetailStart(void* userData, uint32_t hash, const char* name, const char** attributes);
bool XmlDetailEnd(void* userData, uint32_t hash, const char* name);

// Registers the detail root with the XML layer; made at start-up.
bool XmlDetail_Register();
