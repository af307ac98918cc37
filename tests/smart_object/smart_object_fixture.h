/*
 * Supplies the smart-object tests with two fixtures, one built on the other, and an action whose
 * calls can be inspected. A test describes its types as JSON text; the generator turns that into
 * stream files, the reader loads them into the type manager, and the lookups find the records by
 * the hash of their name. The resource types must be up before the manager and outlast it, and the
 * placed entries sit inside that span with their database. Recorded calls pile up until the test
 * clears them.
 */
#pragma once

// What the smart-object tests share: the type manager registered with the resource types,
// streams the data-set generator writes (tools/datagen/smartobjtypes.py) read through the real
// reader, a property database of placed entries, and actions that record what they are given.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/name_hash.h"
#include "engine/resource_types.h"
#include "loading/datagen_files.h"
#include "loading/stream_reading.h"
#include "object/data/property_database.h"
#include "object/data/world_entry.h"
#include "object/entity/event_receiver.h"
#include "object/entity/event_timer.h"
#include "object/entity/script_object.h"
#include "platform/print.h"
#include "smart_object/smart_object.h"
#include "smart_object/smart_object_manager.h"
#include "smart_object/smart_object_spawner.h"
#include "smart_object/smart_object_states.h"

namespace sotest {

// An action that records every call: the object and its parameters (null ones as "<null>").
class RecordingAction : public SmartObjectAction {
 public:
  // The id is the hash of the name, so an action text reaches this object by using the same name.
  // The two limits are only reported through MinParams() and MaxParams(); Execute() does not check
  // them.
  RecordingAction(const char* name, uint32_t minParams, uint32_t maxParams)
      : SmartObjectAction(Crc32String(name)), name_(name), min_(minParams), max_(maxParams) {}
  // Reads all kSmartObjectMaxParams slots, so the caller must pass a full array with null in the
  // unused ones. For a line "Rec Half" the record holds "Half" followed by "<null>" entries. The
  // texts are copied because the caller's array may be gone when the test looks.
  void Execute(CSmartObject* object, const char* const* params) override {
    Call call;
    call.object = object;
    for (int32_t i = 0; i < kSmartObjectMaxParams; ++i) {
      call.params.push_back(params[i] != nullptr ? params[i] : "<null>");
    }
    calls.push_back(call);
    // The hook runs last, after the call is stored, so it may destroy the object without losing
    // the record; nothing touches the object afterwards.
    if (onExecute) onExecute(object, params);
  }
  uint32_t MaxParams() const override { return max_; }
  uint32_t MinParams() const override { return min_; }

  struct Call {
    // Borrowed. Once the object may have been destroyed, this pointer is good for comparing and
    // not for use.
    CSmartObject* object = nullptr;
    std::vector<std::string> params;
  };
  std::vector<Call> calls;
  // A plain function pointer, so a test can assign a lambda only if it captures nothing.
  void (*onExecute)(CSmartObject*, const char* const*) = nullptr;

 private:
  std::string name_;
  uint32_t min_;
  uint32_t max_;
};

// The manager and the resource types around each test; streams from the generator.
class TypesTest : public ::testing::Test {
 protected:
  // TearDown() mirrors this order. The print channel is on for the length of a test only, so it is
  // off again for tests that use other fixtures.
  void SetUp() override {
    RQ::ResourceTypes_Init();
    SmartObjectTypeManager::Create();
    PRINT_setchannel(kPrintChannelGeneral, true);
  }
  void TearDown() override {
    PRINT_setchannel(kPrintChannelGeneral, false);
    SmartObjectTypeManager::Delete();
    RQ::ResourceTypes_Shutdown();
  }

  // Writes each (file, smart-object description) and reads the streams in order; the reader's
  // and the handlers' lines go to output_.
  bool ReadStreams(const std::vector<std::pair<std::string, std::string>>& streams) {
    // Builds one JSON object with an entry per file and generates the files together before the
    // first is read. For ("level_a.str", D) the entry is "level_a.str": {"stream":
    // {"smart_objects": D}}. Names and descriptions go in as they are, so they must already be
    // valid JSON.
    std::string json = "{";
    for (std::size_t i = 0; i < streams.size(); ++i) {
      json += (i ? ", \"" : "\"") + streams[i].first + "\": {\"stream\": {\"smart_objects\": " +
              streams[i].second + "}}";
    }
    data_.Generate(json + "}");
    // The text of an earlier call is dropped, so output_ describes the latest call alone.
    output_.clear();
    bool ok = true;
    for (const auto& stream : streams) {
      std::string out;
      // The read stands before "&& ok" on purpose: with the operands swapped, one failed stream
      // would keep the later ones from being read.
      ok = streamtest::ReadStreamFile(stream.first.c_str(), &out) && ok;
      output_ += out;
    }
    return ok;
  }
  bool ReadStream(const std::string& description) { return ReadStreams({{"level_a.str", description}}); }

  // Dereferences the manager without a check, so this and the two lookups below can be used only
  // between SetUp() and TearDown().
  static SmartObjectTypeManager& Manager() { return *SmartObjectTypeManager::Get(); }
  static const SmartObjectTypeRecord* Type(const char* name) {
    return Manager().FindType(Crc32String(name));
  }
  static const SOBState* State(const char* name) { return Manager().FindState(Crc32String(name)); }
  // Moves on by one character after a match, so overlapping matches count: "aa" occurs twice in
  // "aaa".
  static int Occurrences(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  datagen::GeneratedDataRoot data_;
  std::string output_;
};

// A property database of placed entries, loaded for each test.
class PlacedTest : public TypesTest {
 protected:
  static std::vector<uint8_t>& Block() {
    static std::vector<uint8_t> block;
    return block;
  }
  // "crate" carries ordinary values, "delayed" differs in its two hashed properties and has no
  // transform, and "minimum" holds the odd numbers: 70000 is too large for 16 bits and -3 is below
  // zero. A property that an instance does not list is simply left unset there.
  static void SetUpTestSuite() {
    Block() = datagen::GenerateBlock("flexprop", R"({
      "classes": [{"name": "Placed", "parent": null, "properties": [
          {"name": "Name", "type": 2}, {"name": "Count", "type": 3},
          {"name": "Speed", "type": 4}, {"name": "Targets", "type": 6},
          {"name": "Group", "type": 6}, {"name": "#56cddb60", "type": 3},
          {"name": "#55fa7718", "type": 3}, {"name": "BarrelMin", "type": 3},
          {"name": "Huge", "type": 3}, {"name": "Below", "type": 3}]}],
      "instances": [
        {"name": "crate", "class": "Placed",
         "transform": [1, 0, 0, 0, 1, 0, 0, 0, 1, 5, 6, 7],
         "values": {"Name": "lid", "Count": 42, "Speed": 2.5, "Targets": [7, 8, 9],
                    "Group": [300], "#56cddb60": 0, "#55fa7718": 0}},
        {"name": "delayed", "class": "Placed",
         "values": {"Name": "late", "Count": 0, "Speed": 0.0, "Targets": [], "Group": [301],
                    "#56cddb60": 1, "#55fa7718": 30}},
        {"name": "minimum", "class": "Placed",
         "values": {"BarrelMin": 25, "Huge": 70000, "Below": -3}}]})");
  }
  void SetUp() override {
    TypesTest::SetUp();
    StopAllTimers();
    ClearAllSubscriptions();
    copy_ = Block();
    // Catches a generator that produced nothing before the loader is given an empty block.
    ASSERT_FALSE(copy_.empty());
    ASSERT_TRUE(FlexProp_LoadDatabase(copy_.data(), copy_.size(), nullptr, 0));
    // The order of these names is the meaning of the indices for Entry() and Placed(): 0 crate, 1
    // delayed, 2 minimum.
    for (const char* name : {"crate", "delayed", "minimum"}) {
      FlexPropHandle instance = nullptr;
      ASSERT_TRUE(FindInstanceByName(&instance, name)) << name;
      // The new objects go straight into the lists, so TearDown() frees them even if a later
      // ASSERT ends SetUp() early.
      entries_.push_back(new WorldEntry());
      entries_.back()->instance = instance;
      scripts_.push_back(new ScriptObject());
      scripts_.back()->m_pInstance = entries_.back();
    }
  }
  // Scripts go before the entries they point to, and the entries go before the database that their
  // instance handles come from.
  void TearDown() override {
    for (ScriptObject* script : scripts_) delete script;
    for (WorldEntry* entry : entries_) delete entry;
    FlexProp_UnloadDatabase();
    StopAllTimers();
    ClearAllSubscriptions();
    TypesTest::TearDown();
  }
  // No range check; the index must be 0 to 2, in the order SetUp() loaded the names.
  WorldEntry* Entry(int i) { return entries_[static_cast<std::size_t>(i)]; }
  ScriptObject* Placed(int i) { return scripts_[static_cast<std::size_t>(i)]; }

 private:
  std::vector<uint8_t> copy_;
  std::vector<WorldEntry*> entries_;
  std::vector<ScriptObject*> scripts_;
};

}  // namespace sotest
