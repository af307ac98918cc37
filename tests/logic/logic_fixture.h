#pragma once

// What the level-logic tests share: a property database written by the data-set generator
// (once per suite), placed objects on its instances with their holders, and a recorder that
// stands under group ids and notes every message it hears.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "loading/datagen_files.h"
#include "object/data/property_database.h"
#include "object/data/world_entry.h"
#include "object/entity/event_receiver.h"
#include "object/entity/event_timer.h"
#include "object/entity/object_message.h"
#include "object/entity/script_object.h"
#include "object/entity/world.h"

namespace logic_fixture {

// A placed level object: its world entry on the named instance, its script object and holder.
struct Placed {
  explicit Placed(const char* name, const char* className = "Node") : holder(className) {
    EXPECT_TRUE(FindInstanceByName(&entry.instance, name)) << name;
    entry.runtime = &object;
    object.m_pInstance = &entry;
    object.m_pHolder = &holder;
  }
  Placed(const Placed&) = delete;
  Placed& operator=(const Placed&) = delete;
  WorldEntry entry;
  CComponentHolder holder;
  ScriptObject object;
};

// One message a recorder heard: its id and the two words of an object message.
struct Heard {
  uint32_t id;
  uintptr_t p1;
  uintptr_t p2;
  bool operator==(const Heard& other) const {
    return id == other.id && p1 == other.p1 && p2 == other.p2;
  }
};
inline std::ostream& operator<<(std::ostream& out, const Heard& heard) {
  return out << std::hex << "{0x" << heard.id << ", 0x" << heard.p1 << ", 0x" << heard.p2 << "}"
             << std::dec;
}

class Recorder : public CEventReceiver {
 public:
  explicit Recorder(std::vector<uint32_t> groups) : groups_(std::move(groups)) {
    SubscribeEvent(this);
  }
  ~Recorder() override { UnsubscribeAll(this); }
  void HandleEvent(const CMessage& message) override {
    const CObjectMessage* m = message.GetObjectMessage();
    heard.push_back({message.GetTypeId(), m != nullptr ? m->m_param1 : 0,
                     m != nullptr ? m->m_param2 : 0});
  }
  int32_t GetSubscriptionCount() const override { return static_cast<int32_t>(groups_.size()); }
  uint32_t GetSubscriptionId(int32_t index) const override {
    return groups_[static_cast<std::size_t>(index)];
  }
  std::vector<Heard> heard;

 private:
  std::vector<uint32_t> groups_;
};

// Loads the suite's database before each test and leaves no subscription or timer behind.
class LogicTest : public ::testing::Test {
 protected:
  static std::vector<uint8_t>& Block() {
    static std::vector<uint8_t> block;
    return block;
  }
  static void Generate(const char* json) { Block() = datagen::GenerateBlock("flexprop", json); }
  void SetUp() override {
    StopAllTimers();
    ClearAllSubscriptions();
    // Each test loads a fresh copy: loading may touch the block.
    copy_ = Block();
    ASSERT_FALSE(copy_.empty());
    ASSERT_TRUE(FlexProp_LoadDatabase(copy_.data(), copy_.size(), nullptr, 0));
  }
  void TearDown() override {
    EXPECT_EQ(EventListsInFlight(), 0);
    FlexProp_UnloadDatabase();
    StopAllTimers();
    ClearAllSubscriptions();
  }

 private:
  std::vector<uint8_t> copy_;
};

}  // namespace logic_fixture
