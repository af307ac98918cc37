#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "support/online_test_support.h"

namespace online_test {

// The stand-in of the online service (tools/standin, `serve --control stdio`) as a peer:
// requests answered by replies, events (accepts, every frame in and out) kept in order.
class StandInPeer {
 public:
  using Json = nlohmann::json;

  StandInPeer();
  // Opens a listener of the role ("redirector", "secure", "lobby"); its port.
  uint16_t Listen(const std::string& role, uint16_t port = 0);
  Json Request(Json request, double seconds = 20.0);
  void Rule(const std::string& role, Json trigger, Json action);
  // Frames as {command, status, payload} written in one write.
  bool Push(int session, const std::vector<std::tuple<std::string, uint32_t, std::string>>& frames,
            Json action = Json::object());
  // A ticket of the stand-in: the 84 bytes a client stores (key pair, then the ticket).
  std::vector<uint8_t> Ticket(int ageSeconds = 0, bool unknownSecret = false);

  // Reads what has arrived without waiting long.
  void Poll();
  // The first kept event that matches, removed; polls in between while `drive` runs.
  bool TakeEvent(const std::function<bool(const Json&)>& match, Json* event);
  // Waits for a matching event, calling `drive` between reads.
  Json WaitEvent(const std::function<bool(const Json&)>& match, const std::function<void()>& drive,
                 double seconds = 20.0);
  std::deque<Json>& events() { return events_; }

 private:
  PeerProcess process_;
  std::deque<Json> events_;
  int nextId_ = 1;
};

// A frame event of the traffic log: direction, command.
std::function<bool(const nlohmann::json&)> FrameEvent(const std::string& direction,
                                                      const std::string& command);

}  // namespace online_test
