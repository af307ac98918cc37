/*
 * Drives a hosted game through a numbered state machine whose state lives in the lobby, not here.
 * Start ends the last phase, resets the per-phase fields and logs in; each Update then performs
 * the action of the current state, checks how long that state has waited, and lets the network,
 * port tester, lobby, status port and ping responder work. Results return as lobby events or
 * through the port-test callback, which move the state on. Start must succeed before Update does
 * anything, and the record given to Start is read throughout the phase.
 */
#include "server/online/net_core_service_interface.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <new>

#include "online/links/conn_api.h"
#include "online/core/four_cc.h"
#include "online/sockets/netconn.h"
#include "online/sockets/netconn_idle.h"
#include "online/core/sdk_core.h"
#include "online/sockets/socket_layer.h"
#include "online/sockets/socket_lookup.h"
#include "online/services/tag_field.h"
#include "online/services/udp_ping_responder.h"
#include "platform/tick_time.h"
#include "server/online/net_core_settings.h"
#include "server/online/service_admin_port.h"
#include "server/online/service_lobby.h"
#include "server/online/service_port_test.h"
#include "server/online/service_status_page.h"

namespace {

// The bits are combined into SYSFLAGS: a ranked game created with a ban list gets 0x200 + 0x1000 +
// 0x40000 = 0x41200.
constexpr uint32_t kSysFlagsBase = 0x200;
constexpr uint32_t kSysFlagsBans = 0x1000;
constexpr uint32_t kSysFlagsRanked = 0x40000;

// The position is the service state, so entries must keep their places: 11 gives "Idle", 15 "In
// Game" and 29 "Error".
constexpr const char* kPresence[32] = {
    "Offline",       "Starting",      "Starting",      "Starting",      "Starting",
    "Starting",      "Starting",      "Starting",      "Starting",      "Starting",
    "Starting",      "Idle",          "Starting Game", "Starting Game", "Starting Game",
    "In Game",       "Starting Game", "Starting Game", "Starting Game", "Starting Game",
    "Starting Game", "In Game",       "In Game",       "In Game",       "Game over",
    "In Game",       "In Game",       "Game over",     "Game over",     "Error",
    "Disconnected",  "Game over",
};

// The states that wait for the service to answer or push something.
bool WaitsForService(int32_t state) {
  // State 11 is left out because an idle maker-hosted server may stay there without limit. States
  // 2, 3 and 5 are left out too: the lookup and the port tester are given time-outs of their own.
  switch (state) {
    case 7: case 9: case 12: case 14: case 16: case 18: case 23: case 27: return true;
    default: return false;
  }
}

// Cuts the text to size - 1 characters and terminates it; null becomes an empty text.
void CopyServiceText(char* buffer, size_t size, const char* text) {
  std::snprintf(buffer, size, "%s", text != nullptr ? text : "");
}

}  // namespace

const char* ServicePresenceText(int32_t state) {
  return state >= 0 && state < 32 ? kPresence[state] : "Error";
}

LobbyClientConfig LobbyClientConfigFromIdentity(const ServiceIdentity& identity) {
  LobbyClientConfig config{};
  CopyServiceText(config.vers, sizeof config.vers, identity.versionText);
  CopyServiceText(config.sku, sizeof config.sku, identity.productCode);
  CopyServiceText(config.slus, sizeof config.slus, identity.regionProductCode);
  CopyServiceText(config.language, sizeof config.language, identity.language);
  CopyServiceText(config.lobbyServer, sizeof config.lobbyServer, identity.serviceHost);
  config.lobbyPort = identity.servicePort;
  config.maxPlayers = identity.maxPlayers;
  config.peerTimeout = identity.peerTimeoutMilliseconds;
  config.linkBufferSize = identity.linkBufferSize;
  config.inputBufferPackets = identity.inputBufferPackets;
  config.outputBufferPackets = identity.outputBufferPackets;
  config.maxPacketSize = identity.maxPacketSize;
  // Only the low 16 bits are kept, so 65537 would become 1.
  config.gameVersion = static_cast<uint16_t>(identity.gameVersion);
  return config;
}

// A failed allocation leaves a null pointer instead of throwing, which is why admin_ and ping_ are
// tested before each use.
NetCoreServiceInterface::NetCoreServiceInterface()
    : admin_(new (std::nothrow) ServiceAdminPort()),
      ping_(new (std::nothrow) UdpPingResponder()),
      status_(&GetServiceStatusPage()) {}

// The lookup, the tester and both ports go before the network layer they work on. After Shutdown
// the pointers are null and netStarted_ is false, so nothing is released twice.
NetCoreServiceInterface::~NetCoreServiceInterface() {
  FreeLookup();
  DeleteTester();
  delete admin_;
  delete ping_;
  if (netStarted_) NetConnShutdown(0);
}

bool NetCoreServiceInterface::Start(const ServiceStartRecord& record) {
  // The network layer comes up with the first lobby phase and stays up until Shutdown, so
  // that every later phase finds it; one that another owner started is refused.
  if (!netStarted_) {
    if (NetConnStartup("-inet") != 0) return false;
    netStarted_ = true;
  }
  // A new lobby phase starts with nothing of the last one: its log-in ends here (the caller
  // has let its game's end reach the service) and the lobby logs in afresh.
  started_ = false;
  FreeLookup();
  DeleteTester();
  // record_ still names the last phase's lobby here, so that lobby must still exist. It may differ
  // from the new one, hence both are logged out; a lobby without an Api is skipped.
  for (ServiceLobby* lobby : {record_.lobby, record.lobby}) {
    if (lobby != nullptr && lobby->Api() != nullptr) lobby->Logout();
  }
  if (record.lobby != nullptr) record.lobby->ResetServiceState();
  record_ = record;
  selectedRoom_[0] = '\0';
  deadline_ = 0;
  deadlineArmed_ = false;
  deadlineExpired_ = false;
  // With 1 the first maker-hosted update reports at once, and -1 matches no state, so the first
  // WatchWait starts a fresh period.
  reportCounter_ = 1;
  watchedState_ = -1;
  portTestAddress_ = 0;
  if (record.statusListener != nullptr) status_ = record.statusListener;
  if (admin_ != nullptr) admin_->SetHandler(status_);
  SocketControl(nullptr, FourCC("ladr"), static_cast<int32_t>(record.localAddress), nullptr, nullptr);

  if (NetCoreSettings* settings = record.settings) {
    settings->Init();
    settings->SetServicePorts(static_cast<int32_t>(record.linkPort), static_cast<int32_t>(record.pingPort));
    // A maker-hosted game gets these two values from its create request instead. For other games
    // the time-out of 0 means that MakerHostedWork would arm no deadline.
    if (!record.makerHosted) {
      settings->SetZeroPlayerTimeout(0);
      settings->SetRankedFlag(record.ranked ? 1 : 0);
    }
  }

  config_ = LobbyClientConfigFromIdentity(GetServiceIdentity());
  ServiceLobby* lobby = record.lobby;
  if (lobby == nullptr || lobby->Configure(config_) != kEasyOk) return false;
  started_ = true;
  // A refused log-in still returns true: started_ is set, so Update goes on running and the
  // failure shows as state 29. Only a missing or refused lobby configuration makes Start itself
  // fail at this point.
  if (lobby->Login(true, record.account, record.password, nullptr, false, false, false, true) != kEasyOk) {
    lobby->SetState(29);
  }
  return true;
}

void NetCoreServiceInterface::Update(int32_t /*argument*/) {
  if (!started_ || record_.lobby == nullptr) return;
  ServiceLobby& lobby = *record_.lobby;
  if (testerDone_) DeleteTester();

  // One action per update: going from 8 through 6 and 10 to 12 takes three updates even when
  // nothing has to be awaited. WatchWait comes second so that it sees the state Act has just set.
  Act(lobby);
  WatchWait(lobby);

  NetConnIdle();
  // A port test may have ended inside the idle work; its tester goes now that its own
  // callback is off the stack.
  if (testerDone_) DeleteTester();
  // A callback raised from here only marks the tester; the check at the top of the next update
  // deletes it.
  if (tester_ != nullptr) tester_->Update();
  lobby.Update();

  if (admin_ != nullptr) admin_->Update();
  if (ping_ != nullptr && pingStarted_) ping_->Update();

  if (record_.makerHosted) MakerHostedWork(lobby);
}

void NetCoreServiceInterface::Act(ServiceLobby& lobby) {
  switch (lobby.State()) {
    case 8:
      // Without a port test the path still goes through 6, because that state also starts the ping
      // responder and picks the room.
      lobby.SetState(record_.portTest ? 2 : 6);
      break;
    case 2:
      ActLookup(lobby);
      break;
    case 1:
      ActCreateTester(lobby);
      break;
    case 4:
      if (tester_ == nullptr) {
        lobby.OnEvent(kEventPortTestFailed);
        break;
      }
      // The same tester now turns from the link port to the ping port, so the first test is
      // stopped before the second begins.
      tester_->StopPort(static_cast<int32_t>(record_.linkPort));
      if (tester_->TestPort(static_cast<int32_t>(record_.pingPort)) != kPortTestOk) {
        lobby.OnEvent(kEventPortTestFailed);
        testerDone_ = true;
      } else if (lobby.State() == 4) {
        // Set only while the state is still 4, so that a failure reported from inside TestPort is
        // not overwritten by a wait for a result.
        lobby.SetState(5);
      }
      break;
    case 6:
      ActFinishPortTest(lobby);
      break;
    case 10:
      ActCreateGame(lobby);
      break;
    case 13:
      // An accepted start waits in 14, where WatchWait limits the wait to 60 seconds; a refused
      // one goes to 29 at once.
      lobby.SetState(lobby.StartGame(0, "") == kEasyOk ? 14 : 29);
      break;
    case 15:
      // Without bans there is no list to be answered, so the wait in 16 is skipped.
      if (record_.banCount == 0) {
        lobby.SetState(21);
      } else {
        // The state is 16 first, so that a refusal of the list itself lands in 29.
        lobby.SetState(16);
        lobby.SubmitBanList(kBanList, record_.banList, static_cast<int32_t>(record_.banCount));
      }
      break;
    case 17:
      // The state changes before the call, so a state set by an event during publishing stands.
      // The return value is not needed for that.
      lobby.SetState(18);
      PublishGameSettings();
      break;
    case 22:
      // After a refusal the state stays 22, unless an event has moved it, and the next update
      // publishes again.
      if (PublishGameSettings()) lobby.SetState(23);
      break;
    case 24:
      lobby.SetState(lobby.LeaveGame("FORCE=1") == kEasyOk ? 27 : 29);
      break;
    case 28:
      // State 31 has no action and no time limit, so Update leaves it as it is.
      lobby.SetState(lobby.DestroyGame() == kEasyOk ? 31 : 29);
      break;
    default:
      break;
  }
}

// Runs on every update in state 2 without blocking: the first call starts the lookup, later ones
// poll it. A null lookup_ is the sign that none has been started.
void NetCoreServiceInterface::ActLookup(ServiceLobby& lobby) {
  if (lookup_ == nullptr) {
    // A missing host counts as a failed lookup. The tests run left to right, so SocketLookup gets
    // a non-empty name only.
    if (record_.portTestHost == nullptr || record_.portTestHost[0] == '\0' ||
        (lookup_ = SocketLookup(record_.portTestHost, static_cast<int32_t>(kLookupTimeoutMs))) == nullptr) {
      lobby.OnEvent(kEventPortTestLookupFailed);
    }
    return;
  }
  const int32_t done = lookup_->Done(lookup_);
  if (done == kLookupUnderWay) return;
  if (done == kLookupResolved) {
    // The address is copied out first, because FreeLookup gives up the record that holds it.
    portTestAddress_ = lookup_->address;
    FreeLookup();
    lobby.SetState(1);
  } else {
    FreeLookup();
    lobby.OnEvent(kEventPortTestLookupFailed);
  }
}

// Makes a new tester for each attempt and tests the link port first; the ping port follows in
// state 4 with the same tester.
void NetCoreServiceInterface::ActCreateTester(ServiceLobby& lobby) {
  DeleteTester();
  tester_ = new (std::nothrow) ServicePortTest();
  if (tester_ == nullptr ||
      tester_->Configure(lobby.Api(), portTestAddress_, static_cast<int32_t>(record_.portTestPort),
                         kPortTestTimeoutMs, 1, &PortTestAdapter, this) != kPortTestOk) {
    // Never a test with a tester that was not made.
    DeleteTester();
    lobby.OnEvent(kEventPortTestFailed);
    return;
  }
  if (tester_->TestPort(static_cast<int32_t>(record_.linkPort)) != kPortTestOk) {
    // Deleting directly is possible because TestPort has returned. It also clears a testerDone_
    // mark that a callback inside the call may have set.
    DeleteTester();
    lobby.OnEvent(kEventPortTestFailed);
    return;
  }
  // A test that failed at once has already moved the state on.
  if (lobby.State() == 1) lobby.SetState(3);
}

void NetCoreServiceInterface::ActFinishPortTest(ServiceLobby& lobby) {
  DeleteTester();
  // Create requests are accepted only from here on, when any port test is over. In a later phase
  // the status port may already be listening and is then left open.
  if (record_.makerHosted) {
    lobby.SetCreateRequestsAccepted(true);
    if (admin_ != nullptr && !admin_->Listening()) {
      admin_->Listen(record_.localAddress, static_cast<uint16_t>(record_.adminPort));
      // Listening starts from a closed port, which has no handler.
      admin_->SetHandler(status_);
    }
  }
  // The responder is started once and kept across phases: with pingStarted_ set, neither branch
  // runs and the room selection follows directly. Only a missing responder or a failed start stops
  // the path.
  if (ping_ != nullptr && !pingStarted_) {
    const int32_t failed = ping_->Start(record_.localAddress, static_cast<int32_t>(record_.pingPort), 2000,
                                        3000, 2, 50, nullptr, nullptr);
    ping_->SetAnswerOnly(true);
    pingStarted_ = failed == 0;
    if (failed != 0) {
      // Event 33 has set the error state; nothing may move it on.
      lobby.OnEvent(kEventPingResponderFailed);
      return;
    }
  } else if (ping_ == nullptr) {
    lobby.OnEvent(kEventPingResponderFailed);
    return;
  }
  if (!record_.roomSelection) {
    lobby.SetState(10);
    return;
  }
  const char* wanted = record_.roomName != nullptr && record_.roomName[0] != '\0' ? record_.roomName : nullptr;
  int32_t chosen = -1;
  const int32_t count = lobby.GetRoomCount();
  // Without a wanted name the first open room ends the search. With one, the scan runs to the end
  // and the last match wins: for "B" among open "A", closed "B" and open "B", index 2 is chosen.
  for (int32_t i = 0; i < count; ++i) {
    const LobbyRoomRecord* room = lobby.GetRoom(i);
    if (room == nullptr || !lobby.IsRoomOpen(i)) continue;
    if (wanted == nullptr) {
      chosen = i;
      CopyServiceText(selectedRoom_, sizeof selectedRoom_, room->name);
      break;
    }
    CopyServiceText(selectedRoom_, sizeof selectedRoom_, wanted);
    if (std::strcmp(room->name, wanted) == 0) chosen = i;
  }
  if (chosen < 0) {
    lobby.OnEvent(kEventRoomJoinFailed);
    return;
  }
  // State 9 is set only for an accepted join, so whatever state a refusal left behind stands.
  if (lobby.JoinRoom(chosen, nullptr) == kEasyOk) lobby.SetState(9);
}

// Puts the published settings under PARAMS into a text the callers have already begun. The list is
// borrowed and must be released after encoding; without settings the text stays unchanged and -1
// comes back.
int32_t NetCoreServiceInterface::EncodeParams(char* text, int size) {
  NetCoreSettings* settings = record_.settings;
  if (settings == nullptr) return -1;
  NetCoreSettingsList list = nullptr;
  const int32_t count = settings->GetPublishedList(&list);
  const int result = EncodeToPlainText(count, list, text, size, "PARAMS");
  settings->ReleasePublishedList(list);
  return result;
}

void NetCoreServiceInterface::GameName(ServiceLobby& lobby, char* name, int size) const {
  if (record_.gameName != nullptr && record_.gameName[0] != '\0') {
    CopyServiceText(name, static_cast<size_t>(size), record_.gameName);
    return;
  }
  // The persona must not be null, since its first character is read. "@server" gives "server", cut
  // to the persona size even when the caller's buffer is larger.
  const char* persona = lobby.Persona();
  if (persona[0] == '@') ++persona;
  CopyServiceText(name, static_cast<size_t>(size) < EasyLobby::kPersonaSize ? static_cast<size_t>(size)
                                                                      : EasyLobby::kPersonaSize,
           persona);
}

void NetCoreServiceInterface::ActCreateGame(ServiceLobby& lobby) {
  if (record_.makerHosted && !lobby.CreateRequestPending()) {
    // With no request to serve, the server reports its status and idles in 11; a later return to
    // state 10 leads back here.
    lobby.SetState(11);
    lobby.SendGameStatus();
    return;
  }
  // A refusal raises event 11, which sets the error state.
  if (lobby.SetupGame(kEasyModeHost, static_cast<uint16_t>(record_.linkPort), false, 0) != kEasyOk) return;

  // The text is built in the member, so LastGameText can show it after the call.
  char* text = gameText_;
  text[0] = '\0';
  if (!record_.makerHosted) {
    uint32_t flags = kSysFlagsBase;
    if (record_.banCount != 0) flags |= kSysFlagsBans;
    if (record_.settings != nullptr && record_.settings->GetRankedFlag() != 0) flags |= kSysFlagsRanked;
    TagFieldSetNumber(text, kGameTextSize, "SYSFLAGS", static_cast<int32_t>(flags));
    if (selectedRoom_[0] != '\0') {
      TagFieldSetNumber(text, kGameTextSize, "ROOM", lobby.FindRoomIdentifier(selectedRoom_));
    }
    char name[EasyLobby::kPersonaSize + 64] = {};
    GameName(lobby, name, sizeof name);
    TagFieldSetString(text, kGameTextSize, "NAME", name);
    if (record_.gamePassword != nullptr && record_.gamePassword[0] != '\0') {
      TagFieldSetString(text, kGameTextSize, "PASS", record_.gamePassword);
    }
  } else {
    CopyServiceText(text, kGameTextSize, lobby.CreateRequest());
    char params[kSettingTextMax + 1] = {};
    TagFieldGetString(TagFieldFind(text, "PARAMS"), params, sizeof params, "");
    if (NetCoreSettings* settings = record_.settings) {
      NetCoreSettingsList list = nullptr;
      const int32_t count = settings->GetPublishedList(&list);
      DecodeFromPlainText(count, list, params);
      settings->ReleasePublishedList(list);
      // The decoded request may have changed the port settings, so the real ports are written
      // again before EncodeParams publishes the list.
      settings->SetServicePorts(static_cast<int32_t>(record_.linkPort), static_cast<int32_t>(record_.pingPort));
    }
  }
  EncodeParams(text, kGameTextSize);
  const int32_t hosted = lobby.HostGame(1, static_cast<int32_t>(config_.maxPlayers), text);
  lobby.SetState(hosted == kEasyOk ? 12 : 29);
}

void NetCoreServiceInterface::WatchWait(ServiceLobby& lobby) {
  const int32_t state = lobby.State();
  const uint32_t now = GetSdkTick();
  if (state != watchedState_) {
    watchedState_ = state;
    // A new state starts its own period: state 12 first seen at tick 5000 raises the event at tick
    // 65000 if it is still there.
    watchedSince_ = now;
    return;
  }
  if (WaitsForService(state) && TickReached(now, watchedSince_ + kServiceWaitMs)) {
    lobby.OnEvent(kEventServiceFailed);
    // The event may have changed the state, so it is read again. If it did not, another full
    // period passes before the event is repeated.
    watchedState_ = lobby.State();
    watchedSince_ = now;
  }
}

// Builds its own text, so gameText_ keeps the creation text. The room and name are sent again, but
// no password.
bool NetCoreServiceInterface::PublishGameSettings() {
  ServiceLobby* lobby = record_.lobby;
  if (lobby == nullptr) return false;
  char text[kGameTextSize] = {};
  uint32_t flags = static_cast<uint32_t>(lobby->CurrentGame().systemFlags);
  // Starts from the game's present flags, drops the ban bit and lets the ranked bit follow the
  // settings: 0x41000 with ranked off becomes 0x200.
  flags = (flags & ~kSysFlagsBans) | kSysFlagsBase;
  if (record_.settings != nullptr && record_.settings->GetRankedFlag() != 0) {
    flags |= kSysFlagsRanked;
  } else {
    flags &= ~kSysFlagsRanked;
  }
  TagFieldSetNumber(text, sizeof text, "SYSFLAGS", static_cast<int32_t>(flags));
  if (selectedRoom_[0] != '\0') {
    TagFieldSetNumber(text, sizeof text, "ROOM", lobby->FindRoomIdentifier(selectedRoom_));
  }
  char name[EasyLobby::kPersonaSize + 64] = {};
  GameName(*lobby, name, sizeof name);
  TagFieldSetString(text, sizeof text, "NAME", name);
  TagFieldSetNumber(text, sizeof text, "FORCE", 1);
  EncodeParams(text, sizeof text);
  return lobby->SetGameAttributes(text) == kEasyOk;
}

// Gives -1 when there is no connection or no list, which the caller's test for fewer than 2 treats
// as empty.
int32_t NetCoreServiceInterface::ClientCount(ServiceLobby& lobby) const {
  ConnApiRef* conn = lobby.Conn();
  const ConnApiClientList* list = conn != nullptr ? ConnApiGetClientList(conn) : nullptr;
  return list != nullptr ? list->count : -1;
}

void NetCoreServiceInterface::MakerHostedWork(ServiceLobby& lobby) {
  const int32_t timeout = record_.settings != nullptr ? record_.settings->GetZeroPlayerTimeout() : 0;
  const uint32_t now = GetSdkTick();
  // True on the first call after Start and then on every 30th. The deadline is armed and disarmed
  // in this block too, so a change in the player count may be noticed up to 29 updates late.
  if (status_ != nullptr && --reportCounter_ <= 0) {
    reportCounter_ = kReportEvery;
    ConnApiRef* conn = lobby.Conn();
    const ConnApiClientList* list = conn != nullptr ? ConnApiGetClientList(conn) : nullptr;
    char names[kReportMaxNames][kReportNameSize] = {};
    const char* pointers[kReportMaxNames] = {};
    int32_t count = 0;
    if (list != nullptr && list->count > 0 && list->clients != nullptr) {
      for (int32_t i = 0; i < list->count && count < kReportMaxNames; ++i) {
        const ConnApiClientInfo& info = list->clients[i].info;
        const uint32_t a = info.publicAddress;
        // The extra zero byte ends a persona that fills its whole field without a terminator.
        char persona[sizeof info.persona + 1] = {};
        std::memcpy(persona, info.persona, sizeof info.persona);
        char full[sizeof persona + 24] = {};
        std::snprintf(full, sizeof full, "%s (%u.%u.%u.%u)", persona, a >> 24, (a >> 16) & 255, (a >> 8) & 255,
                      a & 255);
        CopyServiceText(names[count], kReportNameSize, full);
        pointers[count] = names[count];
        ++count;
      }
    } else {
      // Without clients the report names the server's own persona, so the list is not empty.
      CopyServiceText(names[0], kReportNameSize, lobby.Persona());
      pointers[0] = names[0];
      count = 1;
    }
    if (timeout != 0) {
      const int32_t entries = list != nullptr ? list->count : 0;
      // One entry still counts as empty. An armed deadline is not pushed back by later reports,
      // and one that has expired is not armed again before the next Start. With a time-out of
      // 30000 at tick 1000, it falls at 31000.
      if (entries < 2 && !deadlineArmed_ && !deadlineExpired_) {
        deadline_ = now + static_cast<uint32_t>(timeout);
        deadlineArmed_ = true;
      } else if (entries >= 2) {
        deadlineArmed_ = false;
      }
    }
    status_->ReportStatus(record_.gameIdent != nullptr ? record_.gameIdent : "",
                          record_.buildText != nullptr ? record_.buildText : "",
                          static_cast<int32_t>(record_.linkPort), static_cast<int32_t>(record_.adminPort),
                          static_cast<int32_t>(record_.pingPort), ServicePresenceText(lobby.State()),
                          list != nullptr ? list->max : 1, count, pointers);
  }
  if (deadlineArmed_ && TickReached(now, deadline_)) {
    deadlineArmed_ = false;
    // Counted afresh, because a player may have joined since the last report, which would have
    // disarmed the deadline only at the next one.
    const int32_t entries = ClientCount(lobby);
    if (entries < 2) {
      deadlineExpired_ = true;
      lobby.EndGame();
    }
  }
}

void NetCoreServiceInterface::PortTestAdapter(int32_t result, int32_t port, void* context) {
  // The context is the object that ActCreateTester passed in.
  static_cast<NetCoreServiceInterface*>(context)->PortTestCallback(result, port);
}

void NetCoreServiceInterface::PortTestCallback(int32_t result, int32_t port) {
  ServiceLobby* lobby = record_.lobby;
  if (lobby == nullptr) return;
  switch (result) {
    case kPortResultSucceeded:
    case kPortResultPartial:
      // Only while a test is awaited: a late result never lifts an error or a lost connection.
      if (lobby->State() == 3 || lobby->State() == 5) {
        // A link port result leads to 4, where the ping port test starts; another port's result
        // leads to 6. The two ports must differ, or the second result would lead back to 4.
        lobby->SetState(port == static_cast<int32_t>(record_.linkPort) ? 4 : 6);
      }
      break;
    case kPortResultTimedOut:
    case kPortResultFailed:
      lobby->OnEvent(kEventPortTestFailed);
      // The tester is still on the stack here; the update deletes it.
      testerDone_ = true;
      break;
    default:
      break;
  }
}

// The game and the lobby end while the network layer is still up. A second call finds started_
// false and null pointers, so it does nothing more. Start does not make admin_ and ping_ again.
bool NetCoreServiceInterface::Shutdown() {
  if (ServiceLobby* lobby = record_.lobby) {
    if (started_) {
      lobby->EndGame();
      lobby->DestroyLobby();
    }
  }
  started_ = false;
  FreeLookup();
  DeleteTester();
  delete admin_;
  admin_ = nullptr;
  delete ping_;
  ping_ = nullptr;
  pingStarted_ = false;
  if (netStarted_) NetConnShutdown(0);
  netStarted_ = false;
  return true;
}

// Must not be called from the tester's own callback. Clearing the mark keeps an old one from
// deleting the next tester.
void NetCoreServiceInterface::DeleteTester() {
  delete tester_;
  tester_ = nullptr;
  testerDone_ = false;
}

void NetCoreServiceInterface::FreeLookup() {
  if (lookup_ != nullptr) lookup_->Free(lookup_);
  // Null lets ActLookup start a new lookup the next time state 2 is reached.
  lookup_ = nullptr;
}
