/*
 * Links statically allocated records into two lists, script-object factories and node types, and
 * builds from each a map keyed by hash. Registering only links a record; the lookups read the
 * maps, so they find nothing until FactoryMap_Build and NodeTypeMap_Build have run. A factory call
 * goes from class name to hash to record to its create function, and the operation number tells
 * create from release. NodeType_Create does the same with a stem cut from the type name and runs
 * the record's handler.
 */
#include "object/data/object_registries.h"

#include <cstdio>
#include <cstring>
#include <map>

#include "engine/name_hash.h"
#include "object/data/game_vars.h"
#include "object/data/world_entry.h"
#include "platform/print.h"

namespace {

// Records are linked before main, so the heads are plain pointers (constant-initialised).
ObjectFactory* gFactoryHead = nullptr;
ObjectFactory* gFactoryTail = nullptr;
NodeType* gNodeTypeHead = nullptr;

// Constructed on the first call, so the map is usable whatever order translation units initialise
// in.
std::map<uint32_t, const ObjectFactory*>& FactoryMap() {
  static std::map<uint32_t, const ObjectFactory*> map;
  return map;
}
bool gFactoryMapBuilt = false;

std::map<uint32_t, const NodeType*>& NodeTypeMap() {
  static std::map<uint32_t, const NodeType*> map;
  return map;
}

std::vector<std::string>& FactoryDuplicates() {
  static std::vector<std::string> names;
  return names;
}
std::vector<std::string>& NodeTypeDuplicates() {
  static std::vector<std::string> names;
  return names;
}

void ReportDuplicate(std::vector<std::string>& list, const char* what, const std::string& name) {
  list.push_back(name);
  PRINT_print(kPrintChannelGeneral, "%s - '%s' is registered more than once\n", what,
              name.c_str());
}

// A missing record counts as success, so true does not prove that a component was attached.
bool CallFactory(const char* className, ScriptObject* object, int32_t operation) {
  const uint32_t hash = Crc32String(className != nullptr ? className : "");
  const ObjectFactory* record = Factory_Find(hash);
  if (record == nullptr || record->create == nullptr) return true;
  return record->create(object, hash, operation, 0);
}

// The level-logic variable nodes are this folder's own node types.
template <typename T>
void BuildVariable(WorldEntry* entry) {
  if (entry != nullptr) T::Build(*entry);
}
NodeType gIntVariableType;
NodeType gFloatVariableType;
NodeType gBoolVariableType;
// Runs during static initialisation. The three records have only constant initialisers, so no
// later construction overwrites the links made here.
[[maybe_unused]] const bool gVariablesRegistered = [] {
  NodeType_Register(&gIntVariableType, IntVariable::kTypeName, BuildVariable<IntVariable>);
  NodeType_Register(&gFloatVariableType, FloatVariable::kTypeName, BuildVariable<FloatVariable>);
  NodeType_Register(&gBoolVariableType, BoolVariable::kTypeName, BuildVariable<BoolVariable>);
  return true;
}();

}  // namespace

// The link lives in the record, so a record must be registered once only and must outlive the
// list; a second call would rewrite its next pointer and break the chain.
void ObjectFactory_Register(ObjectFactory* record, uint32_t classHash, ObjectFactoryFn create,
                            uint32_t kind) {
  if (record == nullptr) return;
  record->create = create;
  record->kind = kind;
  record->classHash = classHash;
  record->next = nullptr;
  if (gFactoryTail != nullptr) {
    gFactoryTail->next = record;
  } else {
    gFactoryHead = record;
  }
  gFactoryTail = record;
}

void FactoryMap_Build(bool reload) {
  if (reload && gFactoryMapBuilt) return;
  auto& map = FactoryMap();
  map.clear();
  FactoryDuplicates().clear();
  for (const ObjectFactory* r = gFactoryHead; r != nullptr; r = r->next) {
    // emplace leaves an existing entry alone, so a repeat has to be overwritten by hand. With A
    // then B under one hash, the map ends on B and one repeat is noted.
    auto [it, fresh] = map.emplace(r->classHash, r);
    if (!fresh) {
      it->second = r;  // the later record wins
      // Factory records carry no name, so the hash stands in for it: ten characters and the
      // terminator.
      char name[16];
      std::snprintf(name, sizeof name, "0x%08X", r->classHash);
      ReportDuplicate(FactoryDuplicates(), "FactoryMap_Build", name);
    }
  }
  gFactoryMapBuilt = true;
}

// Until the next build, Factory_Create and Factory_Release return true without calling anything,
// and a reload builds again.
void FactoryMap_Clear() {
  FactoryMap().clear();
  gFactoryMapBuilt = false;
}

bool FactoryMap_IsBuilt() { return gFactoryMapBuilt; }

const ObjectFactory* Factory_Find(uint32_t classHash) {
  const auto& map = FactoryMap();
  const auto it = map.find(classHash);
  return it != map.end() ? it->second : nullptr;
}

bool Factory_Create(const char* className, ScriptObject* object) {
  return CallFactory(className, object, kFactoryCreate);
}

bool Factory_Release(const char* className, ScriptObject* object) {
  return CallFactory(className, object, kFactoryRelease);
}

uint32_t Factory_GetKind(const char* className) {
  const ObjectFactory* record = Factory_Find(Crc32String(className != nullptr ? className : ""));
  return record != nullptr ? record->kind : 0;
}

// Only the name pointer is kept, so the string must live as long as the record.
void NodeType_Register(NodeType* record, const char* name, NodeTypeHandler handler) {
  if (record == nullptr || name == nullptr) return;
  record->name = name;
  record->nameHash = Crc32String(name);
  record->handler = handler;
  record->next = gNodeTypeHead;
  gNodeTypeHead = record;
}

void NodeTypeMap_Build() {
  auto& map = NodeTypeMap();
  map.clear();
  NodeTypeDuplicates().clear();
  // The list runs newest first; the record registered first must win, so walk it in
  // registration order.
  std::vector<const NodeType*> order;
  for (const NodeType* r = gNodeTypeHead; r != nullptr; r = r->next) order.push_back(r);
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    // Here a failed emplace is the wanted result: the entry from the earlier registration stays.
    if (!map.emplace((*it)->nameHash, *it).second) {
      ReportDuplicate(NodeTypeDuplicates(), "NodeTypeMap_Build", (*it)->name);
    }
  }
}

const NodeType* NodeType_Find(uint32_t nameHash) {
  const auto& map = NodeTypeMap();
  const auto it = map.find(nameHash);
  return it != map.end() ? it->second : nullptr;
}

// "Door_01" looks up "Door"; a name without '_' is used whole. A record with a null handler still
// gives true.
bool NodeType_Create(const char* typeName, WorldEntry* entry) {
  if (typeName == nullptr) return false;
  char stem[80];
  std::size_t n = 0;
  while (n < sizeof stem - 1 && typeName[n] != '\0' && typeName[n] != '_') {
    stem[n] = typeName[n];
    ++n;
  }
  stem[n] = '\0';
  const NodeType* record = NodeType_Find(Crc32String(stem));
  if (record == nullptr) return false;
  if (record->handler != nullptr) record->handler(entry);
  return true;
}

// Node-type names come first, then factory hashes as text. A name registered three times appears
// twice.
std::vector<std::string> Registry_Duplicates() {
  std::vector<std::string> all = NodeTypeDuplicates();
  all.insert(all.end(), FactoryDuplicates().begin(), FactoryDuplicates().end());
  return all;
}
