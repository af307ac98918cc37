#pragma once

// The level's property database: one block of the level data that holds the class
// descriptors of the placed objects, one instance record per object (name, class, 4x3
// transform, property values), a string table, the lists that list properties name and a few
// sections other subsystems read. Properties are found by the CRC-32 of their name through the
// instance's class and its ancestors.
//
// The block keeps its stored layout. Binding walks it once, checks every count, offset, size
// and string against the block (a damaged block is refused whole with one line naming the first
// bad item), and builds native indexes beside it: a descriptor per class with its resolved
// parent and a copy of its entries, a handle per instance, each list as {count, ids}. Values are
// read from the block at their checked places; the transform is the one thing written back.
// Main thread only.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/image/image_view.h"
#include "engine/math/matrix4.h"

// Property types that the readers interpret; every other type is a plain word.
constexpr uint32_t kFlexPropTypeString = 2;    // a string index
constexpr uint32_t kFlexPropTypeFileName = 8;  // a string index of a path
constexpr uint32_t kFlexPropTypeList = 6;      // offset of a list, -1 the empty list
constexpr uint32_t kFlexPropTypeListToo = 13;

// The format code whose header carries the navigation-region section.
constexpr uint32_t kFlexPropFormatWithNavigation = 13;

constexpr uint32_t kFlexPropHeaderSize = 0x58;
constexpr uint32_t kFlexPropNavigationOffset = 0x58;
constexpr uint32_t kFlexPropHeaderSizeWithNavigation = 0x70;
constexpr uint32_t kFlexPropClassFixedSize = 16;
constexpr uint32_t kFlexPropEntrySize = 12;
// The values of an instance follow its name, class, size and 12 transform floats.
constexpr uint32_t kFlexPropInstanceValues = 60;
constexpr uint32_t kCameraZoneRecordSize = 16;
constexpr uint32_t kCameraZoneEntrySize = 160;
constexpr uint32_t kCameraZoneMaxEntries = 255;
// A list value of -1 is the shared empty list.
constexpr uint32_t kFlexPropEmptyListValue = 0xFFFFFFFFu;

// The stored header, little-endian words at the start of the block.
struct FlexPropHeader {
  uint32_t format;
  uint32_t unread04[3];
  uint32_t section10;          // not read here
  uint32_t unread14[3];
  uint32_t offsetTable;        // a table of offsets, not read here
  int32_t offsetTableCount;
  uint32_t section28;          // not read here
  uint32_t unread2C[3];
  uint32_t cameraZones;        // 16-byte records
  int32_t cameraZoneCount;     // the low 16 bits are handed on
  uint32_t classes;
  int32_t classCount;
  uint32_t instances;
  int32_t instanceCount;
  uint32_t unread50;
  uint32_t stringTable;
};
static_assert(sizeof(FlexPropHeader) == kFlexPropHeaderSize, "stored layout");

// One property of a class, stored 12 bytes: {name hash, type, value offset}.
struct FlexPropEntry {
  uint32_t nameHash;
  uint32_t type;
  uint32_t valueOffset;
};
static_assert(sizeof(FlexPropEntry) == kFlexPropEntrySize, "stored layout");

// A list property's value: the group ids an object belongs to, or the targets of a message.
struct FlexPropList {
  int32_t count;
  const uint32_t* ids;
};

// The string table of the block: index i names the (i+1)-th word's string; index 0 and an
// index past the table are null.
class CStringTable {
 public:
  CStringTable(ImageView block, uint32_t tableOffset, uint32_t count)
      : block_(block), tableOffset_(tableOffset), count_(count) {}
  virtual ~CStringTable();
  virtual const char* GetString(uint32_t index) const;
  uint32_t Count() const { return count_; }

 private:
  ImageView block_;
  uint32_t tableOffset_;
  uint32_t count_;
};

// A class descriptor: a class record's name, resolved parent and entries (in ascending signed
// order of their hashes).
struct FlexPropClass {
  const char* name = nullptr;
  uint32_t nameHash = 0;
  uint32_t parentNameIndex = 0;
  const FlexPropClass* parent = nullptr;
  const FlexPropEntry* entries = nullptr;
  uint32_t entryCount = 0;
  uint32_t recordOffset = 0;
};

class FlexPropDatabase;

// An instance handle: the record's place in its block, its name and class (null when the
// class name names no class).
struct FlexPropInstance {
  FlexPropDatabase* database = nullptr;
  uint32_t recordOffset = 0;
  uint32_t recordSize = 0;
  const char* name = nullptr;
  const FlexPropClass* cls = nullptr;
};

// The three {offset, count} pairs of the navigation-region section and the bytes they refer
// into (the navigation blob, or the database block itself).
struct NavRegionSection {
  ImageView image;
  uint32_t offsets[3] = {};
  int32_t counts[3] = {};
};

// The camera-zone (irradiance volume) table: count 16-byte records at offset of the block.
struct CameraZoneTableView {
  ImageView image;
  uint32_t offset = 0;
  uint16_t count = 0;
};

class FlexPropDatabase {
 public:
  FlexPropDatabase();
  ~FlexPropDatabase();
  FlexPropDatabase(const FlexPropDatabase&) = delete;
  FlexPropDatabase& operator=(const FlexPropDatabase&) = delete;

  // Checks the block (and the navigation blob, for format 13, when one is given) and builds
  // the indexes. A damaged block leaves the database unloaded and answers false, with the
  // first bad item in *error.
  bool Load(void* block, std::size_t size, const void* navigation, std::size_t navigationSize,
            std::string* error);
  void Unload();
  bool IsLoaded() const { return block_ != nullptr; }

  uint8_t* Block() const { return block_; }
  ImageView View() const { return ImageView(block_, size_); }
  uint32_t Format() const { return format_; }
  const CStringTable* Strings() const { return strings_.get(); }
  const char* GetString(uint32_t index) const;

  const FlexPropClass* FindClass(uint32_t nameHash) const;
  const FlexPropInstance* FindInstance(uint32_t nameHash) const;
  int32_t InstanceCount() const { return static_cast<int32_t>(properties_.size()); }
  const FlexPropInstance* Instance(int32_t index) const;
  // The list a stored list value names: -1 the shared empty list, 0 null.
  const FlexPropList* ListAt(uint32_t value) const;

  bool HasNavigation() const { return hasNavigation_; }
  const NavRegionSection& Navigation() const { return navigation_; }
  const CameraZoneTableView& CameraZones() const { return cameraZones_; }

  // The iteration cursor over the instances in block order.
  void ResetIterator() { cursor_ = 0; }
  bool NextInstance(const FlexPropInstance** out);

 private:
  struct StoredList {
    FlexPropList view{};
    std::vector<uint32_t> ids;
  };
  bool Build(std::string* error);

  uint8_t* block_ = nullptr;
  std::size_t size_ = 0;
  uint32_t format_ = 0;
  std::unique_ptr<CStringTable> strings_;
  std::vector<FlexPropClass> classes_;
  std::vector<FlexPropEntry> entries_;
  std::vector<FlexPropInstance> instances_;
  std::map<uint32_t, const FlexPropClass*> classMap_;
  std::map<uint32_t, const FlexPropInstance*> instanceMap_;
  std::vector<const FlexPropInstance*> properties_;  // gProperties
  std::map<uint32_t, StoredList> lists_;
  std::size_t cursor_ = 0;
  bool hasNavigation_ = false;
  NavRegionSection navigation_;
  CameraZoneTableView cameraZones_;
};

// The shared list of count 0 that -1 values and missing list properties read as.
const FlexPropList* FlexProp_EmptyList();

// ---- the level's database ----

// The level's database (unloaded outside a level).
FlexPropDatabase& FlexProp_Database();

// Binds the level's block: on a first load checks and indexes it, hands the navigation section
// and the camera-zone table on; a reload (the block already bound) keeps what is bound. Then
// the world is built from it. False, with one line naming the first bad item, when the block
// is damaged; the database is then unloaded.
bool LevelDatabase_Bind(void* block, std::size_t size, const void* navigation,
                        std::size_t navigationSize, bool reload);
// Checks and indexes the block into the level's database, without building the world.
bool FlexProp_LoadDatabase(void* block, std::size_t size, const void* navigation,
                           std::size_t navigationSize);
// The level's navigation section handed to the loader ahead of the database (the AI's level
// set-up links the rigs into it); nothing for a format without one. False, with the refused
// line, when the section or the loader refuses it.
bool FlexProp_LoadNavigation(const void* block, std::size_t size, const void* navigation,
                             std::size_t navigationSize);
// Level unload: maps, instances, string table, header and navigation view cleared.
void FlexProp_UnloadDatabase();

// The world build from the bound database; installed by the world-build code (none: nothing).
using WorldBuildHook = void (*)(FlexPropDatabase& database);
void SetWorldBuildHook(WorldBuildHook hook);
// The AI's navigation-region loader, given the section of a format-13 database; false, with
// the reason, refuses the database like a damaged block.
using NavRegionsLoader = bool (*)(const NavRegionSection& section, std::string* error);
void SetNavRegionsLoader(NavRegionsLoader loader);
bool NavRegionsLoaderInstalled();
// The lighting code's receiver of the camera-zone table.
using CameraZoneReceiver = void (*)(const CameraZoneTableView& table);
void SetCameraZoneReceiver(CameraZoneReceiver receiver);
bool CameraZoneReceiverInstalled();

// ---- lookups on an instance (null instance: the defaults) ----

using FlexPropHandle = const FlexPropInstance*;

const FlexPropEntry* FlexProp_Find(FlexPropHandle instance, uint32_t hash);
bool FlexProp_Has(FlexPropHandle instance, uint32_t hash);
uint32_t FlexProp_GetType(FlexPropHandle instance, uint32_t hash);     // 0 when absent
int32_t FlexProp_GetOffset(FlexPropHandle instance, uint32_t hash);    // -1 when absent
uint8_t* FlexProp_GetValuePtr(FlexPropHandle instance, uint32_t hash);  // null when absent
int32_t FlexProp_GetInt(FlexPropHandle instance, uint32_t hash);
uint32_t FlexProp_GetUInt(FlexPropHandle instance, uint32_t hash);
float FlexProp_GetFloat(FlexPropHandle instance, uint32_t hash);
bool FlexProp_GetBool(FlexPropHandle instance, uint32_t hash);
// "" when absent; null for index 0 or an index past the string table.
const char* FlexProp_GetString(FlexPropHandle instance, uint32_t hash);
// The shared empty list when absent; null for a stored 0.
const FlexPropList* FlexProp_GetList(FlexPropHandle instance, uint32_t hash);

int32_t FlexProp_GetIntByName(FlexPropHandle instance, const char* name);
uint32_t FlexProp_GetUIntByName(FlexPropHandle instance, const char* name);
float FlexProp_GetFloatByName(FlexPropHandle instance, const char* name);
const char* FlexProp_GetStringByName(FlexPropHandle instance, const char* name);
bool FlexProp_GetBoolByName(FlexPropHandle instance, const char* name);
const FlexPropList* FlexProp_GetListByName(FlexPropHandle instance, const char* name);
bool FlexProp_HasByName(FlexPropHandle instance, const char* name);
uint32_t FlexProp_GetTypeByName(FlexPropHandle instance, const char* name);

// The instance's class name; "" for an instance without a class.
const char* FlexProp_GetClassName(FlexPropHandle instance);
// True when the class or an ancestor has exactly that name.
bool FlexProp_IsOfClass(FlexPropHandle instance, const char* name);
// The stored 4x3 transform as a 4x4 matrix (fourth column 0, 0, 0, 1); identity without one.
void FlexProp_GetTransform(FlexPropHandle instance, RQ::Matrix4* out);
void FlexProp_GetPosition(FlexPropHandle instance, RQ::Vector3* out);
// The only writes into the block: the three axis rows and the position, or the position.
void FlexProp_SetTransform(FlexPropHandle instance, const RQ::Matrix4& transform);
void FlexProp_SetPosition(FlexPropHandle instance, const RQ::Vector3& position);

// ---- over the level's database ----

int32_t FlexProp_GetInstanceCount();
FlexPropHandle FlexProp_GetInstance(int32_t index);
void FlexProp_ResetIterator();
// Writes the instance under the cursor and advances; answers whether another follows (the
// last instance comes with false). At the end writes null and answers false.
bool FlexProp_NextInstance(FlexPropHandle* out);
bool FindInstanceByName(FlexPropHandle* out, const char* name);
// The parent's name of the class of that name; null for no such class or no parent.
const char* GetParentClassName(const char* className);

// ---- paths of file-name values ----

// The file name of the path without folders and extension, cut to size-1 bytes.
void FileBaseName(const char* path, char* out, std::size_t size);
// The CRC-32 of that base name; 0 for an empty path.
uint32_t FileBaseNameHash(const char* path);
