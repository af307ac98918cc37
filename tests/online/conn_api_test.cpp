// ConnApi over fake communication modules (through the net game utility's constructor table)
// and fake demangler, voice, tunnel and UPnP tables: every time-out on the injected clock.

#include "online/links/conn_api.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "online/links/comm_module.h"
#include "online/core/four_cc.h"
#include "online/links/net_game_util.h"
#include "online/sockets/netconn_idle.h"
#include "online/core/sdk_core.h"
#include "online/sockets/socket_layer.h"
#include "fake_comm_module.h"
#include "support/online_test_support.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

namespace conn_api_test {
namespace {

using online_test::ManualClock;

// The game port given to ConnApiCreate. The expected UPnP, demangler and address texts spell it
// out as 3658, so a change here has to be made in those strings too.
constexpr uint16_t kPort = 3658;
// Closes the demangler's session text as eight lower-case hex digits; the expected texts carry it
// as "1234abcd".
constexpr uint32_t kSession = 0x1234abcd;

// A selector from a table's text.
uint32_t Code(const char* text) {
  // The first letter lands in the top byte, so "type" gives 0x74797065, and the result has to
  // equal what FourCC makes of the same letters. The step through uint8_t keeps a char above 0x7F
  // from sign-extending over the other bytes. The text needs at least four characters, since no
  // length is checked.
  return (static_cast<uint32_t>(static_cast<uint8_t>(text[0])) << 24) |
         (static_cast<uint32_t>(static_cast<uint8_t>(text[1])) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(text[2])) << 8) |
         static_cast<uint32_t>(static_cast<uint8_t>(text[3]));
}

using namespace fake_comm;

// Destroyed fakes stay in gModules until TearDown deletes them, so the vector's size says nothing
// about open links; the destroyed flag does. That also lets a test read a module's fields after
// ConnApi has let it go.
int LiveModules() {
  int n = 0;
  for (FakeModule* f : gModules) n += f->destroyed ? 0 : 1;
  return n;
}

// ---- fake auxiliary modules; every call goes into one log

std::vector<std::string> gLog;
char gTag;  // the address every fake reference points at

// One slot serves both lookups and reports. A connect or a report makes it busy, and
// MangleComplete makes it idle again. The outcome in result is set by the test and stays until the
// test changes it, so a lookup started while an old 1 or -1 is still there ends at its first
// MangleComplete.
struct FakeMangler {
  bool idle = true;
  int32_t result = 0;  // what complete answers while a lookup runs
  uint32_t address = 0;
  int32_t port = 0;
  int lookups = 0;
  std::string session;
  // Stays -1 for a lookup that was started from a socket, which tells the two kinds of start
  // apart.
  int32_t ownPort = -1;
  SocketRecord* socket = nullptr;
  std::vector<int32_t> reports;
  int32_t time = -1;
  bool reportRunning = false;
  std::vector<int32_t> connectSocketResults;  // answered in turn; 0 once they are used up
  int releases = 0;                            // 'sock': the lookup let the caller's socket go
  // How many modules were open when the socket was let go. If the link closed its module first,
  // the count would be one lower, so this number proves the order. It is -1 while no release has
  // happened.
  int liveModulesAtRelease = -1;
} gMangler;

void* MangleCreate(const char* host, int32_t port, const char* game, const char* extra) {
  gLog.push_back(std::string("mangle create ") + host + " " + std::to_string(port) + " " + game +
                 " [" + extra + "]");
  return &gTag;
}
void MangleDestroy(void*) { gLog.push_back("mangle destroy"); }
// Clears the socket so that a lookup from a port never shows the socket of an earlier lookup.
int32_t MangleConnect(void*, int32_t port, const char* session) {
  ++gMangler.lookups;
  gMangler.idle = false;
  gMangler.ownPort = port;
  gMangler.socket = nullptr;
  gMangler.session = session;
  return 0;
}
// Takes one scripted result per call. A negative one returns before the lookup is counted, so
// lookups holds started lookups, not attempts.
int32_t MangleConnectSocket(void*, SocketRecord* socket, const char* session) {
  if (!gMangler.connectSocketResults.empty()) {
    const int32_t result = gMangler.connectSocketResults.front();
    gMangler.connectSocketResults.erase(gMangler.connectSocketResults.begin());
    if (result < 0) return result;  // nothing starts: the demangler stays idle
  }
  // MangleConnect sets the socket to null, so the real one has to be stored after this call. The
  // -1 marks that no port was given.
  MangleConnect(nullptr, -1, session);
  gMangler.socket = socket;
  return 0;
}
void MangleUpdate(void*) {}
int32_t MangleComplete(void*, uint32_t* address, int32_t* port) {
  // A report is finished first and answers 1 whatever result holds. It leaves the caller's address
  // and port alone, so the values of the lookup before it are not handed out a second time.
  if (gMangler.reportRunning) {
    gMangler.reportRunning = false;
    gMangler.idle = true;
    return 1;
  }
  // A result of 0 means the lookup is still running. Any other value, a failure included, frees
  // the slot and is passed on.
  if (gMangler.idle || gMangler.result == 0) return 0;
  gMangler.idle = true;
  *address = gMangler.address;
  *port = gMangler.port;
  return gMangler.result;
}
// Takes the same slot as a lookup: the demangler is busy from here to the next MangleComplete,
// which is why a waiting member's lookup cannot start in between.
int32_t MangleReport(void*, int32_t outcome, int32_t latency) {
  gMangler.reports.push_back(outcome);
  EXPECT_EQ(latency, -1);
  gMangler.reportRunning = true;
  gMangler.idle = false;
  return 0;
}
int32_t MangleControl(void*, uint32_t selector, int32_t value) {
  if (selector == FourCC("time")) gMangler.time = value;
  // Counts the live modules at the moment of release, before the caller can go on to close the
  // link that owns the socket.
  if (selector == FourCC("sock")) {
    ++gMangler.releases;
    gMangler.liveModulesAtRelease = LiveModules();
    gMangler.socket = nullptr;
  }
  return 0;
}
int32_t MangleStatus(void*, uint32_t selector) {
  return selector == FourCC("idle") ? (gMangler.idle ? 1 : 0) : -1;
}

// A connection id is an index into flags, and entries are not taken out on disconnect, so ids stay
// valid for the whole test. A test plays the remote side by writing flags[id] and running an
// update pass.
struct FakeVoice {
  bool exists = false;  // answers the reference
  std::vector<std::string> connects;
  std::vector<uint32_t> flags;  // per connection id
  std::vector<int32_t> disconnects;
  std::string localName;
  int32_t time = -1;
  int32_t connectResult = 0;  // -1: refuse
} gVoice;

void* VoiceReference() { return gVoice.exists ? &gTag : nullptr; }
void* VoiceCreate(int32_t max) {
  gLog.push_back("voice create " + std::to_string(max));
  return &gTag;
}
void VoiceDestroy(void*) { gLog.push_back("voice destroy"); }
// The name, address and both ports are logged as one text, and the id is the position of the new
// flags entry: 0 for the first connection, 1 for the second.
int32_t VoiceConnect(void*, const char* name, uint32_t address, int32_t local, int32_t remote) {
  if (gVoice.connectResult < 0) return -1;
  gVoice.connects.push_back(std::string(name) + " " + std::to_string(address) + " " +
                            std::to_string(local) + " " + std::to_string(remote));
  gVoice.flags.push_back(0);
  return static_cast<int32_t>(gVoice.flags.size() - 1);
}
void VoiceDisconnect(void*, int32_t id) { gVoice.disconnects.push_back(id); }
uint32_t VoiceFlags(void*, int32_t id) {
  // An id outside the table, such as the -1 of a client without a voice link, reads as no flags at
  // all.
  return id >= 0 && id < static_cast<int32_t>(gVoice.flags.size()) ? gVoice.flags[id] : 0;
}
// Logs the value without the selector. The answer 7 has no meaning of its own; it differs from the
// tunnel's 5 and from ConnApi's 0 and -1, so a test can see that it was passed through.
int32_t VoiceControl(void*, uint32_t selector, int32_t value, void*) {
  if (selector == FourCC("time")) gVoice.time = value;
  gLog.push_back("voice control " + std::to_string(value));
  return 7;
}
void VoiceLocalName(void*, const char* name) { gVoice.localName = name; }
// A non-null address for comparing and nothing more. There is no SocketRecord behind it, so it
// must not be read through.
SocketRecord* VoiceSocket(void*) { return reinterpret_cast<SocketRecord*>(&gVoice); }

struct FakeTunnel {
  std::vector<TunnelInfo> infos;
  std::vector<std::string> keys;
  std::vector<int32_t> freed;
  int updates = 0;
} gTunnel;

void* TunnelCreate(int32_t max, int32_t port) {
  gLog.push_back("tunnel create " + std::to_string(max) + " " + std::to_string(port));
  return &gTag;
}
void TunnelDestroy(void*) { gLog.push_back("tunnel destroy"); }
// Ids run 11, 12 and so on: the count after the push plus 10. They can be mistaken neither for the
// 0 of a client without a tunnel nor for a client's index.
int32_t TunnelAlloc(void*, const TunnelInfo* info, const char* key) {
  gTunnel.infos.push_back(*info);
  gTunnel.keys.push_back(key);
  return static_cast<int32_t>(gTunnel.infos.size()) + 10;
}
void TunnelFree(void*, int32_t id) { gTunnel.freed.push_back(id); }
void TunnelUpdate(void*) { ++gTunnel.updates; }
int32_t TunnelControl(void*, uint32_t selector, int32_t value) {
  gLog.push_back("tunnel control " + std::to_string(selector) + " " + std::to_string(value));
  return 5;
}

void* UpnpReference() { return &gTag; }
void UpnpRelease(void*) { gLog.push_back("upnp release"); }
// Some UPnP controls carry another selector as their value. "addp" is turned back into text so
// that the log reads "upnp macr addp"; other values are logged as numbers.
int32_t UpnpControl(void*, uint32_t selector, intptr_t value, intptr_t, const void*) {
  char code[5];
  FourCCToText(selector, code);
  std::string v = std::to_string(value);
  if (static_cast<uint32_t>(value) == FourCC("addp")) v = "addp";
  gLog.push_back(std::string("upnp ") + code + " " + v);
  return 0;
}
void UpnpUpdate(void*) {}

// The tables are filled by position, so each list has to keep the order of the members in its
// struct. Two functions of the same signature, if swapped, would still compile.
ConnApiModules AllFakes() {
  ConnApiModules m{};
  m.mangle = {MangleCreate, MangleDestroy, MangleConnect, MangleConnectSocket, MangleUpdate,
              MangleComplete, MangleReport, MangleControl, MangleStatus};
  m.voice = {VoiceReference, VoiceCreate, VoiceDestroy, VoiceConnect, VoiceDisconnect,
             VoiceFlags, VoiceControl, VoiceLocalName, VoiceSocket};
  m.tunnel = {TunnelCreate, TunnelDestroy, TunnelAlloc, TunnelFree, TunnelUpdate, TunnelControl};
  m.upnp = {UpnpReference, UpnpRelease, UpnpControl, UpnpUpdate};
  return m;
}

// The voice, tunnel and UPnP tables stay null, so there are no voice links and a test can compare
// the whole event list with game events alone.
ConnApiModules OnlyMangler() {
  ConnApiModules m{};
  m.mangle = AllFakes().mangle;
  return m;
}

// The record starts out zeroed and each copy stops one byte short of its field, so both names end
// in a null byte whatever their length. An empty address name makes ConnApi build one from the two
// addresses.
ConnApiClientInfo Info(const char* persona, uint32_t publicAddress, uint32_t privateAddress,
                       const char* addressName = "") {
  ConnApiClientInfo info{};
  info.publicAddress = publicAddress;
  info.privateAddress = privateAddress;
  std::strncpy(info.persona, persona, sizeof info.persona - 1);
  std::strncpy(info.addressName, addressName, sizeof info.addressName - 1);
  return info;
}

struct Event {
  int32_t index, type, from, to;
  bool operator==(const Event& o) const {
    return index == o.index && type == o.type && from == o.from && to == o.to;
  }
};
// Lets a failed comparison print events as {1,type,0->1} instead of raw bytes. It has to stay in
// the namespace of Event for googletest to find it.
std::ostream& operator<<(std::ostream& out, const Event& e) {
  return out << "{" << e.index << "," << e.type << "," << e.from << "->" << e.to << "}";
}

constexpr int32_t G = CONNAPI_CBTYPE_GAMEEVENT;
constexpr int32_t V = CONNAPI_CBTYPE_VOIPEVENT;
constexpr int32_t INIT = CONNAPI_STATUS_INIT, CONN = CONNAPI_STATUS_CONN,
                  MNGL = CONNAPI_STATUS_MNGL, ACTV = CONNAPI_STATUS_ACTV,
                  DISC = CONNAPI_STATUS_DISC;

// Runs ConnApi over the fake tables with a clock that moves only through Advance, so each time-out
// can be hit to the millisecond. The fakes keep their state in globals, which is why SetUp
// replaces them whole and TearDown empties gModules.
class ConnApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_.SetMilliseconds(1000000);
    ASSERT_EQ(SocketCreate(2), 0);
    NetConnIdleReset();
    // Has to be in place before a test updates a game, since the links get their communication
    // modules from this table.
    NetGameUtilSetConstructors(&kFakeConstructors);
    gLog.clear();
    gMangler = FakeMangler{};
    gVoice = FakeVoice{};
    gTunnel = FakeTunnel{};
  }
  void TearDown() override {
    // Comes first, because destroying ConnApi still closes links and calls into the fake tables;
    // only afterwards may the tables be reset and the modules deleted. A test that destroys api_
    // itself sets it to null so that this does not happen twice.
    if (api_ != nullptr) ConnApiDestroy(api_);
    ConnApiSetModules(nullptr);
    NetGameUtilSetConstructors(nullptr);
    for (FakeModule* f : gModules) delete f;
    gModules.clear();
    NetConnIdleReset();
    SocketDestroy(0);
  }

  static void OnEvent(ConnApiRef* api, const ConnApiCbInfo* e, void* user) {
    auto* self = static_cast<ConnApiTest*>(user);
    // The event is recorded before inside_ runs, so the log stays complete and in order even when
    // the test's hook removes clients or disconnects.
    self->events_.push_back({e->clientIndex, e->type, e->oldStatus, e->newStatus});
    if (self->inside_) self->inside_(api, *e);
  }

  // Created with the tables given, online as "host" of "game".
  void Make(const ConnApiModules& modules, int32_t max = 8,
            const std::function<void()>& beforeOnline = nullptr, const char* persona = "host") {
    // The tables are chosen before the instance is made, and ConnApiOnline below then starts the
    // modules from them.
    ConnApiSetModules(&modules);
    api_ = ConnApiCreate(kPort, max, OnEvent, this);
    ASSERT_NE(api_, nullptr);
    // The place for settings that must be known when the modules start, such as the tunnel's port,
    // the demangler's host or voice being off. After ConnApiOnline the modules have already been
    // created.
    if (beforeOnline) beforeOnline();
    uint8_t block[kConnApiBlockSize] = {1, 2, 3};
    ConnApiOnline(api_, "game", persona, block);
  }

  // A host (client 0) and `members` others on 10.0.0.2 and up.
  void HostGame(int members) {
    std::vector<ConnApiClientInfo> list = {Info("host", 0x0A000001, 0xC0A80001)};
    for (int i = 1; i <= members; ++i) {
      const std::string name = "m" + std::to_string(i);
      list.push_back(Info(name.c_str(), 0x0A000001 + i, 0xC0A80001 + i));
    }
    ConnApiHost(api_, list.data(), static_cast<int32_t>(list.size()), kSession);
  }

  // Asks for the list anew on each call and does not check the index. Removal moves the later
  // records down, so a reference kept across one would show another client.
  const ConnApiClient& Client(int i) { return ConnApiGetClientList(api_)->clients[i]; }
  int32_t Count() { return ConnApiGetClientList(api_)->count; }
  // Moves the clock and nothing else. Time-outs are noticed by the next ConnApiUpdate or idle
  // pass.
  void Advance(uint32_t milliseconds) {
    now_ += milliseconds;
    clock_.SetMilliseconds(1000000 + now_);
  }

  ManualClock clock_;
  uint64_t now_ = 0;
  ConnApiRef* api_ = nullptr;
  std::vector<Event> events_;
  // An optional hook that runs inside ConnApi's callback, used to call back into ConnApi in the
  // middle of a pass.
  std::function<void(ConnApiRef*, const ConnApiCbInfo&)> inside_;
};

// ---- tables

TEST_F(ConnApiTest, StatusSelectorsAnswerTheDefaults) {
  Make(ConnApiModules{});
  // The answer -1 covers three cases: a selector nobody knows ("xxxx"), one that can be set but
  // not read ("time", "dist", "auto"), and "self" while there is no game.
  const struct {
    const char* selector;
    int32_t expected;
  } cases[] = {{"type", 3}, {"lbuf", 1024}, {"dtim", 15000}, {"minp", 0}, {"mout", 0},
               {"mwid", 0}, {"mngl", 0},    {"peer", 0},     {"tunl", 0}, {"ingm", 0},
               {"self", -1}, {"host", 0},   {"sess", 0},     {"time", -1}, {"xxxx", -1},
               {"dist", -1}, {"auto", -1}};
  for (const auto& c : cases) {
    char buffer[64] = "untouched";
    EXPECT_EQ(ConnApiStatus(api_, Code(c.selector),
                            buffer, sizeof buffer),
              c.expected)
        << c.selector;
  }
  // Demangling was switched off: there is no demangler client.
  ConnApiRef* fresh = ConnApiCreate(kPort, 4, nullptr, nullptr);
  // This instance has not gone online and still answers the default 1. The one above had the same
  // empty tables and answers 0, so it is going online without a demangler that switches demangling
  // off.
  EXPECT_EQ(ConnApiStatus(fresh, FourCC("mngl"), nullptr, 0), 1);
  EXPECT_EQ(ConnApiStatus(fresh, FourCC("tunl"), nullptr, 0), 0);
  ConnApiDestroy(fresh);
}

TEST_F(ConnApiTest, CallbackAndUserDataCopyPointerSizedValues) {
  Make(ConnApiModules{});
  void* out = nullptr;
  // The selector copies the pointer itself into the buffer, so the call passes the address of a
  // pointer and its size.
  ASSERT_EQ(ConnApiStatus(api_, FourCC("cbup"), &out, sizeof out), 0);
  EXPECT_EQ(out, this);
  ConnApiCallbackFn fn = nullptr;
  ASSERT_EQ(ConnApiStatus(api_, FourCC("cbfp"), &fn, sizeof fn), 0);
  EXPECT_EQ(fn, &ConnApiTest::OnEvent);
  // Four bytes cannot hold a pointer on a 64-bit build; the call has to refuse instead of writing
  // part of one.
  uint32_t small = 0;
  EXPECT_EQ(ConnApiStatus(api_, FourCC("cbup"), &small, sizeof small), -1);

  int other = 0;
  // From here the user data is a plain int. OnEvent would cast it to the fixture, so the callback
  // is set to null right after, before anything can raise an event; TearDown then destroys the
  // instance without one.
  EXPECT_EQ(ConnApiControl(api_, FourCC("cbup"), 0, 0, &other), 0);
  EXPECT_EQ(ConnApiControl(api_, FourCC("cbfp"), 0, 0, nullptr), 0);
  ASSERT_EQ(ConnApiStatus(api_, FourCC("cbup"), &out, sizeof out), 0);
  EXPECT_EQ(out, &other);
  ASSERT_EQ(ConnApiStatus(api_, FourCC("cbfp"), &fn, sizeof fn), 0);
  EXPECT_EQ(fn, nullptr);
}

TEST_F(ConnApiTest, ControlsSetWhatStatusReads) {
  Make(AllFakes());
  // The rows run in order on one instance and build on each other. "tunl" with -1 leaves the 1 of
  // the row before it, and the last row turns voice off while "type" already holds 1, so the game
  // bit is what remains.
  const struct {
    const char* control;
    int32_t value;
    const char* status;
    int32_t expected;
  } cases[] = {
      {"lbuf", 4096, "lbuf", 4096}, {"minp", 16, "minp", 16}, {"mout", 20, "mout", 20},
      {"mwid", 240, "mwid", 240},   {"dtim", 1000, "dtim", 1000}, {"type", 1, "type", 1},
      {"mngl", 0, "mngl", 0},       {"peer", 1, "peer", 1},   {"tunl", 1, "tunl", 1},
      {"tunl", -1, "tunl", 1},      {"tunl", 0, "tunl", 0},   {"vset", 0, "type", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ConnApiControl(api_, Code(c.control),
                             c.value, 0, nullptr),
              0)
        << c.control;
    EXPECT_EQ(ConnApiStatus(api_, Code(c.status),
                            nullptr, 0),
              c.expected)
        << c.control << " " << c.value;
  }
  EXPECT_EQ(ConnApiControl(api_, FourCC("xxxx"), 1, 0, nullptr), -1);
  EXPECT_EQ(ConnApiControl(api_, FourCC("dsrv"), 0, 0, nullptr), -1);
}

TEST_F(ConnApiTest, ControlsReachTheModulesAndAnswerMinusOneWithoutThem) {
  Make(AllFakes(), 8);
  // The demangler's time-out grows with the game: 8 x 15000 stops at 60000.
  EXPECT_EQ(gMangler.time, 60000);
  // With room for 8 clients the demangler gets 8 x 1000 = 8000, which is below the cap of 60000
  // and so goes through uncut.
  EXPECT_EQ(ConnApiControl(api_, FourCC("dtim"), 1000, 0, nullptr), 0);
  EXPECT_EQ(gMangler.time, 8000);
  EXPECT_EQ(gVoice.time, 15000);
  // The link time-out is passed on to the voice module, which had been given the default of 15000
  // when it started.
  EXPECT_EQ(ConnApiControl(api_, FourCC("time"), 4000, 0, nullptr), 0);
  EXPECT_EQ(gVoice.time, 4000);
  EXPECT_EQ(ConnApiControl(api_, FourCC("voip"), FourCC("vvvv"), 3, nullptr), 7);
  // The tunnel is off here, so there is no tunnel to pass 'tctl' to.
  EXPECT_EQ(ConnApiControl(api_, FourCC("tctl"), FourCC("rate"), 9, nullptr), -1);
  // 'dist' names a client of the list.
  HostGame(2);
  int distance = 0;
  // ConnApi keeps the caller's pointer, not the number behind it, so the int has to live as long
  // as the client uses it.
  EXPECT_EQ(ConnApiControl(api_, FourCC("dist"), 1, 0, &distance), 0);
  EXPECT_EQ(Client(1).distance, &distance);
  // The list holds clients 0 to 2, so 3 is the first index past the end.
  for (int32_t bad : {-1, 3, 100}) {
    EXPECT_EQ(ConnApiControl(api_, FourCC("dist"), bad, 0, &distance), -1) << bad;
  }

  // Setting api_ to null after the destroy lets Make run a second time in one test and keeps
  // TearDown from destroying a dead instance.
  ConnApiDestroy(api_);
  api_ = nullptr;
  Make(ConnApiModules{});
  EXPECT_EQ(ConnApiControl(api_, FourCC("voip"), 1, 1, nullptr), -1);
  EXPECT_EQ(ConnApiControl(api_, FourCC("tctl"), 1, 1, nullptr), -1);
  // Unlike the two selectors above, 'time' also sets ConnApi's own limit for game links, so it
  // succeeds with no module there.
  EXPECT_EQ(ConnApiControl(api_, FourCC("time"), 1, 1, nullptr), 0);
}

TEST_F(ConnApiTest, OnlineStartsTheModulesAndDestroyTakesThemDownInOrder) {
  Make(AllFakes(), 8, [&] {
    ConnApiControl(api_, FourCC("tunl"), 1, 4000, const_cast<char*>("a key"));
    const char host[] = "mangler.example.test.with.a.name.longer.than.forty-seven.characters";
    ConnApiControl(api_, FourCC("dsrv"), 0, 0, const_cast<char*>(host));
  });
  // The host name is cut to 47 characters. Tunnel and voice are made for 7, the maximum of 8
  // without the local player, and the last line is the link time-out handed to the voice module.
  const std::vector<std::string> online = {
      "upnp port 3658", "upnp spam 1", "upnp macr addp",
      "mangle create mangler.example.test.with.a.name.longer.than.fo 3658 game []",
      "tunnel create 7 4000", "voice create 7", "voice control 15000"};
  EXPECT_EQ(gLog, online);
  gLog.clear();
  ConnApiDestroy(api_);
  api_ = nullptr;
  // The port mapping is taken back first and the UPnP reference let go last. Voice, tunnel and
  // demangler go down in the reverse of the order in which they came up.
  const std::vector<std::string> down = {"upnp dprt 3658", "voice destroy", "tunnel destroy",
                                         "mangle destroy", "upnp release"};
  EXPECT_EQ(gLog, down);
}

TEST_F(ConnApiTest, AVoiceModuleThatExistsIsUsedAndNotDestroyed) {
  // Makes VoiceReference answer a module that somebody else created. ConnApi then shares it, and
  // neither creates one of its own nor destroys the one it was given.
  gVoice.exists = true;
  Make(AllFakes());
  ConnApiDestroy(api_);
  api_ = nullptr;
  for (const std::string& line : gLog) {
    EXPECT_EQ(line.find("voice create"), std::string::npos);
    EXPECT_EQ(line.find("voice destroy"), std::string::npos);
  }
}

TEST_F(ConnApiTest, TheIdleCallbackRunsAPassWhileAutomaticUpdateIsOn) {
  Make(ConnApiModules{});
  HostGame(1);
  // With automatic update off the idle callback is still registered but runs no pass, so the
  // client stays in INIT.
  ConnApiControl(api_, FourCC("auto"), 0, 0, nullptr);
  NetConnIdle();
  EXPECT_EQ(Client(1).gameStatus, INIT);
  ConnApiControl(api_, FourCC("auto"), 1, 0, nullptr);
  Advance(10);
  NetConnIdle();
  // Adding the same function and pointer again answers -1 while the pair is registered, which
  // shows that creation had added it.
  EXPECT_EQ(Client(1).gameStatus, CONN);
  // Registered at creation, removed by Destroy.
  EXPECT_EQ(NetConnIdleAdd(ConnApiIdle, api_), -1);
  // Keeps the old address purely as half of the lookup key. The pair can be added again, so
  // Destroy had removed it, and it is deleted at once because an idle pass would call ConnApiIdle
  // with a dead pointer.
  void* gone = api_;
  ConnApiDestroy(api_);
  api_ = nullptr;
  EXPECT_EQ(NetConnIdleAdd(ConnApiIdle, gone), 0);
  NetConnIdleDel(ConnApiIdle, gone);
}

// ---- the list

TEST_F(ConnApiTest, HostBuildsTheListOnceAndFindsItsOwnRecord) {
  Make(ConnApiModules{}, 4, nullptr, "Host Name");
  // Five records for a maximum of four: the last is dropped. The first is the local player
  // although "Host Name" was given to ConnApiOnline in other letter case.
  std::vector<ConnApiClientInfo> list = {Info("host name", 0x0A000001, 0xC0A80001),
                                         Info("given", 0x0A000002, 0, "named"),
                                         Info("third", 0x0A000003, 0xC0A80003),
                                         Info("fourth", 4, 4), Info("beyond the cap", 5, 5)};
  list[0].block[0] = 0x5A;
  list[1].clientId = 77;
  ConnApiHost(api_, list.data(), 5, kSession);
  ASSERT_EQ(Count(), 4);
  // Names compare as the lobby compares them (case and blanks aside).
  EXPECT_EQ(ConnApiStatus(api_, FourCC("self"), nullptr, 0), 0);
  EXPECT_EQ(ConnApiStatus(api_, FourCC("ingm"), nullptr, 0), 1);
  char host[8] = {};
  EXPECT_EQ(ConnApiStatus(api_, FourCC("host"), host, sizeof host), 1);
  EXPECT_STREQ(host, "host na");  // cut to the caller's buffer
  // Ids of 0 are filled in from a running counter, and an id the caller set costs no number: the
  // host gets 1, "given" keeps 77 and the third gets 2.
  EXPECT_EQ(Client(0).info.clientId, 1);
  EXPECT_EQ(Client(1).info.clientId, 77);
  EXPECT_EQ(Client(2).info.clientId, 2);
  // A missing address name is built as the public and then the private address, each as $ and
  // eight hex digits; a name that was given is kept.
  EXPECT_STREQ(Client(0).info.addressName, "$0a000001$c0a80001");
  EXPECT_STREQ(Client(1).info.addressName, "named");
  EXPECT_STREQ(Client(2).info.addressName, "$0a000003$c0a80003");
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(Client(i).gameStatus, INIT);
    EXPECT_EQ(Client(i).voiceStatus, INIT);
    EXPECT_EQ(Client(i).voiceId, -1);
    EXPECT_EQ(Client(i).tunnelId, 0);
    EXPECT_EQ(Client(i).localGamePort, kPort);
    EXPECT_EQ(Client(i).remoteGamePort, kPort);
    EXPECT_EQ(Client(i).localVoicePort, 6000);
    EXPECT_EQ(Client(i).remoteVoicePort, 6000);
    // The host keeps the game bit for every member.
    EXPECT_EQ(Client(i).linkTypes, 3);
  }

  // A second Host, or a Connect, in a game does nothing.
  std::vector<ConnApiClientInfo> other = {Info("x", 9, 9), Info("y", 8, 8)};
  // The list is left as it stands while a game runs; ConnApiDisconnect has to come first.
  ConnApiHost(api_, other.data(), 2, 1);
  ConnApiConnect(api_, other.data(), 2, 1);
  EXPECT_EQ(Count(), 4);
  EXPECT_STREQ(Client(1).info.persona, "given");

  // Added clients: up to the maximum.
  ConnApiDisconnect(api_);
  EXPECT_EQ(ConnApiStatus(api_, FourCC("ingm"), nullptr, 0), 0);
  ConnApiAddClient(api_, &other[0]);
  EXPECT_EQ(Count(), 0);  // not in a game
  ConnApiHost(api_, list.data(), 3, kSession);
  ConnApiAddClient(api_, &other[0]);
  ConnApiAddClient(api_, &other[1]);
  ASSERT_EQ(Count(), 4);
  EXPECT_STREQ(Client(3).info.persona, "x");
  // The counter outlives a game. The first game used 1, 2 and 3, the second gave 4 to the host and
  // 5 to the third record, and the calls that did nothing used none, so "x" gets 6.
  EXPECT_EQ(Client(3).info.clientId, 6);  // numbering goes on
}

TEST_F(ConnApiTest, LongNamesAreCutWithinTheirFields) {
  Make(ConnApiModules{});
  ConnApiClientInfo info{};
  // Fills the fields to the last byte with no terminator, so a copy that trusted the text to end
  // would read past them. What is kept is 31 characters and the null byte.
  std::memset(info.persona, 'p', sizeof info.persona);
  std::memset(info.addressName, 'a', sizeof info.addressName);
  ConnApiHost(api_, &info, 1, kSession);
  EXPECT_EQ(std::strlen(Client(0).info.persona), 31u);
  EXPECT_EQ(std::strlen(Client(0).info.addressName), 31u);
}

// ---- who links with whom, and how

TEST_F(ConnApiTest, TheHostListensToEveryMemberUnderTheLinkName) {
  Make(ConnApiModules{});
  HostGame(3);
  ConnApiUpdate(api_);
  ASSERT_EQ(LiveModules(), 3);
  for (int i = 1; i <= 3; ++i) {
    const std::string address = "10.0.0." + std::to_string(1 + i);
    FakeModule* m = ModuleTo(address);
    ASSERT_NE(m, nullptr) << address;
    EXPECT_TRUE(m->listening);
    char expected[128];
    // The text is the address, the local port, the remote port, then the listener's address name
    // before the connecting side's. Both ends have to build the same name pair for the link to
    // match.
    std::snprintf(expected, sizeof expected, "%s:3658:3658#$0a000001$c0a80001-$%08x$%08x",
                  address.c_str(), 0x0A000001 + i, 0xC0A80001 + i);
    EXPECT_EQ(m->text, expected);
    EXPECT_EQ(Client(i).gameStatus, CONN);
  }
  const std::vector<Event> expected = {{1, G, INIT, CONN}, {2, G, INIT, CONN}, {3, G, INIT, CONN}};
  EXPECT_EQ(events_, expected);
}

// An equal public address means both sit behind one router, so the private address is used. An
// override from 'gsrv' wins over both, and 0 stands for no override.
TEST_F(ConnApiTest, TheAddressIsChosenFromOverridePublicOrPrivate) {
  const struct {
    const char* name;
    uint32_t ownPublic, memberPublic, memberPrivate, override;
    const char* expected;
  } cases[] = {
      {"different publics", 0x0A000001, 0x0A000002, 0xC0A80002, 0, "10.0.0.2:"},
      {"one router", 0x0A000001, 0x0A000001, 0xC0A80002, 0, "192.168.0.2:"},
      {"game server", 0x0A000001, 0x0A000001, 0xC0A80002, 0x0B000001, "11.0.0.1:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Make(ConnApiModules{});
    ConnApiControl(api_, FourCC("gsrv"), static_cast<int32_t>(c.override), 0, nullptr);
    const ConnApiClientInfo list[] = {Info("host", c.ownPublic, 0xC0A80001),
                                      Info("m", c.memberPublic, c.memberPrivate)};
    ConnApiHost(api_, list, 2, kSession);
    ConnApiUpdate(api_);
    ASSERT_EQ(LiveModules(), 1);
    // Asks whether the text starts with the expected address. The newest module is taken because
    // those of the earlier cases are still in gModules, marked destroyed.
    EXPECT_EQ(gModules.back()->text.rfind(c.expected, 0), 0u) << gModules.back()->text;
    ConnApiDestroy(api_);
    api_ = nullptr;
  }
}

TEST_F(ConnApiTest, AJoinedMemberConnectsOnlyToClientZero) {
  Make(ConnApiModules{}, 8, nullptr, "me");
  const ConnApiClientInfo list[] = {Info("host", 0x0A000001, 1, "H"), Info("other", 0x0A000002, 2, "O"),
                                    Info("me", 0x0A000003, 3, "M"), Info("last", 0x0A000004, 4, "L")};
  ConnApiConnect(api_, list, 4, kSession);
  EXPECT_EQ(ConnApiStatus(api_, FourCC("self"), nullptr, 0), 2);
  EXPECT_EQ(ConnApiStatus(api_, FourCC("host"), nullptr, 0), 0);
  // The value is a set of bits, 1 for the game link and 2 for voice. A joined member keeps both
  // towards client 0 and voice alone towards the other members.
  EXPECT_EQ(Client(0).linkTypes, 3);
  EXPECT_EQ(Client(1).linkTypes, 2);
  EXPECT_EQ(Client(3).linkTypes, 2);
  ConnApiUpdate(api_);
  ASSERT_EQ(LiveModules(), 1);
  EXPECT_FALSE(gModules.back()->listening);
  EXPECT_EQ(gModules.back()->text, "10.0.0.1:3658:3658#H-M");
  EXPECT_EQ(Client(1).gameStatus, INIT);
  EXPECT_EQ(Client(3).gameStatus, INIT);
}

TEST_F(ConnApiTest, PeerToPeerTheGreaterAddressNameListens) {
  // There is no host to do the listening here, so each pair compares address names: "mid" listens
  // to "alpha" and connects to "zulu". Both ends compare the same two names and so always take
  // opposite roles.
  Make(ConnApiModules{}, 8, [&] { ConnApiControl(api_, FourCC("peer"), 1, 0, nullptr); }, "me");
  const ConnApiClientInfo list[] = {Info("a", 0x0A000001, 1, "alpha"), Info("me", 0x0A000002, 2, "mid"),
                                    Info("z", 0x0A000003, 3, "zulu")};
  ConnApiConnect(api_, list, 3, kSession);
  ConnApiUpdate(api_);
  ASSERT_EQ(LiveModules(), 2);
  FakeModule* toAlpha = ModuleTo("10.0.0.1");
  FakeModule* toZulu = ModuleTo("10.0.0.3");
  ASSERT_NE(toAlpha, nullptr);
  ASSERT_NE(toZulu, nullptr);
  EXPECT_TRUE(toAlpha->listening);
  EXPECT_EQ(toAlpha->text, "10.0.0.1:3658:3658#mid-alpha");
  EXPECT_FALSE(toZulu->listening);
  EXPECT_EQ(toZulu->text, "10.0.0.3:3658:3658#zulu-mid");
  EXPECT_EQ(Client(2).linkTypes, 3);
}

// ---- the game link's time-outs

TEST_F(ConnApiTest, NoPeerWithinTenSecondsGivesMnglOrDisc) {
  for (bool demangling : {true, false}) {
    SCOPED_TRACE(demangling ? "demangling" : "no demangling");
    events_.clear();
    Make(OnlyMangler(), 8, [&] {
      ConnApiControl(api_, FourCC("mngl"), demangling ? 1 : 0, 0, nullptr);
    });
    HostGame(1);
    ConnApiUpdate(api_);
    // Kept for the check after the time-out; the fake outlives its destruction until TearDown.
    FakeModule* m = gModules.back();
    // The limit is exclusive: after exactly 10000 ms the link still waits, and one millisecond
    // more ends it.
    Advance(10000);
    ConnApiUpdate(api_);
    EXPECT_EQ(Client(1).gameStatus, CONN);
    Advance(1);
    ConnApiUpdate(api_);
    // With demangling on, the first failure leads to a lookup; with it off the link is finished at
    // once.
    const int32_t end = demangling ? MNGL : DISC;
    EXPECT_EQ(Client(1).gameStatus, end);
    EXPECT_EQ(Client(1).flags & kConnApiClientNoResources, 0) << "no peer is no lack here";
    EXPECT_TRUE(m->destroyed);
    const std::vector<Event> expected = {{1, G, INIT, CONN}, {1, G, CONN, end}};
    EXPECT_EQ(events_, expected);
    ConnApiDestroy(api_);
    api_ = nullptr;
  }
}

// The second module made: none at all, or one whose listen finds no socket.
int gConstructs = 0;
bool gSecondListenFails = false;
// Takes the place of the fake's listen to play a module that was made but cannot get a socket.
int32_t NoSocketListen(CommModule*, const char*) { return kCommNoSocket; }
// Each call builds a normal fake and counts it. The second call, which the tests arrange to be
// client 2's, then either gets the failing listen or is withheld with a null answer.
CommModule* SecondCannotBeHad(int32_t packet, int32_t in, int32_t out) {
  CommModule* m = FakeConstruct(packet, in, out);
  if (++gConstructs != 2) return m;
  if (gSecondListenFails) {
    m->listen = NoSocketListen;
    return m;
  }
  // The fake is kept out of LiveModules by the flag, since ConnApi never sees it and so cannot
  // destroy it; TearDown frees it.
  static_cast<FakeModule*>(m)->destroyed = true;  // never handed out
  return nullptr;
}

// A link that cannot be set up on this side is DISC at once and marked, neither connecting
// for ten seconds nor demangled; the other members link as before, and a link that only
// found no peer is not marked.
TEST_F(ConnApiTest, ALinkThatCannotBeSetUpHereIsDiscAtOnceAndMarked) {
  const NetGameUtilConstructors constructors = {SecondCannotBeHad, NoModule, NoModule, NoModule};
  for (bool listenFails : {false, true}) {
    SCOPED_TRACE(listenFails ? "no socket" : "no module");
    events_.clear();
    // Reset for each round, because the failure depends on the call being exactly the second.
    gConstructs = 0;
    gSecondListenFails = listenFails;
    NetGameUtilSetConstructors(&constructors);
    Make(OnlyMangler());
    HostGame(2);
    ConnApiUpdate(api_);
    // Client 2 goes straight from INIT to DISC without passing through CONN, and the flag tells
    // this apart from a peer that did not answer.
    EXPECT_EQ(Client(2).gameStatus, DISC);
    EXPECT_NE(Client(2).flags & kConnApiClientNoResources, 0);
    EXPECT_EQ(Client(2).utility, nullptr);
    if (listenFails) {
      EXPECT_TRUE(gModules.back()->destroyed);
    }
    ModuleTo("10.0.0.2")->state = kCommStatusOnline;
    ConnApiUpdate(api_);
    EXPECT_EQ(Client(1).gameStatus, ACTV);
    EXPECT_EQ(Client(1).flags & kConnApiClientNoResources, 0);
    const std::vector<Event> expected = {{1, G, INIT, CONN}, {2, G, INIT, DISC}, {1, G, CONN, ACTV}};
    EXPECT_EQ(events_, expected);
    // Goes well past the ten seconds to show that a link in DISC starts no lookup later. The event
    // list is compared before this jump, because 20 seconds of silence also exceed the 15000 ms
    // that client 1's active link may last.
    Advance(20000);
    ConnApiUpdate(api_);
    EXPECT_EQ(gMangler.lookups, 0);
    EXPECT_EQ(Client(2).gameStatus, DISC);
    ConnApiDestroy(api_);
    api_ = nullptr;
  }
}

TEST_F(ConnApiTest, AnActiveLinkThatHearsNothingForTheLinkTimeOutEnds) {
  // A 0 stands for sending no 'time' control at all, which leaves the default limit of 15000 ms.
  const struct {
    int32_t time;
  } cases[] = {{0}, {4000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.time);
    events_.clear();
    Make(ConnApiModules{});
    if (c.time != 0) ConnApiControl(api_, FourCC("time"), c.time, 0, nullptr);
    const int32_t limit = c.time != 0 ? c.time : 15000;
    HostGame(1);
    ConnApiUpdate(api_);
    // The fake has no peer, so the test sets the state by hand; the next pass sees it and makes
    // the link active.
    gModules.back()->state = kCommStatusOnline;
    ConnApiUpdate(api_);
    ASSERT_EQ(Client(1).gameStatus, ACTV);
    ASSERT_NE(Client(1).link, nullptr);
    // Silence of exactly the limit is still allowed, just as with the connect time-out; the extra
    // millisecond below ends the link.
    Advance(limit);
    ConnApiUpdate(api_);
    EXPECT_EQ(Client(1).gameStatus, ACTV);
    Advance(1);
    ConnApiUpdate(api_);
    EXPECT_EQ(Client(1).gameStatus, DISC);
    EXPECT_EQ(Client(1).link, nullptr);
    const std::vector<Event> expected = {{1, G, INIT, CONN}, {1, G, CONN, ACTV}, {1, G, ACTV, DISC}};
    EXPECT_EQ(events_, expected);
    // A link in DISC is not tried again.
    Advance(20000);
    ConnApiUpdate(api_);
    EXPECT_EQ(Client(1).gameStatus, DISC);
    ConnApiDestroy(api_);
    api_ = nullptr;
  }
}

TEST_F(ConnApiTest, AModuleThatGoesOfflineEndsTheLink) {
  Make(ConnApiModules{});
  HostGame(1);
  ConnApiUpdate(api_);
  FakeModule* m = gModules.back();
  m->state = kCommStatusOnline;
  ConnApiUpdate(api_);
  ASSERT_EQ(Client(1).gameStatus, ACTV);
  // Ends the link at the next pass with no movement of the clock, so it is not the silence limit
  // at work.
  m->state = kCommStatusOffline;
  ConnApiUpdate(api_);
  EXPECT_EQ(Client(1).gameStatus, DISC);
  EXPECT_TRUE(m->destroyed);  // the link owned it
}

TEST_F(ConnApiTest, GameLinksNotWantedAreClosed) {
  Make(ConnApiModules{});
  HostGame(2);
  ConnApiUpdate(api_);
  // Takes the game bit away while both links are connecting. The next pass closes them and does
  // not leave them to their time-out.
  ConnApiControl(api_, FourCC("type"), 2, 0, nullptr);
  ConnApiUpdate(api_);
  EXPECT_EQ(Client(1).gameStatus, DISC);
  EXPECT_EQ(LiveModules(), 0);
}

// ---- demangling

// Two members time out together; the demangler serves them one at a time.
TEST_F(ConnApiTest, DemanglingLooksUpOneClientAtATimeAndReportsTheOutcome) {
  Make(OnlyMangler());
  HostGame(2);
  ConnApiUpdate(api_);
  Advance(10001);
  ConnApiUpdate(api_);
  ASSERT_EQ(Client(1).gameStatus, MNGL);
  ASSERT_EQ(Client(2).gameStatus, MNGL);
  // The demangling step of that pass started the first lookup.
  EXPECT_EQ(gMangler.lookups, 1);
  // The local persona comes first here because the host has the lower index, then the member, the
  // kind of link and the session number in hex.
  EXPECT_EQ(gMangler.session, "host-m1-game-1234abcd");
  EXPECT_EQ(gMangler.ownPort, kPort);
  EXPECT_EQ(Client(1).gameDemangle, 1);
  EXPECT_EQ(Client(2).gameDemangle, 0);
  char session[128];
  EXPECT_EQ(ConnApiStatus(api_, FourCC("sess"), session, sizeof session), 0);
  EXPECT_STREQ(session, "host-m1-game-1234abcd");

  ConnApiUpdate(api_);  // still running
  EXPECT_EQ(gMangler.lookups, 1);
  // Lets the running lookup succeed with a new address and port.
  gMangler.result = 1;
  gMangler.address = 0x0C000001;
  gMangler.port = 4321;
  ConnApiUpdate(api_);
  // Back to INIT and not straight to CONN: the next pass opens the link anew, as for a fresh
  // client but with the learned address.
  EXPECT_EQ(Client(1).gameStatus, INIT);
  EXPECT_EQ(Client(1).info.publicAddress, 0x0C000001u);
  // Both addresses are replaced, so the learned one is used whichever of the two the address
  // choice picks.
  EXPECT_EQ(Client(1).info.privateAddress, 0x0C000001u);
  EXPECT_EQ(Client(1).remoteGamePort, 4321);
  EXPECT_EQ(gMangler.lookups, 1);  // the second waits

  ConnApiUpdate(api_);
  ASSERT_EQ(Client(1).gameStatus, CONN);
  FakeModule* learned = ModuleTo("12.0.0.1");
  ASSERT_NE(learned, nullptr);
  // The local port stays 3658 and the remote one is the 4321 from the lookup.
  EXPECT_EQ(learned->text.rfind("12.0.0.1:3658:4321#", 0), 0u);
  learned->state = kCommStatusOnline;
  ConnApiUpdate(api_);
  EXPECT_EQ(Client(1).gameStatus, ACTV);
  EXPECT_EQ(Client(1).gameDemangle, 0);
  // An outcome of 0 reports that the learned address worked; further down a 1 reports that it did
  // not.
  EXPECT_EQ(gMangler.reports, std::vector<int32_t>{0});

  // The report runs in the lookup's slot; once it is done the second lookup starts.
  gMangler.result = 0;
  // Two passes, because the report has to leave the slot before the lookup for client 2 can take
  // it.
  ConnApiUpdate(api_);
  ConnApiUpdate(api_);
  EXPECT_EQ(gMangler.lookups, 2);
  EXPECT_EQ(gMangler.session, "host-m2-game-1234abcd");
  gMangler.result = 1;
  gMangler.address = 0x0C000002;
  gMangler.port = 5000;
  ConnApiUpdate(api_);
  ConnApiUpdate(api_);
  ASSERT_EQ(Client(2).gameStatus, CONN);
  // The learned address fails too: DISC and a failure report.
  Advance(10001);
  ConnApiUpdate(api_);
  // A client gets one lookup. When the learned address times out as well it ends in DISC and does
  // not go back to MNGL.
  EXPECT_EQ(Client(2).gameStatus, DISC);
  EXPECT_EQ(gMangler.reports, (std::vector<int32_t>{0, 1}));
  const std::vector<Event> m2 = {{2, G, INIT, CONN}, {2, G, CONN, MNGL}, {2, G, MNGL, INIT},
                                 {2, G, INIT, CONN}, {2, G, CONN, DISC}};
  std::vector<Event> seen;
  for (const Event& e : events_) {
    if (e.index == 2) seen.push_back(e);
  }
  EXPECT_EQ(seen, m2);
}

TEST_F(ConnApiTest, AFailedLookupEndsInDisc) {
  Make(OnlyMangler());
  HostGame(1);
  ConnApiUpdate(api_);
  Advance(10001);
  ConnApiUpdate(api_);
  // The lookup itself fails, so no learned address was ever tried and there is no outcome to
  // report.
  gMangler.result = -1;
  ConnApiUpdate(api_);
  EXPECT_EQ(Client(1).gameStatus, DISC);
  EXPECT_EQ(Client(1).gameDemangle, 0);
  EXPECT_TRUE(gMangler.reports.empty());
}

TEST_F(ConnApiTest, ALookupWaitsWhileAnyLinkConnects) {
  Make(OnlyMangler());
  HostGame(2);
  ConnApiUpdate(api_);  // both CONN
  Advance(5000);
  // The name decides here, and the -1 is not looked at.
  ConnApiRemoveClient(api_, "m2", -1);
  const ConnApiClientInfo late = Info("late", 0x0A000009, 9);
  ConnApiAddClient(api_, &late);
  ConnApiUpdate(api_);  // late: INIT -> CONN at +5000
  // At +10001 m1 has reached its limit, while "late" has been connecting for only 5001 ms. Its
  // attempt holds back the lookup for m1.
  Advance(5001);
  ConnApiUpdate(api_);  // m1 to MNGL, late still CONN
  ASSERT_EQ(Client(1).gameStatus, MNGL);
  ASSERT_EQ(Client(2).gameStatus, CONN);
  EXPECT_EQ(gMangler.lookups, 0);
  // At +15001 "late" has had its 10001 ms as well. No link is connecting any more, and the lookup
  // goes to the lower index first.
  Advance(5000);
  ConnApiUpdate(api_);  // late to MNGL too; m1 looked up first
  EXPECT_EQ(gMangler.lookups, 1);
  EXPECT_EQ(gMangler.session, "host-m1-game-1234abcd");
}

TEST_F(ConnApiTest, PersonasWithControlBytesAreNotSentToTheDemangler) {
  Make(OnlyMangler());
  const ConnApiClientInfo list[] = {Info("host", 0x0A000001, 1), Info("bad\x01name", 0x0A000002, 2),
                                    Info("with blank", 0x0A000003, 3)};
  ConnApiHost(api_, list, 3, kSession);
  ConnApiUpdate(api_);
  Advance(10001);
  ConnApiUpdate(api_);
  // The member is given up and not left waiting, so it does not block the one after it, whose
  // lookup starts in the same pass.
  EXPECT_EQ(Client(1).gameStatus, DISC);
  // Blanks stay: both sides build the same text.
  EXPECT_EQ(gMangler.lookups, 1);
  EXPECT_EQ(gMangler.session, "host-with blank-game-1234abcd");
}

TEST_F(ConnApiTest, TheSessionTextPutsTheLowerIndexFirst) {
  Make(OnlyMangler(), 8, [&] { ConnApiControl(api_, FourCC("peer"), 1, 0, nullptr); }, "me");
  const ConnApiClientInfo list[] = {Info("first", 0x0A000001, 1, "a"), Info("me", 0x0A000002, 2, "b")};
  // The local player is client 1 here, so its persona comes second: the order follows the index
  // and not who is asking, which gives both ends the same text. The session 0xff is padded to
  // eight digits.
  ConnApiConnect(api_, list, 2, 0xff);
  ConnApiUpdate(api_);
  Advance(10001);
  ConnApiUpdate(api_);
  EXPECT_EQ(gMangler.session, "first-me-game-000000ff");
}

TEST_F(ConnApiTest, TheLookupLeavesFromTheGameSocketOnceOneIsKnown) {
  Make(OnlyMangler());
  HostGame(2);
  ConnApiUpdate(api_);
  // Lends its address as a socket to compare with; nothing reads it as a SocketRecord.
  int socketStandIn = 0;
  FakeModule* first = ModuleTo("10.0.0.2");
  first->socket = reinterpret_cast<SocketRecord*>(&socketStandIn);
  first->state = kCommStatusOnline;
  ConnApiUpdate(api_);
  ASSERT_EQ(Client(1).gameStatus, ACTV);
  // Long enough for client 2 to run out of its 10000 ms, yet short of the 15000 ms of silence that
  // would end client 1's link and take the socket with it.
  Advance(10001);
  ConnApiUpdate(api_);
  ASSERT_EQ(Client(2).gameStatus, MNGL);
  EXPECT_EQ(gMangler.socket, reinterpret_cast<SocketRecord*>(&socketStandIn));
}

// A member that left takes its socket with it: a later lookup leaves from a link that is up
// now, and a member that leaves while the lookup uses its socket has the demangler let go of
// the socket before the link closes it.
TEST_F(ConnApiTest, ALaterLookupLeavesFromALiveLinkNeverFromOneThatWent) {
  Make(OnlyMangler());
  HostGame(3);
  ConnApiUpdate(api_);
  int firstSocket = 0;
  int secondSocket = 0;
  FakeModule* first = ModuleTo("10.0.0.2");
  FakeModule* second = ModuleTo("10.0.0.3");
  first->socket = reinterpret_cast<SocketRecord*>(&firstSocket);
  second->socket = reinterpret_cast<SocketRecord*>(&secondSocket);
  first->state = kCommStatusOnline;
  second->state = kCommStatusOnline;
  ConnApiUpdate(api_);
  ASSERT_EQ(Client(1).gameStatus, ACTV);
  ASSERT_EQ(Client(2).gameStatus, ACTV);
  // m1's socket goes with it, so the lookup below has to pick m2's. The records move down: m2 is
  // now client 1 and m3 client 2.
  ConnApiRemoveClient(api_, "m1", -1);
  ASSERT_TRUE(first->destroyed);
  EXPECT_EQ(gMangler.releases, 0) << "no lookup ran";
  Advance(10001);
  ConnApiUpdate(api_);
  ASSERT_EQ(Client(2).gameStatus, MNGL);  // m3, now at index 2
  ASSERT_EQ(gMangler.lookups, 1);
  EXPECT_EQ(gMangler.session, "host-m3-game-1234abcd");
  EXPECT_EQ(gMangler.socket, reinterpret_cast<SocketRecord*>(&secondSocket));

  // m2 leaves while the lookup runs from its socket: the demangler lets go first.
  ConnApiRemoveClient(api_, "m2", -1);
  EXPECT_TRUE(second->destroyed);
  EXPECT_EQ(gMangler.releases, 1);
  // m1's and m3's modules were closed earlier, so the one counted is m2's own. A 0 here would mean
  // the socket was closed while the demangler still used it.
  EXPECT_EQ(gMangler.liveModulesAtRelease, 1) << "m2's module was still open";
  gMangler.result = 1;
  gMangler.address = 0x0C000004;
  gMangler.port = 4444;
  ConnApiUpdate(api_);
  // The lookup was for m3, which moved from index 2 to 1 while it ran; the answer still reaches
  // the right record.
  EXPECT_EQ(Client(1).gameStatus, INIT);
  EXPECT_EQ(Client(1).remoteGamePort, 4444);

  // The next lookup, with no link up, leaves from the game port.
  ConnApiUpdate(api_);
  Advance(10001);
  ConnApiUpdate(api_);
  ASSERT_EQ(Client(1).gameStatus, DISC) << "the learned address failed too";
  EXPECT_EQ(gMangler.releases, 1);
  const ConnApiClientInfo late = Info("late", 0x0A000009, 9);
  ConnApiAddClient(api_, &late);
  // Starts the ten seconds for "late". Client 1 is already in DISC and has no further attempt.
  ConnApiUpdate(api_);
  gMangler.result = 0;
  ConnApiUpdate(api_);  // the failure report completes
  Advance(10001);
  ConnApiUpdate(api_);
  ASSERT_EQ(Client(2).gameStatus, MNGL);
  EXPECT_EQ(gMangler.lookups, 2);
  EXPECT_EQ(gMangler.session, "host-late-game-1234abcd");
  // No link is up any more, so the lookup falls back to the port and must not hold on to a socket
  // from before.
  EXPECT_EQ(gMangler.socket, nullptr);
  EXPECT_EQ(gMangler.ownPort, kPort);
}

// Two links on one socket: the one that stays keeps it open, so the lookup keeps it too.
TEST_F(ConnApiTest, ALookupKeepsASocketThatAnotherLiveLinkShares) {
  Make(OnlyMangler());
  HostGame(3);
  ConnApiUpdate(api_);
  int shared = 0;
  // Gives m1 and m2 the same socket, while m3 gets none and times out into the lookup.
  for (const char* address : {"10.0.0.2", "10.0.0.3"}) {
    FakeModule* module = ModuleTo(address);
    module->socket = reinterpret_cast<SocketRecord*>(&shared);
    module->state = kCommStatusOnline;
  }
  ConnApiUpdate(api_);
  Advance(10001);
  ConnApiUpdate(api_);
  ASSERT_EQ(Client(3).gameStatus, MNGL);
  ASSERT_EQ(gMangler.socket, reinterpret_cast<SocketRecord*>(&shared));
  ConnApiRemoveClient(api_, "m1", -1);
  EXPECT_EQ(gMangler.releases, 0);
  EXPECT_EQ(gMangler.socket, reinterpret_cast<SocketRecord*>(&shared));
  // Removing m1 left the socket in use by m2. Now its last user goes too, and the one module
  // counted at the release is m2's, still open at that moment.
  ConnApiDisconnect(api_);
  EXPECT_EQ(gMangler.releases, 1) << "every link goes with the game";
  EXPECT_EQ(gMangler.liveModulesAtRelease, 1);
}

// A lookup that cannot start (the socket was refused) ends that member's attempt; the next
// member in MNGL is looked up instead of waiting behind it for ever.
TEST_F(ConnApiTest, ALookupThatCannotStartEndsThatAttemptAndTheNextMemberIsLookedUp) {
  Make(OnlyMangler());
  HostGame(3);
  ConnApiUpdate(api_);
  int socket = 0;
  FakeModule* first = ModuleTo("10.0.0.2");
  first->socket = reinterpret_cast<SocketRecord*>(&socket);
  first->state = kCommStatusOnline;
  ConnApiUpdate(api_);
  ASSERT_EQ(Client(1).gameStatus, ACTV);
  // Refuses the first lookup from a socket and lets the following ones start.
  gMangler.connectSocketResults = {-1};
  Advance(10001);
  ConnApiUpdate(api_);
  EXPECT_EQ(Client(2).gameStatus, DISC);
  EXPECT_EQ(Client(2).gameDemangle, 0);
  // The same pass goes on from m2 to m3. The refused start is not counted by the fake, so one
  // lookup is on record.
  EXPECT_EQ(Client(3).gameStatus, MNGL);
  EXPECT_EQ(Client(3).gameDemangle, 1);
  EXPECT_EQ(gMangler.lookups, 1);
  EXPECT_EQ(gMangler.session, "host-m3-game-1234abcd");
  std::vector<Event> m2;
  for (const Event& e : events_) {
    if (e.index == 2) m2.push_back(e);
  }
  EXPECT_EQ(m2, (std::vector<Event>{{2, G, INIT, CONN}, {2, G, CONN, MNGL}, {2, G, MNGL, DISC}}));
}

// ---- voice and tunnel

TEST_F(ConnApiTest, VoiceLinksFollowTheVoiceModulesFlags) {
  Make(AllFakes());
  HostGame(2);
  EXPECT_EQ(gVoice.localName, "$0a000001$c0a80001");
  // Without demangling, a failed voice link goes straight to DISC; with it, the link would go to
  // MNGL.
  ConnApiControl(api_, FourCC("mngl"), 0, 0, nullptr);
  ConnApiControl(api_, FourCC("type"), 2, 0, nullptr);
  ConnApiUpdate(api_);
  ASSERT_EQ(gVoice.connects.size(), 2u);
  // 167772162 is 0x0A000002, the member's public address 10.0.0.2. Both voice ports are the
  // default 6000.
  EXPECT_EQ(gVoice.connects[0], "$0a000002$c0a80002 167772162 6000 6000");
  EXPECT_EQ(Client(1).voiceStatus, CONN);
  // Connection 0 belongs to client 1 and connection 1 to client 2, in the order in which they were
  // connected.
  gVoice.flags[0] = kConnApiVoiceConnected;
  gVoice.flags[1] = kConnApiVoiceFailed;
  ConnApiUpdate(api_);
  EXPECT_EQ(Client(1).voiceStatus, ACTV);
  EXPECT_EQ(Client(2).voiceStatus, DISC);
  gVoice.flags[0] = kConnApiVoiceFailed;
  ConnApiUpdate(api_);
  EXPECT_EQ(Client(1).voiceStatus, DISC);
  const std::vector<Event> expected = {{1, V, INIT, CONN}, {2, V, INIT, CONN}, {1, V, CONN, ACTV},
                                       {2, V, CONN, DISC}, {1, V, ACTV, DISC}};
  EXPECT_EQ(events_, expected);
  // Client 2's connection failed one pass before client 1's, so id 1 is given back before id 0.
  EXPECT_EQ(gVoice.disconnects, (std::vector<int32_t>{1, 0}));
}

TEST_F(ConnApiTest, AFailedVoiceLinkIsDemangledFromPort6000) {
  Make(AllFakes());
  HostGame(1);
  ConnApiControl(api_, FourCC("type"), 2, 0, nullptr);
  ConnApiUpdate(api_);
  gVoice.flags[0] = kConnApiVoiceFailed;
  ConnApiUpdate(api_);
  EXPECT_EQ(Client(1).voiceStatus, MNGL);
  // The third part names the kind of link: "voip" here where game links have "game", so the two
  // lookups for one pair of players stay distinct.
  EXPECT_EQ(gMangler.session, "host-m1-voip-1234abcd");
  EXPECT_EQ(gMangler.ownPort, 6000);
}

TEST_F(ConnApiTest, VoiceOffMeansNoVoiceModuleAndNoVoiceLinks) {
  // Voice has to be switched off before going online, or the module would already have been
  // created.
  Make(AllFakes(), 8, [&] { ConnApiControl(api_, FourCC("vset"), 0, 0, nullptr); });
  for (const std::string& line : gLog) EXPECT_EQ(line.find("voice"), std::string::npos) << line;
  HostGame(1);
  ConnApiUpdate(api_);
  EXPECT_TRUE(gVoice.connects.empty());
  EXPECT_EQ(Client(1).voiceStatus, INIT);
}

TEST_F(ConnApiTest, EachClientGetsATunnelWithTheEmptyKey) {
  Make(AllFakes(), 8, [&] {
    ConnApiControl(api_, FourCC("tunl"), 1, 0, const_cast<char*>("the key text"));
  });
  // With a tunnel module running, its own answer 5 comes back; where the tunnel is off the same
  // control answers -1.
  EXPECT_EQ(ConnApiControl(api_, FourCC("tctl"), FourCC("rate"), 9, nullptr), 5);
  HostGame(2);
  ConnApiUpdate(api_);
  ASSERT_EQ(gTunnel.infos.size(), 2u);  // one per client, for both its links
  const TunnelInfo& info = gTunnel.infos[0];
  EXPECT_EQ(info.remoteAddress, 0x0A000002u);
  EXPECT_EQ(info.remotePort, 0);
  // Slot 0 carries the game port and slot 1 the voice port; the third stays 0. The encrypt flag is
  // set for the game port and not for voice.
  EXPECT_EQ(info.ports[0], kPort);
  EXPECT_EQ(info.ports[1], 6000);
  EXPECT_EQ(info.ports[2], 0);
  EXPECT_EQ(info.portFlags[0], kProtoTunnelEncrypt);
  EXPECT_EQ(info.portFlags[1], 0);
  EXPECT_EQ(gTunnel.keys, (std::vector<std::string>{"", ""}));
  EXPECT_EQ(Client(1).tunnelId, 11);
  EXPECT_EQ(gTunnel.updates, 1);
  // Removing the client gives its tunnel back under the id that was handed out for it.
  ConnApiRemoveClient(api_, nullptr, 1);
  EXPECT_EQ(gTunnel.freed, std::vector<int32_t>{11});
}

// ---- LAN addresses

// An advertisement of the game from `address`, as another host's LAN advertiser sends it.
void Advertise(const char* address, const std::string& name) {
  // The zero fill ends every text in the packet. The name starts at byte 40 and the endpoints at
  // 264, so a name has to stay below 224 bytes to keep clear of them.
  std::vector<uint8_t> packet(384, 0);
  std::memcpy(packet.data(), "gTB", 3);
  packet[3] = 30;
  packet[7] = 1;
  // The same text that Make passes to ConnApiOnline.
  std::memcpy(&packet[8], "game", 4);
  std::memcpy(&packet[40], name.data(), name.size());
  const std::string endpoints = "TCP:~1:1024\tUDP:~1:1024";
  std::memcpy(&packet[264], endpoints.data(), endpoints.size());
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  // A failed assertion in this helper leaves the helper and not the test that called it.
  ASSERT_GE(fd, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  inet_pton(AF_INET, address, &local.sin_addr);
  // The packet itself does not carry the sender's address; binding to one makes the datagram
  // arrive from it, and that source is what ends up as the private address.
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
  const sockaddr_in to = online_test::Loopback(9999);
  ASSERT_EQ(sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                   sizeof to),
            384);
  close(fd);
}

TEST_F(ConnApiTest, AdvertisedAddressesFillOnlyUnknownPrivateAddresses) {
  Make(ConnApiModules{});
  // Each advertisement is sent once, so it comes after Make, when there is something to receive
  // it.
  Advertise("127.0.0.5", "m1");
  Advertise("127.0.0.6", "M 2");  // names compare as the lobby compares them
  const ConnApiClientInfo list[] = {Info("host", 0x0A000001, 0xC0A80001), Info("m1", 0x0A000002, 0),
                                    Info("m2", 0x0A000003, 0xC0A80003), Info("m3", 0x0A000004, 0)};
  // The advertiser takes the packets on its receive path; the list is built until it has.
  ASSERT_TRUE(online_test::WaitUntil([&] {
    // Hosting does nothing while a game runs, so the old game has to end before the list can be
    // built again with what has arrived by then.
    ConnApiDisconnect(api_);
    ConnApiHost(api_, list, 4, kSession);
    return Client(1).info.privateAddress != 0;
  }));
  EXPECT_EQ(Client(1).info.privateAddress, 0x7F000005u);
  // A known private address is never replaced: a LAN host cannot redirect a link to itself.
  EXPECT_EQ(Client(2).info.privateAddress, 0xC0A80003u);
  // Nobody advertised m3, so its private address stays unknown.
  EXPECT_EQ(Client(3).info.privateAddress, 0u);
  // The address name was made from the lobby's addresses.
  EXPECT_STREQ(Client(1).info.addressName, "$0a000002$00000000");
}

// ---- removal

TEST_F(ConnApiTest, RemovalByNameOrIndexKeepsClientZeroAndItself) {
  // A name, when there is one, decides alone: "host" with index 5 still means client 0, and an
  // unknown name does not fall back to the index next to it. Client 0 can be removed only peer to
  // peer, since otherwise it is the host.
  const struct {
    const char* name;
    bool peer;
    const char* persona;
    int32_t index;
    std::vector<std::string> left;
    int32_t self;
  } cases[] = {
      {"by name", false, "M2", 0, {"host", "m1", "m3"}, 0},
      {"by index", false, nullptr, 1, {"host", "m2", "m3"}, 0},
      {"client 0", false, nullptr, 0, {"host", "m1", "m2", "m3"}, 0},
      {"client 0 by name", false, "host", 5, {"host", "m1", "m2", "m3"}, 0},
      {"unknown name", false, "nobody", 1, {"host", "m1", "m2", "m3"}, 0},
      {"negative", false, nullptr, -1, {"host", "m1", "m2", "m3"}, 0},
      {"past the end", false, nullptr, 4, {"host", "m1", "m2", "m3"}, 0},
      {"client 0 peer to peer", true, nullptr, 0, {"m1", "m2", "m3"}, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Make(ConnApiModules{}, 8, [&] { ConnApiControl(api_, FourCC("peer"), c.peer, 0, nullptr); },
         c.peer ? "m2" : "host");
    HostGame(3);
    ConnApiUpdate(api_);
    ConnApiRemoveClient(api_, c.persona, c.index);
    std::vector<std::string> left;
    for (int i = 0; i < Count(); ++i) left.push_back(Client(i).info.persona);
    EXPECT_EQ(left, c.left);
    // In the peer-to-peer case the local player is m2, which moves from index 2 to 1 when client 0
    // goes.
    EXPECT_EQ(ConnApiStatus(api_, FourCC("self"), nullptr, 0), c.peer ? 1 : c.self);
    ConnApiDestroy(api_);
    api_ = nullptr;
  }
}

TEST_F(ConnApiTest, RemovingOwnIndexDoesNothingAndTheIndexIsFoundAgain) {
  Make(ConnApiModules{}, 8, [&] { ConnApiControl(api_, FourCC("peer"), 1, 0, nullptr); }, "m2");
  HostGame(3);
  ASSERT_EQ(ConnApiStatus(api_, FourCC("self"), nullptr, 0), 2);
  // Naming oneself is ignored; leaving a game is done with ConnApiDisconnect.
  ConnApiRemoveClient(api_, "m2", 0);
  EXPECT_EQ(Count(), 4);
  // Takes m1 out in front of the local record, so its own index has to drop from 2 to 1.
  ConnApiRemoveClient(api_, nullptr, 1);
  EXPECT_EQ(Count(), 3);
  EXPECT_EQ(ConnApiStatus(api_, FourCC("self"), nullptr, 0), 1);
}

TEST_F(ConnApiTest, RemovalCallbacksComeBeforeTheRecordsMove) {
  Make(ConnApiModules{}, 8, [&] { ConnApiControl(api_, FourCC("rcbk"), 1, 0, nullptr); });
  HostGame(3);
  ConnApiUpdate(api_);
  // Modules are made in list order, so the second belongs to client 2.
  gModules[1]->state = kCommStatusOnline;  // m2
  ConnApiUpdate(api_);
  ASSERT_EQ(Client(2).gameStatus, ACTV);
  events_.clear();
  std::vector<std::string> namedAtEvent;
  inside_ = [&](ConnApiRef* api, const ConnApiCbInfo& e) {
    // Reads the record at the reported index while the callback runs. It must still be m2's,
    // although m3 stands there once the call returns.
    namedAtEvent.push_back(ConnApiGetClientList(api)->clients[e.clientIndex].info.persona);
  };
  ConnApiRemoveClient(api_, "m2", 0);
  // Game and voice are both wanted; the voice link never left INIT.
  const std::vector<Event> expected = {{2, G, ACTV, DISC}, {2, V, INIT, DISC}};
  EXPECT_EQ(events_, expected);
  EXPECT_EQ(namedAtEvent, (std::vector<std::string>{"m2", "m2"}));
  EXPECT_STREQ(Client(2).info.persona, "m3");
  EXPECT_EQ(Client(2).gameStatus, CONN);  // moved down with its state
  EXPECT_EQ(LiveModules(), 2);

  // Without 'rcbk' nothing is reported.
  ConnApiControl(api_, FourCC("rcbk"), 0, 0, nullptr);
  events_.clear();
  // Takes m1 out, whose link is still connecting, so silence here comes from the switch and not
  // from a lack of links.
  ConnApiRemoveClient(api_, nullptr, 1);
  EXPECT_TRUE(events_.empty());
  EXPECT_EQ(Count(), 2);
}

TEST_F(ConnApiTest, RemovalFromInsideTheCallbackWaitsForTheEndOfThePass) {
  Make(ConnApiModules{});
  HostGame(3);
  int32_t countInside = -1;
  inside_ = [&](ConnApiRef* api, const ConnApiCbInfo& e) {
    if (e.clientIndex == 1 && e.newStatus == CONN) {
      ConnApiRemoveClient(api, "m1", 0);
      // Index 2 means m2 as the list stands now. Were it looked up only after m1 had gone, it
      // would hit m3; the check below that m3 is the one left guards against that.
      ConnApiRemoveClient(api, nullptr, 2);
      countInside = ConnApiGetClientList(api)->count;
    }
  };
  ConnApiUpdate(api_);
  // All four records are still there after both calls, because the pass is still walking over
  // them.
  EXPECT_EQ(countInside, 4);
  // The pass went on over every record, then removed the two.
  const std::vector<Event> expected = {{1, G, INIT, CONN}, {2, G, INIT, CONN}, {3, G, INIT, CONN}};
  EXPECT_EQ(events_, expected);
  ASSERT_EQ(Count(), 2);
  EXPECT_STREQ(Client(1).info.persona, "m3");
  EXPECT_EQ(LiveModules(), 1);
}

TEST_F(ConnApiTest, DisconnectFromInsideTheCallbackTakesEffectWhenThePassEnds) {
  Make(ConnApiModules{});
  HostGame(3);
  inside_ = [&](ConnApiRef* api, const ConnApiCbInfo&) {
    ConnApiDisconnect(api);
    // The list stays whole for as long as callbacks run, even though the end of the game has been
    // asked for.
    EXPECT_EQ(ConnApiGetClientList(api)->count, 4);
  };
  ConnApiUpdate(api_);
  EXPECT_EQ(Count(), 0);
  EXPECT_EQ(ConnApiStatus(api_, FourCC("ingm"), nullptr, 0), 0);
  EXPECT_EQ(ConnApiStatus(api_, FourCC("self"), nullptr, 0), -1);
  EXPECT_EQ(LiveModules(), 0);
  // A new game may start.
  inside_ = nullptr;
  // Hosting works again, which shows that the postponed disconnect was carried out in full and is
  // not still pending.
  HostGame(1);
  EXPECT_EQ(Count(), 2);
}

TEST_F(ConnApiTest, DisconnectClosesEveryLink) {
  Make(AllFakes(), 8, [&] { ConnApiControl(api_, FourCC("tunl"), 1, 0, nullptr); });
  HostGame(2);
  ConnApiUpdate(api_);
  ASSERT_EQ(LiveModules(), 2);
  ConnApiDisconnect(api_);
  EXPECT_EQ(LiveModules(), 0);
  // The voice links were still connecting and are given back all the same, as are the tunnels, one
  // for each of the two members.
  EXPECT_EQ(gVoice.disconnects.size(), 2u);
  EXPECT_EQ(gTunnel.freed.size(), 2u);
  EXPECT_EQ(Count(), 0);
}

}  // namespace
}  // namespace conn_api_test
