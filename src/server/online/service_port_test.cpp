/*
 * Tests a list of ports one at a time through a single port-test client. TestPort puts a port in a
 * slot and starts it if nothing is running; otherwise the slot waits until Update finds the client
 * idle. The client reports through OnClientState, which uses testing_ to find the slot concerned.
 * Configure must come first, since without slots the other calls do nothing or fail. Once no slot
 * is running or waiting, Update destroys the client, and the results stay readable in their slots.
 */
#include "server/online/service_port_test.h"

#include <cstddef>
#include <new>

#include "online/sockets/netconn_idle.h"
#include "online/lobby/port_test_api.h"

ServicePortTest::~ServicePortTest() {
  Close();
  delete[] slots_;
}

int32_t ServicePortTest::Configure(LobbyApi* lobby, uint32_t serverAddress, int32_t serverPort,
                                   int32_t timeout, int32_t slotCount,
                                   ServicePortCallbackFn callback, void* context) {
  lobby_ = lobby;
  serverAddress_ = serverAddress;
  serverPort_ = serverPort;
  timeout_ = timeout;
  callback_ = callback;
  context_ = context;
  // The client goes before the slots do, because its reports write into them. The next TestPort
  // creates a new client with the new address and timeout.
  Close();
  delete[] slots_;
  slots_ = nullptr;
  slotCount_ = 0;
  testing_ = -1;
  if (slotCount <= 0) return kPortTestNoSlots;
  slots_ = new (std::nothrow) Slot[static_cast<std::size_t>(slotCount)];
  if (slots_ == nullptr) return kPortTestNoSlots;
  slotCount_ = slotCount;
  return kPortTestOk;
}

// Free slots hold kPortSlotFree as their port, so Find(kPortSlotFree) returns the first free slot.
// Callers must keep that value out of ordinary lookups, hence their range checks.
int32_t ServicePortTest::Find(int32_t port) const {
  for (int32_t i = 0; i < slotCount_; ++i) {
    if (slots_[i].port == port) return i;
  }
  return -1;
}

bool ServicePortTest::Testing() const {
  for (int32_t i = 0; i < slotCount_; ++i) {
    if (slots_[i].port == kPortSlotFree) continue;
    // A partial result still counts as running, so no other port starts until it changes or its
    // slot is freed.
    if (slots_[i].result == kPortResultTesting || slots_[i].result == kPortResultPartial) return true;
  }
  return false;
}

int32_t ServicePortTest::TestPort(int32_t port) {
  if (slotCount_ == 0) return kPortTestNoSlots;
  // A port number outside 0..65535 would match a free slot or name no port at all.
  if (port < 0 || port >= kPortSlotFree) return kPortTestNoFreeSlot;
  if (Find(port) >= 0) return kPortTestAlreadyListed;
  const int32_t index = Find(kPortSlotFree);
  if (index < 0) return kPortTestNoFreeSlot;
  // The client is created on first use and before the slot is filled, so a failure here leaves the
  // list unchanged.
  if (client_ == nullptr) {
    client_ = PortTestApiCreate(serverAddress_, serverPort_, timeout_);
    if (client_ == nullptr) return kPortTestClientFailed;
    PortTestApiSetLobby(client_, lobby_);
  }
  NetConnIdle();
  const bool busy = Testing();
  Slot& slot = slots_[index];
  slot.port = port;
  slot.result = kPortResultWaiting;
  slot.error = 0;
  // Success here means only that the port is queued; Update starts it later.
  if (busy) return kPortTestOk;
  return Start(index);
}

int32_t ServicePortTest::StopPort(int32_t port) {
  if (slotCount_ == 0) return kPortTestNoSlots;
  const int32_t index = (port < 0 || port >= kPortSlotFree) ? -1 : Find(port);
  if (index < 0) return kPortTestNotListed;
  // Only a slot marked testing is refused. A partial one can be freed, and clearing testing_ below
  // makes OnClientState drop the reports that still come for it.
  if (slots_[index].result == kPortResultTesting) return kPortTestRunning;
  slots_[index] = Slot{};
  if (testing_ == index) testing_ = -1;
  return kPortTestOk;
}

int32_t ServicePortTest::GetResult(int32_t port) const {
  const int32_t index = (port < 0 || port >= kPortSlotFree) ? -1 : Find(port);
  return index < 0 ? kPortResultFailed : slots_[index].result;
}

int32_t ServicePortTest::GetError(int32_t port) const {
  const int32_t index = (port < 0 || port >= kPortSlotFree) ? -1 : Find(port);
  return index < 0 ? -1 : slots_[index].error;
}

int32_t ServicePortTest::Start(int32_t index) {
  // Must be set before the call below, since the client may report during it and OnClientState
  // finds the slot through testing_.
  testing_ = index;
  Slot& slot = slots_[index];
  const int32_t started =
      PortTestApiTest(client_, slot.port, kServicePortTestPackets, &ServicePortTest::OnClientState, this);
  switch (started) {
    case 0:
      // The client's first report may already have moved the slot on.
      if (slot.result == kPortResultWaiting) slot.result = kPortResultTesting;
      slot.error = 0;
      break;
    // The slot goes back to waiting with error 0, so the caller sees no failure and a later Update
    // tries again.
    case -3:
      slot.result = kPortResultWaiting;
      break;
    case -2:
      slot.result = kPortResultFailed;
      slot.error = 3;
      break;
    case -1:
      slot.result = kPortResultFailed;
      slot.error = 6;
      break;
    default:
      slot.result = kPortResultFailed;
      slot.error = 9;
      break;
  }
  return slot.error;
}

void ServicePortTest::OnClientState(PortTestApi*, int32_t state, void* context) {
  auto* self = static_cast<ServicePortTest*>(context);
  const int32_t index = self->testing_;
  // Drops a report that belongs to no slot, for instance after StopPort freed the one under test.
  if (index < 0 || index >= self->slotCount_ || self->slots_[index].port == kPortSlotFree) return;
  Slot& slot = self->slots_[index];
  int32_t result;
  switch (state) {
    case kPortTestIdle: return;
    case kPortTestStarting:
    case kPortTestRequestSent:
    case kPortTestReceiving: result = kPortResultTesting; break;
    case kPortTestSucceeded: result = kPortResultSucceeded; break;
    case kPortTestPartial: result = kPortResultPartial; break;
    case kPortTestTimedOut: result = kPortResultTimedOut; break;
    default: result = kPortResultFailed; break;
  }
  slot.result = result;
  // Relies on the order of the state values: the starting, sent and receiving states must lie
  // below kPortTestSucceeded, or the callback would run for mere progress.
  if (state >= kPortTestSucceeded && self->callback_ != nullptr) {
    self->callback_(result, slot.port, self->context_);
  }
}

// Starts at most one port per call, the first waiting one in slot order, which need not be the one
// queued first because freed slots are reused.
void ServicePortTest::Update() {
  if (slotCount_ == 0 || Testing()) return;
  for (int32_t i = 0; i < slotCount_; ++i) {
    if (slots_[i].port == kPortSlotFree || slots_[i].result != kPortResultWaiting) continue;
    // Without a client (closed meanwhile) the start fails like any other.
    Start(i);
    // A start refused here has no caller to return its error to, unlike in TestPort, so the
    // callback reports it.
    if (slots_[i].result == kPortResultFailed && callback_ != nullptr) {
      callback_(kPortResultFailed, slots_[i].port, context_);
    }
    return;
  }
  // Reached only when no slot is running or waiting.
  DestroyClient();
}

void ServicePortTest::Close() { DestroyClient(); }

// Does nothing without a client, so Close may be called repeatedly. The slots are left as they
// are; only testing_ is cleared, as no test can be running any more.
void ServicePortTest::DestroyClient() {
  if (client_ == nullptr) return;
  PortTestApiReset(client_);
  PortTestApiDestroy(client_);
  client_ = nullptr;
  testing_ = -1;
}
