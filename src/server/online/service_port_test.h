#pragma once

#include <cstdint>

// Runs the service interface's port tests one at a time through the port-test client and
// tells its owner how each ended. A small table of ports: one test runs, the others wait.

struct LobbyApi;
struct PortTestApi;

enum ServicePortResult : int32_t {
  kPortResultWaiting = 0,
  kPortResultTesting = 1,
  kPortResultSucceeded = 2,
  kPortResultPartial = 3,
  kPortResultTimedOut = 4,
  kPortResultFailed = 5,
};

// Codes of Configure, TestPort and StopPort, and the error code of a slot.
enum ServicePortCode : int32_t {
  kPortTestOk = 0,
  kPortTestRunning = 1,
  kPortTestAlreadyListed = 3,
  kPortTestNoSlots = 4,
  kPortTestNoFreeSlot = 5,
  kPortTestClientFailed = 7,
  kPortTestNotListed = 8,
};

constexpr int32_t kPortSlotFree = 0x10000;  // above every port number
constexpr int32_t kServicePortTestPackets = 5;

using ServicePortCallbackFn = void (*)(int32_t result, int32_t port, void* context);

class ServicePortTest {
 public:
  ServicePortTest() = default;
  virtual ~ServicePortTest();
  ServicePortTest(const ServicePortTest&) = delete;
  ServicePortTest& operator=(const ServicePortTest&) = delete;

  // Server address in host order; time-out in milliseconds. 0, or 4 without memory.
  int32_t Configure(LobbyApi* lobby, uint32_t serverAddress, int32_t serverPort, int32_t timeout,
                    int32_t slotCount, ServicePortCallbackFn callback, void* context);
  int32_t TestPort(int32_t port);
  int32_t StopPort(int32_t port);
  int32_t GetResult(int32_t port) const;
  void Update();
  void Close();

  int32_t SlotCount() const { return slotCount_; }
  PortTestApi* Client() const { return client_; }
  // The error code of the port's slot; -1 when it has none.
  int32_t GetError(int32_t port) const;

 private:
  struct Slot {
    int32_t port = kPortSlotFree;
    int32_t result = kPortResultWaiting;
    int32_t error = 0;
  };

  static void OnClientState(PortTestApi* client, int32_t state, void* context);
  int32_t Find(int32_t port) const;
  bool Testing() const;
  int32_t Start(int32_t index);
  void DestroyClient();

  int32_t testing_ = -1;
  int32_t slotCount_ = 0;
  Slot* slots_ = nullptr;
  uint32_t serverAddress_ = 0;
  int32_t serverPort_ = 0;
  int32_t timeout_ = 0;
  LobbyApi* lobby_ = nullptr;
  ServicePortCallbackFn callback_ = nullptr;
  void* context_ = nullptr;
  PortTestApi* client_ = nullptr;
};
