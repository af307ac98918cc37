/*
 * Binds a binary property block in place and answers property lookups on its instances. Load
 * checks the block and builds tables of strings, classes, instances, lists and camera zones;
 * property values and transforms stay in the caller's block and are read and written there.
 * LevelDatabase_Bind drives the level's one database: load, then the navigation loader, the
 * camera-zone receiver and the world build hook. The lookups lean on the checks made while loading
 * and do not repeat them. Handles point into the database's tables, so they end with Unload or the
 * next Load.
 */
#include "object/data/property_database.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/name_hash.h"
#include "platform/print.h"

namespace {

// Shared answer for absent and empty lists, so callers can loop by count without a special case.
const FlexPropList kEmptyList{0, nullptr};

FlexPropDatabase& LevelDatabase() {
  static auto* database = new FlexPropDatabase();  // never destroyed: handles may outlive exit
  return *database;
}

// Each hook may stay null and is tested before use. Setting one only stores the pointer, so a hook
// installed after a load hears nothing of that load.
WorldBuildHook gWorldBuild = nullptr;
NavRegionsLoader gNavRegionsLoader = nullptr;
CameraZoneReceiver gCameraZoneReceiver = nullptr;

// The longest result is "0x", sixteen digits and the terminator, 19 characters in all.
std::string Hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

std::string Nth(const char* what, uint64_t index) {
  return std::string(what) + " " + std::to_string(index);
}

// The result of Read is not looked at, so value starts at 0. Where a stored zero must be told from
// a failed read, check the range first.
uint32_t Word(const ImageView& view, uint64_t offset) {
  uint32_t value = 0;
  view.Read(offset, &value);
  return value;
}

// The words of an instance's value area and transform live in the block; reads go through
// memcpy since nothing in the format promises alignment.
uint8_t* RecordBytes(FlexPropHandle instance) {
  // The base comes from the database on each call, so a handle is usable only while its block
  // stays bound.
  return instance->database->Block() + instance->recordOffset;
}

// Has no bounds check of its own. Build has shown that the four bytes fit the record for each
// entry of the instance's class chain, so the entry must come from that chain.
uint32_t ReadValue(FlexPropHandle instance, const FlexPropEntry& entry) {
  uint32_t value;
  std::memcpy(&value, RecordBytes(instance) + kFlexPropInstanceValues + entry.valueOffset,
              sizeof value);
  return value;
}

// The format-13 section: in the separate navigation blob when there is one, else in the block;
// its counts are not negative and its offsets lie inside.
bool ReadNavigationSection(const ImageView& block, const ImageView& nav, NavRegionSection* out,
                           std::string* error) {
  const ImageView source = nav.bytes != nullptr ? nav : block;
  const char* const what = nav.bytes != nullptr ? "navigation blob" : "block";
  if (!source.Contains(0, kFlexPropHeaderSizeWithNavigation)) {
    *error = std::string("the ") + what + " of " + std::to_string(source.length) +
             " bytes does not hold the navigation section";
    return false;
  }
  out->image = source;
  // Each table is an offset word followed by a count word, 8 bytes per pair: table 2 has its
  // offset at +16 and its count at +20.
  for (int i = 0; i < 3; ++i) {
    out->offsets[i] = Word(source, kFlexPropNavigationOffset + 8 * i);
    out->counts[i] = static_cast<int32_t>(Word(source, kFlexPropNavigationOffset + 8 * i + 4));
    if (out->counts[i] < 0) {
      *error = Nth("navigation table", i) + " has a negative count";
      return false;
    }
    // Offset 0 passes as no table. This tests where a table starts, not how far it runs, so a
    // reader of the section must bound its own walk.
    if (out->offsets[i] != 0 && out->offsets[i] >= source.length) {
      *error = Nth("navigation table", i) + " at " + Hex(out->offsets[i]) +
               " lies outside the " + what;
      return false;
    }
  }
  return true;
}

}  // namespace

CStringTable::~CStringTable() = default;

// The table is a count word followed by one word per string, each an offset from the table and not
// from the block. With the table at 0x100, index 2 reads the word at 0x10C; if that holds 0x40,
// the string is at 0x140. Index 0 and a zero word both mean no string and give null.
const char* CStringTable::GetString(uint32_t index) const {
  if (index == 0 || index >= count_) return nullptr;
  const uint32_t entry = Word(block_, tableOffset_ + 4 + uint64_t{index} * 4);
  if (entry == 0) return nullptr;
  // Checked at bind: every non-zero entry's string ends inside the block.
  return block_.CString(uint64_t{tableOffset_} + entry);
}

const FlexPropList* FlexProp_EmptyList() { return &kEmptyList; }

// ---- database ----

FlexPropDatabase::FlexPropDatabase() = default;
FlexPropDatabase::~FlexPropDatabase() = default;

// The old binding is dropped first, so a refused block leaves the database empty, not on its
// former contents. The block is kept by pointer and written through by the setters: it must stay
// alive and writable until Unload. Navigation comes last because Build is what sets format_.
bool FlexPropDatabase::Load(void* block, std::size_t size, const void* navigation,
                            std::size_t navigationSize, std::string* error) {
  Unload();
  std::string scratch;
  // Lets the code below write its reason without testing for null.
  if (error == nullptr) error = &scratch;
  if (block == nullptr) {
    *error = "there is no block";
    return false;
  }
  block_ = static_cast<uint8_t*>(block);
  size_ = size;
  const ImageView nav(navigation, navigationSize);
  // Build fills the members as it goes, so a failure partway leaves partial tables that Unload has
  // to clear. The message survives, as it is not part of the database.
  if (!Build(error)) {
    Unload();
    return false;
  }
  if (format_ == kFlexPropFormatWithNavigation) {
    if (!ReadNavigationSection(View(), nav, &navigation_, error)) {
      Unload();
      return false;
    }
    hasNavigation_ = true;
  }
  return true;
}

// The order of the sections matters: classes and instances need the string table for their names,
// and instances need finished class chains to check their values. The first failed check ends the
// build.
bool FlexPropDatabase::Build(std::string* error) {
  const ImageView v = View();
  auto fail = [&](const std::string& why) {
    *error = why;
    return false;
  };
  FlexPropHeader h{};
  if (!v.Read(0, &h)) {
    return fail("the block of " + std::to_string(size_) + " bytes does not hold the header");
  }
  format_ = h.format;
  // Asked of the block even when the navigation section comes from a separate blob.
  if (format_ == kFlexPropFormatWithNavigation && !v.Contains(0, kFlexPropHeaderSizeWithNavigation)) {
    return fail("the block of " + std::to_string(size_) +
                " bytes does not hold the header of format 13");
  }
  const struct {
    int32_t count;
    const char* what;
  } counts[] = {{h.offsetTableCount, "offset table"},
                {h.cameraZoneCount, "camera-zone table"},
                {h.classCount, "class table"},
                {h.instanceCount, "instance table"}};
  // Must come before the size products below, where a count of -1 would widen to 2^64 - 1.
  for (const auto& c : counts) {
    if (c.count < 0) return fail(std::string("the ") + c.what + " has a negative count");
  }

  // Sections that only other code reads: each must at least start inside the block.
  if (h.section10 != 0 && h.section10 >= size_) return fail("the section at 0x10 lies outside the block");
  if (h.section28 != 0 && h.section28 >= size_) return fail("the section at 0x28 lies outside the block");
  if (h.offsetTableCount > 0) {
    // The product is taken in 64 bits: a count of 0x40000000 times 4 would wrap to 0 in 32 bits
    // and pass the check.
    if (h.offsetTable == 0 || !v.Contains(h.offsetTable, uint64_t(h.offsetTableCount) * 4)) {
      return fail("the offset table at " + Hex(h.offsetTable) + " does not fit the block");
    }
    for (int32_t i = 0; i < h.offsetTableCount; ++i) {
      const uint32_t entry = Word(v, h.offsetTable + uint64_t(i) * 4);
      if (entry != 0 && entry >= size_) return fail(Nth("offset table entry", i) + " lies outside the block");
    }
  } else if (h.offsetTable != 0 && h.offsetTable >= size_) {
    return fail("the offset table lies outside the block");
  }

  // The string table.
  uint32_t stringCount = 0;
  if (h.stringTable != 0) {
    int32_t count = 0;
    // The tests depend on their order: count is meaningful only once Read has succeeded, and may
    // be widened only once it is known not to be negative.
    if (!v.Read(h.stringTable, &count) || count < 0 ||
        !v.Contains(uint64_t(h.stringTable) + 4, uint64_t(count) * 4)) {
      return fail("the string table at " + Hex(h.stringTable) + " does not fit the block");
    }
    stringCount = static_cast<uint32_t>(count);
    for (uint32_t i = 0; i < stringCount; ++i) {
      const uint32_t entry = Word(v, uint64_t(h.stringTable) + 4 + uint64_t(i) * 4);
      if (entry != 0 && v.CString(uint64_t(h.stringTable) + entry) == nullptr) {
        return fail(Nth("string", i) + " does not end inside the block");
      }
    }
    strings_ = std::make_unique<CStringTable>(v, h.stringTable, stringCount);
  }
  // A name index must name a string; 0 is allowed only where it means "none".
  auto name = [&](uint32_t index) -> const char* {
    // Without a string table each name is null, so a block that has classes or instances but no
    // strings is refused.
    return strings_ != nullptr ? strings_->GetString(index) : nullptr;
  };

  // Classes: one after another from 0x40, each at least its fixed part and its entries.
  if (h.classCount > 0) {
    if (h.classes == 0) return fail("the class table is null but counts records");
    // Bounds the count by the block's size before resize allocates memory for it.
    if (uint64_t(h.classCount) * kFlexPropClassFixedSize > size_) {
      return fail(std::to_string(h.classCount) + " class records cannot fit the block");
    }
  }
  classes_.resize(static_cast<std::size_t>(h.classCount));
  // entries_ may move its storage while it grows, so pointers into it cannot be taken yet. The
  // start index of each class is kept and turned into a pointer after the loop.
  std::vector<std::size_t> firstEntry(classes_.size());
  uint64_t at = h.classes;
  for (std::size_t i = 0; i < classes_.size(); ++i) {
    // The words are the name index, the record size, the parent's name index and the entry count.
    uint32_t fixed[4];
    if (!v.Read(at, &fixed)) return fail(Nth("class record", i) + " lies outside the block");
    const uint32_t recordSize = fixed[1];
    const uint32_t entryCount = fixed[3];
    // Besides bounding the entry count, this makes each record at least its fixed part long, so
    // the walk moves forward every round.
    if (uint64_t(recordSize) < kFlexPropClassFixedSize + uint64_t(entryCount) * kFlexPropEntrySize) {
      return fail(Nth("class record", i) + " is smaller than its entries");
    }
    if (!v.Contains(at, recordSize)) return fail(Nth("class record", i) + " runs past the block");
    FlexPropClass& c = classes_[i];
    c.name = name(fixed[0]);
    if (c.name == nullptr) return fail(Nth("class record", i) + " has no name in the string table");
    // Parent index 0 means no parent. Another index must give a string, but that string need not
    // name a class in the block.
    if (fixed[2] != 0 && name(fixed[2]) == nullptr) {
      return fail("class '" + std::string(c.name) + "' names a parent outside the string table");
    }
    c.nameHash = Crc32String(c.name);
    c.parentNameIndex = fixed[2];
    c.entryCount = entryCount;
    c.recordOffset = static_cast<uint32_t>(at);
    firstEntry[i] = entries_.size();
    for (uint32_t e = 0; e < entryCount; ++e) {
      FlexPropEntry entry;
      // The result can be ignored: the two size checks above already place this entry inside the
      // block.
      v.Read(at + kFlexPropClassFixedSize + uint64_t(e) * kFlexPropEntrySize, &entry);
      // The lookup halves the entries by signed order: it needs them strictly ascending.
      if (e > 0 && static_cast<int32_t>(entry.nameHash) <= static_cast<int32_t>(entries_.back().nameHash)) {
        return fail("the entries of class '" + std::string(c.name) +
                    "' are not in ascending order at " + Hex(entry.nameHash));
      }
      entries_.push_back(entry);
    }
    at += recordSize;
  }
  for (std::size_t i = 0; i < classes_.size(); ++i) {
    // entries_ and classes_ no longer grow from here on, so pointers into both stay good until
    // Unload.
    classes_[i].entries = entries_.data() + firstEntry[i];
    classMap_[classes_[i].nameHash] = &classes_[i];  // a later record replaces the earlier
  }
  // Runs after all classes are in the map, so a child may stand before its parent in the block. A
  // record replaced by a later one of the same name is not visited; instances cannot reach it
  // either, since they find their class through this map.
  for (auto& entry : classMap_) {
    auto* c = const_cast<FlexPropClass*>(entry.second);
    if (c->parentNameIndex == 0) continue;
    const auto parent = classMap_.find(Crc32String(name(c->parentNameIndex)));
    // A parent without a record just ends the chain; the block is still accepted.
    c->parent = parent != classMap_.end() ? parent->second : nullptr;
  }
  for (const auto& entry : classMap_) {
    // A chain without a loop visits each class once at most, so more steps than classes proves a
    // loop: two classes naming each other fail on step 3. This must pass before the instance loop,
    // which follows parents until null and would not end on a loop.
    std::size_t steps = 0;
    for (const FlexPropClass* c = entry.second; c != nullptr; c = c->parent) {
      if (++steps > classes_.size()) {
        return fail("class '" + std::string(entry.second->name) + "' is its own ancestor");
      }
    }
  }

  // Instances: each holds its transform and every value its class chain names.
  if (h.instanceCount > 0) {
    if (h.instances == 0) return fail("the instance table is null but counts records");
    if (uint64_t(h.instanceCount) * kFlexPropInstanceValues > size_) {
      return fail(std::to_string(h.instanceCount) + " instance records cannot fit the block");
    }
  }
  // Sized once and not grown again: the maps, properties_ and all handles hold addresses of these
  // elements.
  instances_.resize(static_cast<std::size_t>(h.instanceCount));
  at = h.instances;
  for (std::size_t i = 0; i < instances_.size(); ++i) {
    // The words are the name index, the class name index and the record size, which sits last
    // here, unlike in a class record.
    uint32_t fixed[3];
    if (!v.Read(at, &fixed)) return fail(Nth("instance record", i) + " lies outside the block");
    const uint32_t recordSize = fixed[2];
    if (recordSize < kFlexPropInstanceValues || !v.Contains(at, recordSize)) {
      return fail(Nth("instance record", i) + " does not fit the block");
    }
    FlexPropInstance& instance = instances_[i];
    instance.database = this;
    instance.recordOffset = static_cast<uint32_t>(at);
    instance.recordSize = recordSize;
    instance.name = name(fixed[0]);
    const char* className = name(fixed[1]);
    if (instance.name == nullptr || className == nullptr) {
      return fail(Nth("instance record", i) + " has a name outside the string table");
    }
    const auto found = classMap_.find(Crc32String(className));
    // An instance whose class has no record is kept with a null class, and property lookups on it
    // find nothing.
    instance.cls = found != classMap_.end() ? found->second : nullptr;
    // Inherited entries are checked as well, because FlexProp_Find climbs the same chain.
    for (const FlexPropClass* c = instance.cls; c != nullptr; c = c->parent) {
      for (uint32_t e = 0; e < c->entryCount; ++e) {
        const FlexPropEntry& entry = c->entries[e];
        // A value at offset 8 needs 12 bytes of value area. The sum is 64 bits wide so that an
        // offset near 2^32 cannot wrap to a small number.
        if (uint64_t(kFlexPropInstanceValues) + entry.valueOffset + 4 > recordSize) {
          return fail("instance '" + std::string(instance.name) + "' is too small for property " +
                      Hex(entry.nameHash) + " of class '" + c->name + "'");
        }
        if (entry.type != kFlexPropTypeList && entry.type != kFlexPropTypeListToo) continue;
        const uint32_t value = ReadValue(&instance, entry);
        // Lists are keyed by their block offset, so properties that hold the same offset share one
        // stored list. The two special values get no entry, as ListAt answers them itself.
        if (value == 0 || value == kFlexPropEmptyListValue || lists_.count(value) != 0) continue;
        int32_t count = 0;
        if (!v.Read(value, &count) || count < 0 || !v.Contains(uint64_t(value) + 4, uint64_t(count) * 4)) {
          return fail("the list of property " + Hex(entry.nameHash) + " of instance '" +
                      instance.name + "' at " + Hex(value) + " does not fit the block");
        }
        StoredList& list = lists_[value];
        list.ids.resize(static_cast<std::size_t>(count));
        // The ids are copied out since the block promises no alignment. An empty vector may give a
        // null data pointer, which memcpy must not be handed.
        if (count > 0) std::memcpy(list.ids.data(), block_ + value + 4, list.ids.size() * 4);
        // The view keeps the vector's data pointer, so it is made after the resize, and ids must
        // not be resized afterwards.
        list.view = FlexPropList{count, list.ids.data()};
      }
    }
    instanceMap_[Crc32String(instance.name)] = &instance;  // a repeated name replaces
    // The index and the iterator still reach an instance whose name was repeated; the lookup by
    // name finds just the last one.
    properties_.push_back(&instance);
    at += recordSize;
  }
  cursor_ = 0;

  // The camera-zone table: each zone's entries, and the words in them that are offsets.
  cameraZones_.image = v;
  cameraZones_.offset = h.cameraZones;
  cameraZones_.count = static_cast<uint16_t>(h.cameraZoneCount & 0xFFFF);
  if (h.cameraZoneCount > 0) {
    if (h.cameraZones == 0 ||
        !v.Contains(h.cameraZones, uint64_t(h.cameraZoneCount) * kCameraZoneRecordSize)) {
      return fail("the camera-zone table at " + Hex(h.cameraZones) + " does not fit the block");
    }
  }
  for (int32_t z = 0; z < h.cameraZoneCount; ++z) {
    const uint64_t record = h.cameraZones + uint64_t(z) * kCameraZoneRecordSize;
    // A zone record starts with the offset of its entry array, and a 16-bit entry count follows at
    // byte 4. With a count of 0 the offset is not looked at.
    const uint32_t array = Word(v, record);
    uint16_t entries = 0;
    v.Read(record + 4, &entries);
    if (entries == 0) continue;
    if (entries > kCameraZoneMaxEntries) return fail(Nth("camera zone", z) + " has more than 255 entries");
    const uint64_t arrayBytes = uint64_t(entries) * kCameraZoneEntrySize;
    if (array == 0 || !v.Contains(array, arrayBytes)) {
      return fail(Nth("camera zone", z) + " has entries outside the block");
    }
    for (uint32_t e = 0; e < entries; ++e) {
      const uint64_t entry = array + uint64_t(e) * kCameraZoneEntrySize;
      // Word 132 is the offset of the triangles and word 136 their count, at 3 bytes each: 10
      // triangles need 30 bytes. With offset 0 the count is ignored.
      const uint32_t triangles = Word(v, entry + 132);
      if (triangles != 0 && !v.Contains(triangles, uint64_t(Word(v, entry + 136)) * 3)) {
        return fail(Nth("camera zone", z) + Nth(" entry", e) + " has triangles outside the block");
      }
      // A child is a block offset, not an index. It must be 0 or the exact start of an entry in
      // this zone's own array: array plus one entry size is entry 1, while 4 bytes more is
      // refused.
      for (uint64_t child : {entry + 144, entry + 148}) {
        const uint32_t target = Word(v, child);
        if (target == 0) continue;
        if (target < array || target >= array + arrayBytes || (target - array) % kCameraZoneEntrySize != 0) {
          return fail(Nth("camera zone", z) + Nth(" entry", e) + " has a child outside its entries");
        }
      }
    }
  }
  return true;
}

// Forgets the block without freeing it; the memory stays the caller's. Instance handles, class
// pointers and list views handed out before are dangling afterwards.
void FlexPropDatabase::Unload() {
  block_ = nullptr;
  size_ = 0;
  format_ = 0;
  strings_.reset();
  classMap_.clear();
  instanceMap_.clear();
  properties_.clear();
  lists_.clear();
  instances_.clear();
  classes_.clear();
  entries_.clear();
  cursor_ = 0;
  hasNavigation_ = false;
  navigation_ = NavRegionSection{};
  cameraZones_ = CameraZoneTableView{};
}

// Null for a missing string, and also while nothing is bound.
const char* FlexPropDatabase::GetString(uint32_t index) const {
  return strings_ != nullptr ? strings_->GetString(index) : nullptr;
}

const FlexPropClass* FlexPropDatabase::FindClass(uint32_t nameHash) const {
  const auto found = classMap_.find(nameHash);
  return found != classMap_.end() ? found->second : nullptr;
}

const FlexPropInstance* FlexPropDatabase::FindInstance(uint32_t nameHash) const {
  const auto found = instanceMap_.find(nameHash);
  return found != instanceMap_.end() ? found->second : nullptr;
}

// Indexes follow the order of the records in the block. The sign is tested before the cast, which
// would turn -1 into a huge index.
const FlexPropInstance* FlexPropDatabase::Instance(int32_t index) const {
  if (index < 0 || index >= InstanceCount()) return nullptr;
  return properties_[static_cast<std::size_t>(index)];
}

// Callers can get null, but only for a value of 0. The empty marker and an unknown offset both
// give the shared empty list.
const FlexPropList* FlexPropDatabase::ListAt(uint32_t value) const {
  if (value == 0) return nullptr;
  if (value == kFlexPropEmptyListValue) return &kEmptyList;
  const auto found = lists_.find(value);
  // Every list value of the block was checked at bind; a word read as a list under another
  // type is no list.
  return found != lists_.end() ? &found->second.view : &kEmptyList;
}

// The result says whether more instances follow, not whether out was filled. With two instances
// the calls give the first with true, the second with false, then null with false, so use out
// before testing the result. The database has a single cursor, so nested walks disturb each other.
bool FlexPropDatabase::NextInstance(const FlexPropInstance** out) {
  if (cursor_ >= properties_.size()) {
    *out = nullptr;
    return false;
  }
  *out = properties_[cursor_++];
  return cursor_ < properties_.size();
}

// ---- the level's database ----

FlexPropDatabase& FlexProp_Database() { return LevelDatabase(); }

void SetWorldBuildHook(WorldBuildHook hook) { gWorldBuild = hook; }
void SetNavRegionsLoader(NavRegionsLoader loader) { gNavRegionsLoader = loader; }
bool NavRegionsLoaderInstalled() { return gNavRegionsLoader != nullptr; }
void SetCameraZoneReceiver(CameraZoneReceiver receiver) { gCameraZoneReceiver = receiver; }
bool CameraZoneReceiverInstalled() { return gCameraZoneReceiver != nullptr; }

// A refusal is reported as an alert and leaves nothing bound, whether it comes from the block
// itself or from the navigation loader.
bool FlexProp_LoadDatabase(void* block, std::size_t size, const void* navigation,
                           std::size_t navigationSize) {
  FlexPropDatabase& database = LevelDatabase();
  std::string error;
  if (!database.Load(block, size, navigation, navigationSize, &error)) {
    PRINT_alert("FlexPropDatabase: the property database is refused: %s\n", error.c_str());
    return false;
  }
  if (database.HasNavigation() && gNavRegionsLoader != nullptr &&
      !gNavRegionsLoader(database.Navigation(), &error)) {
    PRINT_alert("FlexPropDatabase: the property database is refused: %s\n", error.c_str());
    // The block had already been bound when the loader refused it, so the binding has to be undone
    // here.
    database.Unload();
    return false;
  }
  // Called last, so the receiver sees the zones only of a block that has been accepted in full.
  if (gCameraZoneReceiver != nullptr) gCameraZoneReceiver(database.CameraZones());
  return true;
}

// Hands the navigation section to the loader without touching the level's database. With no loader
// installed, or a block of another format, there is nothing to do and the answer is true.
bool FlexProp_LoadNavigation(const void* block, std::size_t size, const void* navigation,
                             std::size_t navigationSize) {
  const ImageView view(block, size);
  if (gNavRegionsLoader == nullptr || Word(view, 0) != kFlexPropFormatWithNavigation) return true;
  NavRegionSection section;
  std::string error;
  if (!ReadNavigationSection(view, ImageView(navigation, navigationSize), &section, &error) ||
      !gNavRegionsLoader(section, &error)) {
    PRINT_alert("FlexPropDatabase: the property database is refused: %s\n", error.c_str());
    return false;
  }
  return true;
}

// Whether the block is already bound is judged by its address, not its contents. A block refilled
// in place needs reload to be false, or the tables of the old contents stay in use.
bool LevelDatabase_Bind(void* block, std::size_t size, const void* navigation,
                        std::size_t navigationSize, bool reload) {
  FlexPropDatabase& database = LevelDatabase();
  // A reload keeps what is bound; a reload of a block that is not bound binds it.
  if (!reload || !database.IsLoaded() || database.Block() != block) {
    if (!FlexProp_LoadDatabase(block, size, navigation, navigationSize)) return false;
  }
  // Runs after each successful call, including a reload that kept the existing binding.
  if (gWorldBuild != nullptr) gWorldBuild(database);
  return true;
}

void FlexProp_UnloadDatabase() { LevelDatabase().Unload(); }

// ---- lookups ----

const FlexPropEntry* FlexProp_Find(FlexPropHandle instance, uint32_t hash) {
  // A null handle counts as a missing property, so the getters built on this function need no null
  // test of their own.
  if (instance == nullptr) return nullptr;
  // The comparison must be signed, to match the order that Build enforced.
  const auto key = static_cast<int32_t>(hash);
  // The instance's own class is searched first, so its entry hides a parent's entry of the same
  // name.
  for (const FlexPropClass* c = instance->cls; c != nullptr; c = c->parent) {
    uint32_t low = 0;
    uint32_t high = c->entryCount;
    // The candidates are [low, high). With signed hashes -5, 3, 9, 20 and key 20, mid is 2 and 9
    // is too small, so low becomes 3 and the next probe hits. When the range is empty the search
    // moves to the parent.
    while (low < high) {
      const uint32_t mid = low + (high - low) / 2;
      const FlexPropEntry& entry = c->entries[mid];
      if (entry.nameHash == hash) return &entry;
      if (static_cast<int32_t>(entry.nameHash) > key) {
        high = mid;
      } else {
        low = mid + 1;
      }
    }
  }
  return nullptr;
}

bool FlexProp_Has(FlexPropHandle instance, uint32_t hash) {
  return FlexProp_Find(instance, hash) != nullptr;
}

// Type 0 is the answer for a missing property.
uint32_t FlexProp_GetType(FlexPropHandle instance, uint32_t hash) {
  const FlexPropEntry* entry = FlexProp_Find(instance, hash);
  return entry != nullptr ? entry->type : 0;
}

// Counts from the start of the value area, not of the record. A missing property gives -1 because
// 0 is a valid offset.
int32_t FlexProp_GetOffset(FlexPropHandle instance, uint32_t hash) {
  const FlexPropEntry* entry = FlexProp_Find(instance, hash);
  return entry != nullptr ? static_cast<int32_t>(entry->valueOffset) : -1;
}

// Points into the bound block, so a write through it changes the property. The address may be
// unaligned; use memcpy for values wider than a byte.
uint8_t* FlexProp_GetValuePtr(FlexPropHandle instance, uint32_t hash) {
  const FlexPropEntry* entry = FlexProp_Find(instance, hash);
  if (entry == nullptr) return nullptr;
  return RecordBytes(instance) + kFlexPropInstanceValues + entry->valueOffset;
}

// Returns the raw word without looking at the entry's type. A missing property and a stored zero
// look alike; FlexProp_Has tells them apart.
uint32_t FlexProp_GetUInt(FlexPropHandle instance, uint32_t hash) {
  const FlexPropEntry* entry = FlexProp_Find(instance, hash);
  return entry != nullptr ? ReadValue(instance, *entry) : 0;
}

int32_t FlexProp_GetInt(FlexPropHandle instance, uint32_t hash) {
  return static_cast<int32_t>(FlexProp_GetUInt(instance, hash));
}

// The bits are reinterpreted, not converted: a property stored as the integer 1 reads as about
// 1.4e-45, not 1.0.
float FlexProp_GetFloat(FlexPropHandle instance, uint32_t hash) {
  const FlexPropEntry* entry = FlexProp_Find(instance, hash);
  if (entry == nullptr) return 0.0f;
  const uint32_t word = ReadValue(instance, *entry);
  float value;
  std::memcpy(&value, &word, sizeof value);
  return value;
}

bool FlexProp_GetBool(FlexPropHandle instance, uint32_t hash) {
  return FlexProp_GetUInt(instance, hash) != 0;
}

// A missing property gives an empty string, but one whose word names no string gives null, so
// callers must be ready for both.
const char* FlexProp_GetString(FlexPropHandle instance, uint32_t hash) {
  const FlexPropEntry* entry = FlexProp_Find(instance, hash);
  if (entry == nullptr) return "";
  return instance->database->GetString(ReadValue(instance, *entry));
}

// As with strings, a missing property and a stored 0 differ: the first gives the empty list, the
// second null.
const FlexPropList* FlexProp_GetList(FlexPropHandle instance, uint32_t hash) {
  const FlexPropEntry* entry = FlexProp_Find(instance, hash);
  if (entry == nullptr) return &kEmptyList;
  return instance->database->ListAt(ReadValue(instance, *entry));
}

// The ByName forms hash the name on every call and then behave as the hash forms do, including
// their answers for missing properties.
int32_t FlexProp_GetIntByName(FlexPropHandle instance, const char* name) {
  return FlexProp_GetInt(instance, Crc32String(name));
}
uint32_t FlexProp_GetUIntByName(FlexPropHandle instance, const char* name) {
  return FlexProp_GetUInt(instance, Crc32String(name));
}
float FlexProp_GetFloatByName(FlexPropHandle instance, const char* name) {
  return FlexProp_GetFloat(instance, Crc32String(name));
}
const char* FlexProp_GetStringByName(FlexPropHandle instance, const char* name) {
  return FlexProp_GetString(instance, Crc32String(name));
}
bool FlexProp_GetBoolByName(FlexPropHandle instance, const char* name) {
  return FlexProp_GetBool(instance, Crc32String(name));
}
const FlexPropList* FlexProp_GetListByName(FlexPropHandle instance, const char* name) {
  return FlexProp_GetList(instance, Crc32String(name));
}
bool FlexProp_HasByName(FlexPropHandle instance, const char* name) {
  return FlexProp_Has(instance, Crc32String(name));
}
uint32_t FlexProp_GetTypeByName(FlexPropHandle instance, const char* name) {
  return FlexProp_GetType(instance, Crc32String(name));
}

const char* FlexProp_GetClassName(FlexPropHandle instance) {
  if (instance == nullptr || instance->cls == nullptr) return "";
  return instance->cls->name;
}

// True for the instance's own class and for its ancestors. The comparison is exact, including
// case.
bool FlexProp_IsOfClass(FlexPropHandle instance, const char* name) {
  if (instance == nullptr || name == nullptr) return false;
  for (const FlexPropClass* c = instance->cls; c != nullptr; c = c->parent) {
    if (std::strcmp(c->name, name) == 0) return true;
  }
  return false;
}

// The record holds four rows of three floats after its three leading words, hence byte 12. The
// matrix has four columns, so row 3, column 1 goes from rows[10] to m[13], and the fourth column
// keeps what Identity put there. A null handle gives the identity.
void FlexProp_GetTransform(FlexPropHandle instance, RQ::Matrix4* out) {
  out->Identity();
  if (instance == nullptr) return;
  float rows[12];
  std::memcpy(rows, RecordBytes(instance) + 12, sizeof rows);
  for (int row = 0; row < 4; ++row) {
    for (int column = 0; column < 3; ++column) out->m[4 * row + column] = rows[3 * row + column];
  }
}

// The position is the fourth row: 12 bytes of leading words and nine floats, 36 bytes, come before
// it.
void FlexProp_GetPosition(FlexPropHandle instance, RQ::Vector3* out) {
  if (instance == nullptr) {
    out->Zero();
    return;
  }
  float position[3];
  std::memcpy(position, RecordBytes(instance) + 12 + 36, sizeof position);
  out->Set(position[0], position[1], position[2]);
}

// Writes into the bound block and drops the matrix's fourth column. Since a reload may keep the
// binding, the changed transform can outlast it; nothing here restores the original.
void FlexProp_SetTransform(FlexPropHandle instance, const RQ::Matrix4& transform) {
  if (instance == nullptr) return;
  float rows[12];
  for (int row = 0; row < 4; ++row) {
    for (int column = 0; column < 3; ++column) rows[3 * row + column] = transform.m[4 * row + column];
  }
  std::memcpy(RecordBytes(instance) + 12, rows, sizeof rows);
}

// Replaces the fourth row alone; the other three rows stay as they are.
void FlexProp_SetPosition(FlexPropHandle instance, const RQ::Vector3& position) {
  if (instance == nullptr) return;
  const float values[3] = {position.x, position.y, position.z};
  std::memcpy(RecordBytes(instance) + 12 + 36, values, sizeof values);
}

// ---- over the level's database ----

int32_t FlexProp_GetInstanceCount() { return LevelDatabase().InstanceCount(); }
FlexPropHandle FlexProp_GetInstance(int32_t index) { return LevelDatabase().Instance(index); }
void FlexProp_ResetIterator() { LevelDatabase().ResetIterator(); }
bool FlexProp_NextInstance(FlexPropHandle* out) { return LevelDatabase().NextInstance(out); }

// out is written on a miss too, with null.
bool FindInstanceByName(FlexPropHandle* out, const char* name) {
  *out = LevelDatabase().FindInstance(Crc32String(name));
  return *out != nullptr;
}

// Null means either an unknown class or a class without a parent.
const char* GetParentClassName(const char* className) {
  const FlexPropClass* c = LevelDatabase().FindClass(Crc32String(className));
  if (c == nullptr || c->parent == nullptr) return nullptr;
  return c->parent->name;
}

// ---- paths ----

namespace {

// [begin, end) of the base name within the path.
void BaseNameRange(const char* path, std::size_t* begin, std::size_t* end) {
  const std::size_t length = std::strlen(path);
  std::size_t start = 0;
  // Both slash kinds count as separators, and the last one found wins.
  for (std::size_t i = 0; i < length; ++i) {
    if (path[i] == '\\' || path[i] == '/') start = i + 1;
  }
  std::size_t stop = length;
  // Searches backwards and stops at the base name, so a dot in a folder name is not taken for the
  // extension. "a.b/door.tar.gz" gives [4, 12), which is "door.tar"; ".cfg" gives an empty range.
  for (std::size_t i = length; i > start; --i) {
    if (path[i - 1] == '.') {
      stop = i - 1;
      break;
    }
  }
  *begin = start;
  *end = stop;
}

}  // namespace

// Unless out is null or size is 0, the result is terminated, and it is empty for a null path.
void FileBaseName(const char* path, char* out, std::size_t size) {
  if (out == nullptr || size == 0) return;
  out[0] = '\0';
  if (path == nullptr) return;
  std::size_t begin;
  std::size_t end;
  BaseNameRange(path, &begin, &end);
  // Keeps one byte for the terminator: "levels/door.bin" with a size of 4 gives "doo".
  const std::size_t n = std::min(end - begin, size - 1);
  std::memcpy(out, path + begin, n);
  out[n] = '\0';
}

// Hashes the range straight from the path, so a long name counts in full where FileBaseName would
// cut it to its buffer. For "levels/door.bin" the four bytes of "door" are hashed.
uint32_t FileBaseNameHash(const char* path) {
  if (path == nullptr || path[0] == '\0') return 0;
  std::size_t begin;
  std::size_t end;
  BaseNameRange(path, &begin, &end);
  return Crc32Update(path + begin, end - begin, 0);
}
