/*
 * Fills a table of service functions that write each interesting call into a FakeLobby and answer
 * from the fields the test has set in it. The functions capture nothing and reach the fake through
 * one shared pointer, so it must outlive the table's use, and installing another fake redirects
 * tables handed out earlier as well. No replies are delivered from here: the callbacks are
 * dropped, and a test has to hand over the messages itself.
 */
#include "easy_lobby_fake.h"

#include <cstring>

#include "online/core/four_cc.h"

namespace easy_lobby_test {
namespace {

FakeLobby* gFake = nullptr;
// Stands for the lobby API's address; never read.
alignas(16) unsigned char gApiToken[16];
// Handles only need to be distinct and not null, since the functions below ignore the handle they
// are given.
unsigned char gLoginToken[1];
unsigned char gGameToken[1];
unsigned char gConnToken[1];
unsigned char gUpnpToken[1];
ConnApiClient gClients[8];
// The count is a placeholder that connClients overwrites at each query; the array behind it has
// eight entries.
ConnApiClientList gClientList{0, 8, gClients};

LobbyApi* Api() { return reinterpret_cast<LobbyApi*>(gApiToken); }

}  // namespace

LobbyClientConfig TestConfig() {
  LobbyClientConfig c{};
  strcpy(c.vers, "HHC/AGFGPS071");
  strcpy(c.sku, "AGFX");
  strcpy(c.slus, "SLUS-12345");
  strcpy(c.language, "en");
  strcpy(c.lobbyServer, "lobby.test");
  c.lobbyPort = 11180;
  c.maxPlayers = 32;
  c.peerTimeout = 10000;
  c.linkBufferSize = 8192;
  c.inputBufferPackets = 14;
  c.outputBufferPackets = 14;
  c.maxPacketSize = 512;
  c.gameVersion = 34;
  return c;
}

EasyLobbyServices FakeServices(FakeLobby* fake) {
  // The fake is borrowed, not owned; its fields may be changed at any time and take effect at the
  // next call.
  gFake = fake;
  EasyLobbyServices s{};
  s.lobbyCreate = [](const char* text, LobbyApiCallbackFn, void*) -> LobbyApi* {
    // The text is noted before the failure is decided, so a test can look at it even when creation
    // fails.
    gFake->createText = text;
    return gFake->createFails ? nullptr : Api();
  };
  s.lobbyDestroy = [](LobbyApi*) { ++gFake->destroyed; };
  s.lobbyDisconnect = [](LobbyApi*, int32_t reason) { gFake->disconnects.push_back(reason); };
  s.lobbyRequest = [](LobbyApi*, uint32_t command, const char* text, LobbyApiCallbackFn fn, void*) -> int32_t {
    // A refused request leaves no trace in the list and uses up no ident.
    if (gFake->refuseRequests) return kLobbyApiRefused;
    // The text is copied because the caller's buffer may be gone when the test looks at it. Null
    // becomes an empty string, as std::string must not be built from null.
    gFake->requests.push_back(SentRequest{command, text != nullptr ? text : "", fn != nullptr});
    // The first ident is 1, and game calls draw from the same counter, so one ident never stands
    // for both a request and a game call.
    return gFake->nextIdent++;
  };
  s.lobbyUpdate = [](LobbyApi*) {};
  s.lobbyStatus = [](LobbyApi*, uint32_t selector) -> intptr_t {
    // Selectors other than the room's answer -1.
    return selector == FourCC("room") ? gFake->room : -1;
  };
  s.lobbyData = [](LobbyApi*, uint32_t selector) -> const void* {
    if (selector == FourCC("conf")) return gFake->serviceConfig.c_str();
    if (selector == FourCC("self")) return &gFake->self;
    return nullptr;
  };
  s.lobbyAddCallback = [](LobbyApi*, int32_t, LobbyApiCallbackFn, void*) -> int32_t {
    // The running number keeps the handles apart: the first is the bare handle bit, the second has
    // 1 added.
    return kLobbyApiHandleBit | gFake->callbacksAdded++;
  };
  s.lobbyDelCallback = [](LobbyApi*, int32_t) -> int32_t {
    ++gFake->callbacksRemoved;
    return 0;
  };
  s.listOpen = [](LobbyApi*, int32_t, LobbyDataCallbackFn, void*) -> LobbyList* { return nullptr; };
  s.listClose = [](LobbyApi*, int32_t, LobbyList*) {};
  s.roomFilterPasses = [](LobbyApi*, const LobbyFilter*) { return true; };

  s.loginCreate = [](LobbyApi*) -> void* { return gFake->loginAvailable ? gLoginToken : nullptr; };
  s.loginDestroy = [](void*) {};
  s.loginNavigate = [](void*, int32_t step) -> int32_t {
    // Navigation alone moves the step that loginCurrentStep reports; submitting a step below only
    // records it, so the test decides how the log-in goes on.
    gFake->currentStep = step;
    return 0;
  };
  s.loginStep = [](void*, int32_t step, const char* text, void*) -> int32_t {
    gFake->steps.emplace_back(step, text);
    return 0;
  };
  s.loginCurrentStep = [](void*) { return gFake->currentStep; };
  s.loginPersona = [](void*, int32_t index) -> const char* {
    // An index outside the list gives null, so a caller can also find the end without the count.
    return index >= 0 && index < static_cast<int32_t>(gFake->personas.size()) ? gFake->personas[index].c_str()
                                                                                : nullptr;
  };
  s.loginPersonaCount = [](void*) { return static_cast<int32_t>(gFake->personas.size()); };
  s.loginError = [](void*, int32_t, EasyLobbyLoginError* error) {
    // Without an error the caller's structure is left as it was.
    if (!gFake->hasError) return false;
    *error = EasyLobbyLoginError{"Invalid Password", "Your password is incorrect.", "Try again.", 13};
    return true;
  };

  s.gameCreate = [](LobbyApi*, ConnApiRef*) -> void* { return gFake->gameAvailable ? gGameToken : nullptr; };
  s.gameDestroy = [](void*) { ++gFake->gamesDestroyed; };
  s.gameSetPersona = [](void*, const char* persona) { gFake->gamePersona = persona; };
  s.gameHost = [](void*, const char* text, LobbyApiCallbackFn fn, void*) -> int32_t {
    if (gFake->gameRefuses) return -1;
    // Host, join, quick join, start and leave share one list, so their order can be checked; the
    // code put in here tells them apart.
    gFake->gameCalls.push_back(SentRequest{FourCC("gcre"), text, fn != nullptr});
    return gFake->nextIdent++;
  };
  s.gameJoin = [](void*, const char* text, LobbyApiCallbackFn fn, void*) -> int32_t {
    if (gFake->gameRefuses) return -1;
    gFake->gameCalls.push_back(SentRequest{FourCC("gjoi"), text, fn != nullptr});
    return gFake->nextIdent++;
  };
  s.gameQuickJoin = [](void*, const char* text, LobbyApiCallbackFn fn, void*) -> int32_t {
    if (gFake->gameRefuses) return -1;
    gFake->gameCalls.push_back(SentRequest{FourCC("gqwk"), text, fn != nullptr});
    return gFake->nextIdent++;
  };
  s.gameStart = [](void*, const char* text, LobbyApiCallbackFn fn, void*) -> int32_t {
    if (gFake->gameRefuses) return -1;
    gFake->gameCalls.push_back(SentRequest{FourCC("gsta"), text, fn != nullptr});
    return gFake->nextIdent++;
  };
  s.gameLeave = [](void*, const char* text, LobbyApiCallbackFn fn, void*) -> int32_t {
    if (gFake->gameRefuses) return -1;
    gFake->gameCalls.push_back(SentRequest{FourCC("gdel"), text, fn != nullptr});
    return gFake->nextIdent++;
  };
  s.gameCheckInvite = [](void*) {};

  s.connCreate = [](int32_t, int32_t, ConnApiCallbackFn, void*) -> ConnApiRef* {
    // Only successful creations are counted, which lets a test compare the number with
    // connDestroyed.
    if (gFake->connFails) return nullptr;
    ++gFake->connCreated;
    return reinterpret_cast<ConnApiRef*>(gConnToken);
  };
  s.connDestroy = [](ConnApiRef*) { ++gFake->connDestroyed; };
  s.connControl = [](ConnApiRef*, uint32_t selector, int32_t value, int32_t, void*) -> int32_t {
    gFake->connControls.emplace_back(selector, value);
    return 0;
  };
  s.connOnline = [](ConnApiRef*, const char* gameName, const char*, const uint8_t*) { gFake->connContext = gameName; };
  s.connConnect = [](ConnApiRef*, const ConnApiClientInfo* clients, int32_t count, uint32_t session) {
    // The entries are copied, so they can be checked after the caller's array has gone.
    gFake->connected.assign(clients, clients + count);
    gFake->connectedSession = session;
  };
  s.connDisconnect = [](ConnApiRef*) { ++gFake->connDisconnects; };
  s.connStatus = [](ConnApiRef*, uint32_t, void*, int32_t) -> int32_t { return -1; };
  s.connClients = [](ConnApiRef*) -> const ConnApiClientList* {
    // Taken over at every query, so a test may change the number between two calls; it must not
    // exceed the eight entries of gClients.
    gClientList.count = gFake->connClientCount;
    return &gClientList;
  };

  s.upnpCreate = []() { return reinterpret_cast<ProtoUpnpState*>(gUpnpToken); };
  s.upnpDestroy = [](ProtoUpnpState*) { ++gFake->upnpDestroyed; };
  s.upnpControl = [](ProtoUpnpState*, uint32_t selector, intptr_t, intptr_t, const void*) -> int32_t {
    if (selector == FourCC("abrt")) {
      gFake->upnpAborted = true;
      // Notes whether the abort came while work was still going on; later updates count the number
      // down, so it could not be told afterwards.
      gFake->upnpAbortedWhileBusy = gFake->upnpBusyUpdates > 0;
    }
    return 0;
  };
  s.upnpStatus = [](ProtoUpnpState*, uint32_t selector, void*, int32_t) -> int32_t {
    return selector == FourCC("idle") ? (gFake->upnpBusyUpdates > 0 ? 0 : 1) : -1;
  };
  s.upnpUpdate = [](ProtoUpnpState*) {
    ++gFake->upnpUpdates;
    // With 2 set by the test, the idle status is 0 at first and after one update, and 1 after the
    // second.
    if (gFake->upnpBusyUpdates > 0) --gFake->upnpBusyUpdates;
  };
  s.macText = []() { return "$0a0b0c0d0e0f"; };
  // This is -19800 seconds, five and a half hours; the half hour exposes code that reckons in
  // whole hours.
  s.zoneSeconds = []() { return -5 * 3600 - 1800; };
  return s;
}

}  // namespace easy_lobby_test
