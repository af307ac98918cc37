#pragma once

// Records every message the message sender queues, for tests of the code that sends them. The
// network is made for the recording when there is none, and goes with it again.

#include <vector>

#include "net/session/net_driver.h"
#include "net/game/net_message_ids.h"
#include "net/link/net_sender.h"

namespace test_support {

inline std::vector<SentMessage>& RecordedMessages() {
  static std::vector<SentMessage> messages;
  return messages;
}

class MessageRecording {
 public:
  MessageRecording() {
    if (GetNetDriver() == nullptr) {
      RegisterNetMessageIds();
      CreateNetDriver();
      made_ = true;
    }
    RecordedMessages().clear();
    NetSender::SetObserver([](const SentMessage& m) { RecordedMessages().push_back(m); });
  }
  ~MessageRecording() {
    NetSender::SetObserver(nullptr);
    RecordedMessages().clear();
    if (made_) DestroyNetDriver();
  }
  MessageRecording(const MessageRecording&) = delete;
  MessageRecording& operator=(const MessageRecording&) = delete;

 private:
  bool made_ = false;
};

}  // namespace test_support
