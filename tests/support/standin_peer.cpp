#include "support/standin_peer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "support/ssl_test_support.h"

namespace online_test {

StandInPeer::StandInPeer()
    : process_({"/usr/bin/env", "PYTHONPATH=" + RepositoryRoot() + "/tools", "/usr/bin/python3", "-m",
                "standin", "serve", "--control", "stdio"}) {
  // Nothing may be requested before this line is read; the longer limit leaves time for the
  // interpreter to start.
  const std::string line = process_.ReadLine(30);
  if (line.find("\"ready\"") == std::string::npos) {
    throw std::runtime_error("the stand-in did not start: " + line);
  }
}

uint16_t StandInPeer::Listen(const std::string& role, uint16_t port) {
  const Json reply = Request({{"op", "listen"}, {"role", role}, {"port", port}});
  return reply.value("port", uint16_t{0});
}

StandInPeer::Json StandInPeer::Request(Json request, double seconds) {
  // The id ties a reply to its request: a late reply to a request that timed out carries an older
  // id and is not mistaken for this one.
  const int id = nextId_++;
  request["id"] = id;
  process_.WriteLine(request.dump());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    // Reads in slices of at most a second, so the deadline is looked at again even while the peer
    // is silent.
    const std::string line = process_.ReadLine(1.0);
    if (line.empty()) continue;
    // Parsing without exceptions: a line that is not JSON comes back as discarded and is skipped.
    Json message = Json::parse(line, nullptr, false);
    if (message.is_discarded()) continue;
    if (message.contains("reply") && message["reply"] == id) return message;
    events_.push_back(std::move(message));
  }
  ADD_FAILURE() << "no reply to " << request.dump();
  // An empty object, not null, lets callers go on to value() and get their defaults, such as port
  // 0 or false.
  return Json::object();
}

void StandInPeer::Rule(const std::string& role, Json trigger, Json action) {
  Json rule = {{"op", "rule"}, {"trigger", std::move(trigger)}, {"action", std::move(action)}};
  // Without a role the key is left out altogether, not sent as an empty string.
  if (!role.empty()) rule["role"] = role;
  EXPECT_TRUE(Request(rule).value("ok", false));
}

bool StandInPeer::Push(int session,
                       const std::vector<std::tuple<std::string, uint32_t, std::string>>& frames,
                       Json action) {
  Json list = Json::array();
  for (const auto& [command, status, payload] : frames) {
    // Each frame becomes a three-element array, its payload in hex because JSON strings cannot
    // carry arbitrary bytes.
    list.push_back({command, status, Hex(payload.data(), payload.size())});
  }
  return Request({{"op", "push"}, {"session", session}, {"frames", list}, {"action", action}})
      .value("ok", false);
}

std::vector<uint8_t> StandInPeer::Ticket(int ageSeconds, bool unknownSecret) {
  const Json reply = Request({{"op", "ticket"}, {"age", ageSeconds}, {"unknown", unknownSecret}});
  std::vector<uint8_t> data = FromHex(reply.value("key_pair", std::string()));
  const std::vector<uint8_t> ticket = FromHex(reply.value("ticket", std::string()));
  // The result is the key pair's bytes followed directly by the ticket's; a field absent from the
  // reply adds none.
  data.insert(data.end(), ticket.begin(), ticket.end());
  return data;
}

void StandInPeer::Poll() {
  for (;;) {
    // The shortest wait that still looks at the pipe (whole milliseconds).
    const std::string line = process_.ReadLine(0.003);
    if (line.empty()) return;
    Json message = Json::parse(line, nullptr, false);
    if (!message.is_discarded()) events_.push_back(std::move(message));
  }
}

// Takes the oldest match and removes it, so repeated calls walk through equal events in order of
// arrival. The rest stay for other matchers.
bool StandInPeer::TakeEvent(const std::function<bool(const Json&)>& match, Json* event) {
  for (auto it = events_.begin(); it != events_.end(); ++it) {
    if (match(*it)) {
      if (event != nullptr) *event = *it;
      events_.erase(it);
      return true;
    }
  }
  return false;
}

StandInPeer::Json StandInPeer::WaitEvent(const std::function<bool(const Json&)>& match,
                                         const std::function<void()>& drive, double seconds) {
  Json event;
  const bool found = WaitUntil(
      [&] {
        // drive runs on every round before the pipe is read, so the caller's side can advance and
        // cause the event being waited for.
        if (drive) drive();
        Poll();
        return TakeEvent(match, &event);
      },
      seconds);
  if (!found) {
    std::string seen;
    // Lists the events left unmatched, each cut to 160 characters; the returned event is then
    // null.
    for (const Json& e : events_) seen += e.dump().substr(0, 160) + "\n";
    ADD_FAILURE() << "no such event from the stand-in; it said:\n" << seen;
  }
  return event;
}

std::function<bool(const nlohmann::json&)> FrameEvent(const std::string& direction,
                                                      const std::string& command) {
  // Captures copies, since the matcher may outlive the strings passed in.
  return [direction, command](const nlohmann::json& e) {
    return e.value("event", "") == "frame" && e.value("dir", "") == direction &&
           e.value("command", "") == command;
  };
}

}  // namespace online_test
