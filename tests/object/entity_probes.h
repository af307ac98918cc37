#pragma once

// Receivers made in code for the entity tests: they record what reaches them in one shared
// journal, may run a test's action on a message, and may stand under chosen group ids.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "object/entity/event_receiver.h"
#include "object/entity/event_timer.h"

namespace entity_probes {

inline std::vector<std::string>& Journal() {
  static std::vector<std::string> journal;
  return journal;
}

class ProbeReceiver : public CEventReceiver {
 public:
  explicit ProbeReceiver(std::string name, std::vector<uint32_t> groups = {})
      : name_(std::move(name)), groups_(std::move(groups)) {}

  void HandleEvent(const CMessage& message) override {
    Journal().push_back(name_ + ":" + std::to_string(message.GetTypeId()));
    ++calls;
    if (onEvent) onEvent(message);
  }
  int32_t GetSubscriptionCount() const override { return static_cast<int32_t>(groups_.size()); }
  uint32_t GetSubscriptionId(int32_t index) const override {
    return groups_[static_cast<std::size_t>(index)];
  }
  // A distinct stand-in per receiver; never dereferenced.
  ScriptObject* GetInstance() const override {
    return reinterpret_cast<ScriptObject*>(const_cast<char*>(&instanceTag_));
  }

  const std::string& Name() const { return name_; }
  int calls = 0;
  std::function<void(const CMessage&)> onEvent;

 private:
  std::string name_;
  std::vector<uint32_t> groups_;
  char instanceTag_ = 0;
};

// Every test starts and ends with an empty table, no timer running and a clean journal.
class EntityTest : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override {
    EXPECT_EQ(EventListsInFlight(), 0);
    Reset();
  }
  static void Reset() {
    StopAllTimers();
    ClearAllSubscriptions();
    Journal().clear();
  }
  static std::vector<std::string> TakeJournal() {
    std::vector<std::string> journal;
    journal.swap(Journal());
    return journal;
  }
};

using Lines = std::vector<std::string>;

}  // namespace entity_probes
