#pragma once

// The two creation registries that the level's world build consults by name: script-object
// classes (by class name hash, each with the create function that attaches its behaviour
// component) and node types (data nodes whose handler reads the world entry itself). Records
// are static and registered before main; the maps are built once. Main thread only.

#include <cstdint>
#include <string>
#include <vector>

class ScriptObject;
struct WorldEntry;

// Operation 0 creates and attaches the class's component, 1 is its teardown counterpart.
constexpr int32_t kFactoryCreate = 0;
constexpr int32_t kFactoryRelease = 1;
using ObjectFactoryFn = bool (*)(ScriptObject* object, uint32_t classHash, int32_t operation,
                                 uintptr_t reserved);

struct ObjectFactory {
  ObjectFactoryFn create = nullptr;  // may be null: creation then succeeds doing nothing
  uint32_t kind = 0;
  ObjectFactory* next = nullptr;
  uint32_t classHash = 0;
};

// Fills the record and appends it to the factory list (registration order).
void ObjectFactory_Register(ObjectFactory* record, uint32_t classHash, ObjectFactoryFn create,
                            uint32_t kind);
// On the first start-up enters the list into the map (a hash registered twice: the later
// record wins, and the repeat is reported); a reload does nothing.
void FactoryMap_Build(bool reload);
// Empties the factory map (script-system shutdown); the list stays.
void FactoryMap_Clear();
bool FactoryMap_IsBuilt();
// True when the class has no record or its record no create function.
bool Factory_Create(const char* className, ScriptObject* object);
bool Factory_Release(const char* className, ScriptObject* object);
// The record's kind, 0 when unregistered (or before the map is built).
uint32_t Factory_GetKind(const char* className);
const ObjectFactory* Factory_Find(uint32_t classHash);

using NodeTypeHandler = void (*)(WorldEntry* entry);

struct NodeType {
  NodeType* next = nullptr;
  const char* name = nullptr;
  uint32_t nameHash = 0;
  NodeTypeHandler handler = nullptr;
};

// Stores name, its hash and the handler, and pushes the record at the head of the list.
void NodeType_Register(NodeType* record, const char* name, NodeTypeHandler handler);
// Enters the list into the node-type map; for a name registered twice the record registered
// first wins, and the repeat is reported.
void NodeTypeMap_Build();
// The part of the type name before its first '_' (at most 79 characters) names the node
// type; when the map holds it the handler runs with the entry and the answer is true.
bool NodeType_Create(const char* typeName, WorldEntry* entry);
const NodeType* NodeType_Find(uint32_t nameHash);

// The names registered more than once, as the last map builds found them.
std::vector<std::string> Registry_Duplicates();

// The class that the AI registers without create function.
constexpr const char* kSquadClassName = "Squad";
