#pragma once

// The platform layer's own handlers of the resource stream: "DefaultType" stores the entries
// of every type without a handler as raw resources in the resource table, where the game finds
// them by name key; "FileTypeAnimationGraph" stores animation banks the same way and hands
// each to the animation library; "FileTypeXML" parses the XML documents carried in a stream.

#include <cstdint>

#include "engine/resource_types.h"

class DefaultType;

// Start-up: creates the three handlers (those not yet made), makes DefaultType the default
// handler and registers the other two under their names.
void RegisterFileTypes();
// Shutdown: deletes DefaultType, FileTypeXML and FileTypeAnimationGraph, in that order.
void UnregisterFileTypes();
DefaultType* GetDefaultType();

// The data of a resource, or null when absent (outSize is then left as it was).
void* FindResourceByKey(uint32_t key, uint32_t* outSize);
// The same with the key that a data field holds in its first 4-byte value.
void* FindResourceByName(const RQ::FieldRecord* field, uint32_t* outSize);
// Removes the resource and frees its data; false when absent.
bool ReleaseResourceByKey(uint32_t key);
bool ReleaseResourceByName(const RQ::FieldRecord* field);
