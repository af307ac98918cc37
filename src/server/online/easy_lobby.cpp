/*
 * Runs one player's session with the online lobby through a table of library functions: logging
 * in, rooms, hosting or joining a game, bans and score reports. Login creates the lobby API and
 * the login front end, and OnLoginStep then answers the steps until step 7 reports success.
 * SetupGame must come before the hosting and joining calls, since it sets the mode they test and
 * creates the ConnApi and game manager they use. Requests return at once; their answers come
 * through static adapters, which get the object as their reference pointer, into OnLobbyMessage
 * and from there into OnEvent. DestroyGame and DestroyLobby release what was created, the game's
 * objects before the lobby API.
 */
#include "server/online/easy_lobby.h"

#include <strings.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "online/core/four_cc.h"
#include "online/core/lobby_hash.h"
#include "online/sockets/netconn.h"
#include "online/services/proto_upnp.h"
#include "online/core/sdk_core.h"
#include "online/core/sdk_time.h"
#include "online/services/tag_field.h"
#include "platform/secret_wipe.h"
#include "platform/tick_time.h"
#include "server/base/server_log.h"
#include "server/online/ban_list.h"
#include "server/online/mangle_settings.h"
#include "server/online/net_core_settings.h"

namespace {

// Reason code that Logout passes to the disconnect call.
constexpr uint32_t kLobbyReasonTerm = FourCC("term");
// Sent with the "sele" request after log-in, and again when a host leaves its game. StartGame
// sends the shorter kSelectGame instead, which names only MYGAME and ASYNC.
constexpr const char kSelectAll[] = "GAMES=1 ROOMS=1 USERS=1 MESGS=1 MYGAME=1 ASYNC=1";
constexpr const char kSelectGame[] = "MYGAME=1 ASYNC=1";
// The list kinds registered for change notification: games, rooms, users.
constexpr int32_t kListKinds[3] = {kLobbyKindRoomGames, kLobbyKindRooms, kLobbyKindUsers};
// The callback kind that the lobby data store gives its change events.
constexpr int32_t kListChangeKind = 2;

// ---- the library's own pieces

LobbyApi* RealLobbyCreate(const char* text, LobbyApiCallbackFn callback, void* ref) {
  return LobbyApiCreate(text, callback, ref, 0);
}
void RealLobbyDisconnect(LobbyApi* api, int32_t reason) { LobbyApiDisconnect(api, reason, nullptr); }
LobbyList* RealListOpen(LobbyApi* api, int32_t kind, LobbyDataCallbackFn fn, void* ref) {
  // Without a data store no list can be opened. The null result stays in lists_, where the room
  // methods and DestroyLobby test for it.
  if (api == nullptr || api->core.data == nullptr) return nullptr;
  return LobbyDataOpen(&api->core, kind, fn, ref);
}
void RealListClose(LobbyApi* api, int32_t kind, LobbyList* list) {
  if (api != nullptr && api->core.data != nullptr) LobbyDataClose(&api->core, kind, list);
}
ConnApiRef* RealConnCreate(int32_t gamePort, int32_t maxClients, ConnApiCallbackFn fn, void* ref) {
  return ConnApiCreate(gamePort, maxClients, fn, ref);
}
int32_t RealZone() {
  // tm_gmtoff of the local time: seconds east of Greenwich.
  return SdkTimeZone();
}

// Value-initialising the table leaves an entry null until it is assigned, which is what the null
// tests before optional calls such as upnpCreate rely on. The log-in and game entries are not set
// here but by EasyLobbyInstallLoginAndGames.
EasyLobbyServices MakeDefaults() {
  EasyLobbyServices s{};
  s.lobbyCreate = RealLobbyCreate;
  s.lobbyDestroy = LobbyApiDestroy;
  s.lobbyDisconnect = RealLobbyDisconnect;
  s.lobbyRequest = LobbyApiRequest;
  s.lobbyUpdate = LobbyApiUpdate;
  s.lobbyStatus = LobbyApiStatus;
  s.lobbyData = LobbyApiGetData;
  s.lobbyAddCallback = LobbyApiAddCallback;
  s.lobbyDelCallback = LobbyApiDelCallback;
  s.listOpen = RealListOpen;
  s.listClose = RealListClose;
  s.roomFilterPasses = LobbyApiRoomFilterPasses;
  s.connCreate = RealConnCreate;
  s.connDestroy = ConnApiDestroy;
  s.connControl = ConnApiControl;
  s.connOnline = ConnApiOnline;
  s.connConnect = ConnApiConnect;
  s.connDisconnect = ConnApiDisconnect;
  s.connStatus = ConnApiStatus;
  s.connClients = ConnApiGetClientList;
  s.upnpCreate = ProtoUpnpCreate;
  s.upnpDestroy = ProtoUpnpDestroy;
  s.upnpControl = ProtoUpnpControl;
  s.upnpStatus = ProtoUpnpStatus;
  s.upnpUpdate = ProtoUpnpUpdate;
  s.macText = NetConnGetMacText;
  s.zoneSeconds = RealZone;
  EasyLobbyInstallLoginAndGames(&s);
  return s;
}


// Copies at most size - 1 characters and terminates.
void CopyText(char* out, size_t size, const char* text) {
  if (size == 0) return;
  if (text == nullptr) text = "";
  // strnlen stops at size - 1, so one byte is left for the terminator: "abcdef" into 4 bytes gives
  // length 3 and "abc". Bytes behind the terminator keep their old content, which matters for
  // secrets.
  const size_t length = strnlen(text, size - 1);
  memcpy(out, text, length);
  out[length] = '\0';
}

void AppendText(char* out, size_t size, const char* text) {
  // Appending is a copy into the rest of the buffer. With "@" in an 8-byte buffer, used is 1,
  // CopyText gets 7 bytes and adds at most 6 characters. A full or unterminated buffer is left as
  // it is.
  const size_t used = strnlen(out, size);
  if (used + 1 >= size) return;
  CopyText(out + used, size - used, text);
}


}  // namespace

const EasyLobbyServices& EasyLobbyDefaultServices() {
  // Built at the first call and shared from then on; C++ guarantees that this initialisation runs
  // once even with several threads.
  static const EasyLobbyServices services = MakeDefaults();
  return services;
}

// A null pointer selects the library's own table. A table given by the caller replaces it whole:
// entries left null there are not filled from the defaults.
EasyLobby::EasyLobby(const EasyLobbyServices* services)
    : services_(services != nullptr ? *services : EasyLobbyDefaultServices()) {}

EasyLobby::~EasyLobby() {
  DestroyLobby();
  WipePassword();
}

// ---- adapters

void EasyLobby::LobbyMessageAdapter(LobbyApi* api, const LobbyApiMessage* message, void* ref) {
  // OnLobbyMessage reads the message without testing it, so a null one has to stop here.
  if (ref != nullptr && message != nullptr) static_cast<EasyLobby*>(ref)->OnLobbyMessage(api, message);
}

void EasyLobby::LoginStepAdapter(void* login, int32_t step, int32_t status, void* ref) {
  if (ref != nullptr) static_cast<EasyLobby*>(ref)->OnLoginStep(login, step, status);
}

void EasyLobby::ConnApiAdapter(ConnApiRef* connApi, const ConnApiCbInfo* event, void* ref) {
  if (ref != nullptr && event != nullptr) static_cast<EasyLobby*>(ref)->OnConnApiEvent(connApi, event);
}

void EasyLobby::ListAdapter(LobbyCore* core, const LobbyDataEvent* event, void* ref) {
  if (ref == nullptr || event == nullptr) return;
  EasyLobby* self = static_cast<EasyLobby*>(ref);
  // The core is the lobby API's first member.
  LobbyApi* api = reinterpret_cast<LobbyApi*>(core);
  // A list change is recast as a lobby message so that one handler serves both. The kind marks it
  // as a list change and the command field holds the list kind instead of a four-character code.
  // The message lives on the stack, so it is valid only during the call.
  const LobbyApiMessage message{0, kListChangeKind, static_cast<uint32_t>(event->listKind), event->change,
                                nullptr, 0};
  self->OnLobbyMessage(api, &message);
}

// ---- configuration and log-in

int32_t EasyLobby::Configure(const LobbyClientConfig& config) {
  // The version and language fields are read when the lobby API is created, and the buffer sizes
  // and timeout when ConnApi is. Configure therefore has to run before Login and SetupGame; an
  // object that exists already does not pick up a change.
  config_ = config;
  SetSettingsGameVersion(config.gameVersion);
  return kEasyOk;
}

int32_t EasyLobby::CreateLobby() {
  if (api_ != nullptr) return kEasyLobbyExists;
  char text[256] = {};
  TagFieldSetString(text, sizeof text, "VERS", config_.vers);
  TagFieldSetString(text, sizeof text, "SKU", config_.sku);
  TagFieldSetString(text, sizeof text, "SLUS", config_.slus);
  TagFieldSetString(text, sizeof text, "LANG", config_.language);
  TagFieldSetString(text, sizeof text, "MID", services_.macText != nullptr ? services_.macText() : "");
  // The offset is sent in whole hours, and integer division cuts toward zero: 7200 seconds give 2,
  // 19800 give 5, -12600 give -3.
  TagFieldSetNumber(text, sizeof text, "ZONE", (services_.zoneSeconds != nullptr ? services_.zoneSeconds() : 0) / 3600);
  api_ = services_.lobbyCreate != nullptr ? services_.lobbyCreate(text, nullptr, nullptr) : nullptr;
  if (api_ == nullptr) return kEasyNoLobbyApi;
  const int32_t kinds[3] = {kLobbyApiKindChat, kLobbyApiKindConnection, kLobbyApiKindNotice};
  for (int i = 0; i < 3; ++i) {
    // The three message kinds share one adapter. The handles are kept because DestroyLobby needs
    // them to unregister.
    callbackHandles_[i] = services_.lobbyAddCallback(api_, kinds[i], LobbyMessageAdapter, this);
  }
  // The index in lists_ follows kListKinds: 0 games, 1 rooms, 2 users. The room methods use
  // lists_[1], and DestroyLobby closes with the same pairing, so the order must not change in one
  // place alone.
  for (int i = 0; i < 3; ++i) lists_[i] = services_.listOpen(api_, kListKinds[i], ListAdapter, this);
  login_ = services_.loginCreate != nullptr ? services_.loginCreate(api_) : nullptr;
  if (login_ == nullptr) return kEasyNoFrontEnd;
  return kEasyOk;
}

// Stores the credentials and options, creates the lobby if there is none, and submits step 1.
// kEasyOk means only that the log-in has started; the stored values are used later, as OnLoginStep
// reaches the step that needs them.
int32_t EasyLobby::Login(bool atPrefix, const char* account, const char* password, const char* persona,
                         bool sharing, bool mailOption1, bool mailOption2, bool termsAccepted) {
  account_[0] = '\0';
  persona_[0] = '\0';
  // The prefix goes in first and the names are appended, so "Bob" becomes "@Bob". With no persona
  // given the field holds "@" alone, a case that step 6 of the log-in completes.
  if (atPrefix) {
    CopyText(account_, sizeof account_, "@");
    CopyText(persona_, sizeof persona_, "@");
  }
  AppendText(account_, sizeof account_, account);
  AppendText(persona_, sizeof persona_, persona);
  // CopyText does not clear what lies behind the new terminator. Without this wipe, "abc" copied
  // over "secret99" would leave "et99" in memory.
  WipePassword();
  CopyText(password_, sizeof password_, password);
  sharing_ = sharing;
  mailLetter1_ = mailOption1 ? 'Y' : 'N';
  mailLetter2_ = mailOption2 ? 'Y' : 'N';
  termsAccepted_ = termsAccepted;
  // An error kept from an earlier attempt must not be reported by GetLoginError for this one.
  loginError_ = nullptr;
  if (api_ == nullptr) {
    const int32_t created = CreateLobby();
    if (created != kEasyOk) return created;
  }
  // Can be null although api_ is set: an earlier CreateLobby may have got the API but no front
  // end, and creation is not repeated while the API exists.
  if (login_ == nullptr) return kEasyNoFrontEnd;
  services_.loginNavigate(login_, 1);
  char text[256] = {};
  TagFieldSetString(text, sizeof text, "NAME", config_.lobbyServer);
  TagFieldSetNumber(text, sizeof text, "PORT", static_cast<int32_t>(config_.lobbyPort));
  TagFieldSetNumber(text, sizeof text, "TIME", 120000);
  services_.loginStep(login_, 1, text, this);
  return kEasyOk;
}

void EasyLobby::SendLoginText(int32_t step, const char* text) {
  services_.loginStep(login_, step, text, this);
}

// Answers the front end step by step. The step to answer is asked from the front end itself, not
// taken from the callback's argument, and each case builds the text that this step needs.
void EasyLobby::OnLoginStep(void* login, int32_t /*step*/, int32_t status) {
  // Ignores a call for a front end other than the current one, and a call made after DestroyLobby
  // has cleared login_.
  if (login == nullptr || login != login_) return;
  if (status == 2) {
    loginError_ = nullptr;
    // The error is copied before the event is raised, so a handler can already call GetLoginError.
    // If no error text is found, loginError_ stays null and GetLoginError returns false.
    if (services_.loginError != nullptr && services_.loginError(login_, services_.loginCurrentStep(login_),
                                                                &loginErrorCopy_)) {
      loginError_ = &loginErrorCopy_;
    }
    OnEvent(kEventLoginStepFailed);
    return;
  }
  const int32_t current = services_.loginCurrentStep(login_);
  char text[256] = {};
  switch (current) {
    case 2: {
      // Built with the escaping writers, so that no character of the account or the
      // password can add a field.
      TagFieldSetString(text, sizeof text, "NAME", account_);
      TagFieldSetString(text, sizeof text, "PASS", password_);
      TagFieldSetNumber(text, sizeof text, "MULTIPERS", 1);
      SendLoginText(2, text);
      // The text now holds the password as well, so this copy is wiped as soon as it has been
      // handed on instead of being left on the stack.
      WipeSecret(text, sizeof text);
      break;
    }
    case 3:
      // Without acceptance nothing is submitted, so the log-in rests at this step and the event
      // tells the caller why.
      if (!termsAccepted_) {
        OnEvent(kEventTermsRefused);
        break;
      }
      TagFieldSetNumber(text, sizeof text, "TOS", 1);
      SendLoginText(3, text);
      break;
    case 4: {
      TagFieldSetNumber(text, sizeof text, "SHARE", sharing_ ? 1 : 0);
      // The second option's letter comes first: mailOption1 true and mailOption2 false give "NY".
      const char spam[3] = {mailLetter2_, mailLetter1_, '\0'};
      TagFieldSetString(text, sizeof text, "SPAM", spam);
      SendLoginText(4, text);
      break;
    }
    case 6: {
      const int32_t personas = services_.loginPersonaCount(login_);
      const char* first = personas > 0 ? services_.loginPersona(login_, 0) : nullptr;
      // An account without a persona cannot go on, even when Login was given a persona name.
      if (first == nullptr || first[0] == '\0') {
        OnEvent(kEventLoginStuck);
        break;
      }
      // Fills in a persona that Login left open. If the account's first persona is "Bob", "@"
      // becomes "@Bob" and an empty field becomes "Bob"; a name that was given stays unchanged.
      if (strcmp(persona_, "@") == 0) {
        AppendText(persona_, sizeof persona_, first);
      } else if (persona_[0] == '\0') {
        CopyText(persona_, sizeof persona_, first);
      }
      TagFieldSetString(text, sizeof text, "PERS", persona_);
      TagFieldSetString(text, sizeof text, "MAC", services_.macText != nullptr ? services_.macText() : "");
      SendLoginText(6, text);
      break;
    }
    case 7:
      // Sent without a callback, so no outcome of this request is awaited before the log-in is
      // reported as done.
      services_.lobbyRequest(api_, FourCC("sele"), kSelectAll, nullptr, nullptr);
      OnEvent(kEventLoggedIn);
      break;
    default:
      OnEvent(kEventLoginStuck);
      break;
  }
}

void EasyLobby::Logout() {
  // The disconnect needs the API, so it comes before DestroyLobby releases it.
  if (api_ != nullptr) services_.lobbyDisconnect(api_, static_cast<int32_t>(kLobbyReasonTerm));
  DestroyLobby();
}

// Releases everything made from the lobby API before the API itself: the game first, then
// callbacks, lists and front end. Each member is reset, so a second call finds nothing to release
// and the next Login can create a new lobby.
void EasyLobby::DestroyLobby() {
  if (api_ != nullptr) {
    DestroyGame();
    for (int32_t& handle : callbackHandles_) {
      // -1 marks a handle that is not registered.
      if (handle != -1) services_.lobbyDelCallback(api_, handle);
      handle = -1;
    }
    for (int i = 0; i < 3; ++i) {
      if (lists_[i] != nullptr) services_.listClose(api_, kListKinds[i], lists_[i]);
      lists_[i] = nullptr;
    }
    if (login_ != nullptr) services_.loginDestroy(login_);
    login_ = nullptr;
    services_.lobbyDestroy(api_);
    api_ = nullptr;
  }
  // Stands outside the test so that the password is wiped even when no lobby was ever created.
  WipePassword();
}

void EasyLobby::WipePassword() { WipeSecret(password_, sizeof password_); }

// Tests the whole buffer and not just the first byte, because an empty string could still have old
// characters behind its terminator.
bool EasyLobby::PasswordWiped() const {
  for (char c : password_) {
    if (c != '\0') return false;
  }
  return true;
}

// Must be called regularly, since the lobby API and the gateway client are driven from here. The
// gateway client is served even without a lobby. Invitations are checked only in the host and
// client modes, as a direct client works without the game manager.
void EasyLobby::Update() {
  if (upnp_ != nullptr) services_.upnpUpdate(upnp_);
  if (api_ != nullptr) {
    services_.lobbyUpdate(api_);
    if ((mode_ == kEasyModeHost || mode_ == kEasyModeClient) && gameManager_ != nullptr &&
        services_.gameCheckInvite != nullptr) {
      services_.gameCheckInvite(gameManager_);
    }
  }
}

// ---- rooms

int32_t EasyLobby::GetRoomCount() const {
  return lists_[1] != nullptr ? LobbyListVisible(lists_[1]) : 0;
}

const LobbyRoomRecord* EasyLobby::GetRoom(int32_t index) const {
  // A negative or too large index gives null, so callers such as JoinRoom can pass an index
  // without checking it against the list first.
  if (lists_[1] == nullptr || index < 0 || index >= LobbyListVisible(lists_[1])) return nullptr;
  return static_cast<const LobbyRoomRecord*>(LobbyListGet(lists_[1], index));
}

// The comparison is exact, upper and lower case included. The two misses differ: 0 means that
// there is no room list, -1 that no room in it has the name.
int32_t EasyLobby::FindRoomIdentifier(const char* name) const {
  if (lists_[1] == nullptr) return 0;
  for (int32_t i = 0; i < GetRoomCount(); ++i) {
    const LobbyRoomRecord* room = GetRoom(i);
    if (room != nullptr && name != nullptr && strcmp(room->name, name) == 0) return room->ident;
  }
  return -1;
}

bool EasyLobby::IsRoomOpen(int32_t index) const {
  const LobbyRoomRecord* room = GetRoom(index);
  if (room == nullptr || api_ == nullptr || services_.roomFilterPasses == nullptr) return false;
  // The room's entry filter: value, mask and the count of the conditions that follow.
  int32_t count = room->custom[2];
  // The count comes from the room's record and is held between 0 and the numbers stored behind the
  // first three. Without the limit the filter could read past the end of custom.
  if (count < 0) count = 0;
  if (count > kLobbyCustomNumbers - 3) count = kLobbyCustomNumbers - 3;
  const LobbyFilter filter{room->custom[0], room->custom[1], count, room->custom + 3};
  return services_.roomFilterPasses(api_, &filter);
}

// kEasyOk says that the request was sent. Whether the room was entered is known when the "move"
// reply raises kEventRoomJoined or kEventRoomJoinFailed.
int32_t EasyLobby::JoinRoom(int32_t index, const char* password) {
  const LobbyRoomRecord* room = GetRoom(index);
  if (room == nullptr) {
    RaiseFailure(kEventRoomJoinFailed, kEasyBadRoom);
    return kEasyBadRoom;
  }
  char text[256] = {};
  TagFieldSetString(text, sizeof text, "NAME", room->name);
  if (password != nullptr) TagFieldSetString(text, sizeof text, "PASS", password);
  if (Request(FourCC("move"), text) < 0) {
    RaiseFailure(kEventRoomJoinFailed, kEasyNotSent);
    return kEasyNotSent;
  }
  return kEasyOk;
}

// Leaving is a move too, so its reply takes the same path as a join and raises the same room
// events. A failure to send is only returned, with no event.
int32_t EasyLobby::LeaveRoom() {
  return Request(FourCC("move"), "IDENT=0") < 0 ? kEasyNotSent : kEasyOk;
}

// ---- games

int32_t EasyLobby::Request(uint32_t command, const char* text) {
  // Callers take a negative result as "not sent". Otherwise the result is the request's
  // identifier, which RequestUserInfo keeps to recognise its reply.
  if (api_ == nullptr) return -1;
  return services_.lobbyRequest(api_, command, text, LobbyMessageAdapter, this);
}

// The code is held in requestError_ only while OnEvent runs, so a handler has to read it there;
// afterwards it is 0 again.
void EasyLobby::RaiseFailure(int32_t event, int32_t code) {
  requestError_ = code;
  OnEvent(event);
  requestError_ = 0;
}

// Sets the mode and creates what is still missing. ConnApi and the game manager are kept when they
// exist, so a new port or new configuration takes effect only after DestroyGame. The mode is set
// first and stays set when a later step fails.
int32_t EasyLobby::SetupGame(int32_t mode, uint16_t gamePort, bool voice, uint16_t clientPort) {
  mode_ = mode;
  if (upnp_ == nullptr && services_.upnpCreate != nullptr) upnp_ = services_.upnpCreate();
  if (connApi_ == nullptr) {
    if (voice) {
      // No voice module in this build: a game with voice cannot be set up.
      RaiseFailure(kEventGameCreateFailed, kEasyNoConnApi);
      return kEasyNoConnApi;
    }
    // ConnApi takes its demangler host when it is created.
    const bool mangleHostGood = ApplyMangleHostSetting();
    // One place more than the configured players is reserved: 8 players give 9. HostGame adds the
    // same one to MAXSIZE.
    connApi_ = services_.connCreate(gamePort, static_cast<int32_t>(config_.maxPlayers) + 1, ConnApiAdapter, this);
    if (connApi_ == nullptr) {
      RaiseFailure(kEventGameCreateFailed, kEasyNoConnApi);
      return kEasyNoConnApi;
    }
    // The result is kept in a flag because the setting has to be applied before ConnApi is
    // created, while this control call needs the created object.
    if (!mangleHostGood) services_.connControl(connApi_, FourCC("mngl"), 0, 0, nullptr);
    services_.connControl(connApi_, FourCC("lbuf"), static_cast<int32_t>(config_.linkBufferSize), 0, nullptr);
    services_.connControl(connApi_, FourCC("time"), static_cast<int32_t>(config_.peerTimeout), 0, nullptr);
    services_.connControl(connApi_, FourCC("type"), 1, 0, nullptr);
    services_.connControl(connApi_, FourCC("vset"), voice ? 1 : 0, 0, nullptr);
    services_.connControl(connApi_, FourCC("minp"), static_cast<int32_t>(config_.inputBufferPackets), 0, nullptr);
    services_.connControl(connApi_, FourCC("mout"), static_cast<int32_t>(config_.outputBufferPackets), 0, nullptr);
    services_.connControl(connApi_, FourCC("mwid"), static_cast<int32_t>(config_.maxPacketSize), 0, nullptr);
    char context[64] = {};
    const char* serviceConfig =
        api_ != nullptr ? static_cast<const char*>(services_.lobbyData(api_, FourCC("conf"))) : nullptr;
    TagFieldGetString(TagFieldFind(serviceConfig, "CONTEXT"), context, sizeof context, "");
    const LobbyUserRecord* self =
        api_ != nullptr ? static_cast<const LobbyUserRecord*>(services_.lobbyData(api_, FourCC("self"))) : nullptr;
    uint8_t block[kConnApiBlockSize] = {};
    if (self != nullptr) memcpy(block, self->machineAddress, sizeof block);
    // The name comes from the lobby's "self" record when there is one, otherwise from the persona
    // stored at log-in; without that record the address block is left zeroed.
    services_.connOnline(connApi_, context, self != nullptr ? self->name : persona_, block);
  }
  // A direct client stops here without a game manager: it joins and leaves by plain lobby
  // requests, and OnLobbyMessage connects it to the host when the "play" record arrives.
  if (mode == kEasyModeDirectClient) {
    clientPort_ = clientPort;
    return kEasyOk;
  }
  if (gameManager_ == nullptr) {
    gameManager_ = services_.gameCreate != nullptr ? services_.gameCreate(api_, connApi_) : nullptr;
    if (gameManager_ == nullptr) {
      RaiseFailure(kEventGameCreateFailed, kEasyNoGameManager);
      return kEasyNoGameManager;
    }
  }
  services_.gameSetPersona(gameManager_, persona_);
  return kEasyOk;
}

// Adds the fields that the caller's text lacks; a field already present is kept as given. In the
// wrong mode only a code is returned, while the later failures also raise kEventGameCreateFailed.
int32_t EasyLobby::HostGame(int32_t minSize, int32_t maxSize, const char* text) {
  if (mode_ != kEasyModeHost) return kEasyWrongModeForOperation;
  if (gameManager_ == nullptr) {
    RaiseFailure(kEventGameCreateFailed, kEasyNoGameManager);
    return kEasyNoGameManager;
  }
  char game[kGameTextSize] = {};
  if (text == nullptr) text = "";
  // Strictly less, so that the terminator fits too. From here on fits stays false once a step has
  // failed, and the remaining fields are skipped.
  bool fits = strlen(text) < sizeof game;
  if (fits) CopyText(game, sizeof game, text);
  if (fits && TagFieldFind(game, "ROOM") == nullptr) {
    const int32_t room = static_cast<int32_t>(services_.lobbyStatus(api_, FourCC("room")));
    fits = TagFieldSetNumber(game, sizeof game, "~ROOM", room) >= 0;
  }
  if (fits && TagFieldFind(game, "PARAMS") == nullptr) fits = TagFieldSetString(game, sizeof game, "PARAMS", "") >= 0;
  if (fits && TagFieldFind(game, "MINSIZE") == nullptr) fits = TagFieldSetNumber(game, sizeof game, "MINSIZE", minSize) >= 0;
  if (fits && TagFieldFind(game, "MAXSIZE") == nullptr) {
    // Adds one to the caller's number, so maxSize 8 is sent as 9. A MAXSIZE already in the text is
    // not raised, so a caller that writes it must count the extra place itself.
    fits = TagFieldSetNumber(game, sizeof game, "MAXSIZE", maxSize + 1) >= 0;
  }
  // A text cut to fit would lose fields; it is refused instead.
  if (!fits || services_.gameHost(gameManager_, game, LobbyMessageAdapter, this) < 0) {
    RaiseFailure(kEventGameCreateFailed, kEasyNotSent);
    return kEasyNotSent;
  }
  return kEasyOk;
}

int32_t EasyLobby::StartGame(int32_t argument, const char* text) {
  if (mode_ != kEasyModeHost) {
    RaiseFailure(kEventGameStartFailed, kEasyWrongMode);
    return kEasyWrongMode;
  }
  if (gameManager_ == nullptr || services_.gameStart(gameManager_, text != nullptr ? text : "",
                                                     LobbyMessageAdapter, this) < 0) {
    RaiseFailure(kEventGameStartFailed, kEasyNotSent);
    return kEasyNotSent;
  }
  // Narrows the selection once the start request is out; LeaveGame asks for the full one again
  // when the host leaves.
  services_.lobbyRequest(api_, FourCC("sele"), kSelectGame, nullptr, nullptr);
  startArgument_ = argument;
  return kEasyOk;
}

int32_t EasyLobby::SetGameAttributes(const char* text) {
  if (mode_ != kEasyModeHost) {
    RaiseFailure(kEventAttributesFailed, kEasyWrongMode);
    return kEasyWrongMode;
  }
  if (Request(FourCC("gset"), text != nullptr ? text : "") < 0) {
    RaiseFailure(kEventAttributesFailed, kEasyNotSent);
    return kEasyNotSent;
  }
  return kEasyOk;
}

// Joins the usable names with commas and sends them as one "gban" request. Success means that it
// was sent; the service's answer raises kEventBanAccepted or kEventBanFailed.
int32_t EasyLobby::SubmitBanList(int32_t operation, const char* const* names, int32_t count) {
  if (mode_ != kEasyModeHost) {
    RaiseFailure(kEventBanFailed, kEasyWrongMode);
    return kEasyWrongMode;
  }
  // The list is raw text on the wire: names that could end a name or a field early are
  // left out, since they would ban someone else.
  static char joined[kBanTextSize];
  // Both buffers are static, which keeps them off the stack but shares them between all objects,
  // so two threads must not run this method at once.
  static char text[kBanTextSize];
  joined[0] = '\0';
  text[0] = '\0';
  size_t length = 0;
  int32_t kept = 0;
  for (int32_t i = 0; names != nullptr && i < count; ++i) {
    if (!IsBanListName(names[i])) {
      GetServerLog().Log(kLogWarning, "Ban list entry %s left out: it holds a character a list cannot carry\n",
                         names[i] != nullptr ? names[i] : "(none)");
      continue;
    }
    // The single operations use the first acceptable name and ignore those behind it.
    if (operation == kBanOne || operation == kUnbanOne) {
      CopyText(joined, sizeof joined, names[i]);
      kept = 1;
      break;
    }
    // A comma is counted for every name but the first: "Al" adds 2 and "Bob" adds 4, which gives
    // "Al,Bob" with length 6.
    const size_t add = strlen(names[i]) + (kept > 0 ? 1 : 0);
    // An equal length is refused too, as the terminator needs a byte. The whole list is then given
    // up, so part of a ban list is not sent as if it were complete.
    if (length + add >= sizeof joined) {
      RaiseFailure(kEventBanFailed, kEasyBanListTooLong);
      return kEasyBanListTooLong;
    }
    if (kept > 0) joined[length++] = ',';
    memcpy(joined + length, names[i], add - (kept > 0 ? 1 : 0));
    length += add - (kept > 0 ? 1 : 0);
    joined[length] = '\0';
    ++kept;
  }
  // Reached when there were no names or none was usable; an empty list is not sent.
  if (kept == 0) {
    RaiseFailure(kEventBanFailed, kEasyNotSent);
    return kEasyNotSent;
  }
  bool fits = true;
  switch (operation) {
    case kBanOne: fits = TagFieldSetString(text, sizeof text, "BAN", joined) >= 0; break;
    case kUnbanOne: fits = TagFieldSetString(text, sizeof text, "UNBAN", joined) >= 0; break;
    case kBanList:
    case kUnbanList: {
      fits = TagFieldSetNumber(text, sizeof text, "LISTMOD", 1) >= 0;
      const char* key = operation == kBanList ? "BANLIST=" : "UNBANLIST=";
      if (fits) {
        const int written = TagFieldFormat(text, sizeof text, "~%r%r", {key, joined});
        // A count below the length of key and names means that the text was cut. For "BANLIST="
        // and "Al,Bob" that is 8 + 6, so less than 14 is refused.
        fits = written >= static_cast<int>(strlen(key) + strlen(joined));
      }
      break;
    }
    default:
      RaiseFailure(kEventBanFailed, kEasyNotSent);
      return kEasyNotSent;
  }
  if (!fits) {
    RaiseFailure(kEventBanFailed, kEasyBanListTooLong);
    return kEasyBanListTooLong;
  }
  if (Request(FourCC("gban"), text) < 0) {
    RaiseFailure(kEventBanFailed, kEasyNotSent);
    return kEasyNotSent;
  }
  return kEasyOk;
}

// One request at a time: an identifier other than -1 means that a reply is still awaited. The
// persona is kept next to it, because OnLobbyMessage compares both before it accepts a reply.
int32_t EasyLobby::RequestUserInfo(const char* persona, bool online) {
  if (pendingInfoIdent_ != -1) {
    RaiseFailure(kEventUserInfoFailed, kEasyUserInfoPending);
    return kEasyUserInfoPending;
  }
  char text[128] = {};
  TagFieldSetString(text, sizeof text, "PERS", persona != nullptr ? persona : "");
  if (!online) TagFieldSetNumber(text, sizeof text, "OFFLINE", 1);
  const int32_t ident = Request(FourCC("onln"), text);
  if (ident < 0) {
    RaiseFailure(kEventUserInfoFailed, kEasyUserInfoNotSent);
    return kEasyUserInfoNotSent;
  }
  pendingInfoIdent_ = ident;
  CopyText(pendingInfoPersona_, sizeof pendingInfoPersona_, persona);
  return kEasyOk;
}

// A direct client asks the lobby itself, a client goes through its game manager. Both replies
// arrive as "gjoi" messages or through the callback given here. A wrong mode or a missing manager
// is returned without an event.
int32_t EasyLobby::JoinGame(const char* text) {
  if (text == nullptr) text = "";
  if (mode_ == kEasyModeDirectClient) {
    if (Request(FourCC("gjoi"), text) < 0) {
      RaiseFailure(kEventGameJoinFailed, kEasyNotSent);
      return kEasyNotSent;
    }
    return kEasyOk;
  }
  if (mode_ != kEasyModeClient) return kEasyWrongModeForOperation;
  if (gameManager_ == nullptr) return kEasyNoGameManager;
  if (services_.gameJoin(gameManager_, text, LobbyMessageAdapter, this) < 0) {
    RaiseFailure(kEventGameJoinFailed, kEasyNotSent);
    return kEasyNotSent;
  }
  return kEasyOk;
}

int32_t EasyLobby::QuickJoin(const char* text) {
  if (mode_ != kEasyModeClient) return kEasyWrongModeForOperation;
  if (gameManager_ == nullptr) return kEasyNoGameManager;
  if (services_.gameQuickJoin(gameManager_, text != nullptr ? text : "", LobbyMessageAdapter, this) < 0) {
    RaiseFailure(kEventGameJoinFailed, kEasyNotSent);
    return kEasyNotSent;
  }
  return kEasyOk;
}

int32_t EasyLobby::LeaveGame(const char* text) {
  if (text == nullptr) text = "";
  if (mode_ == kEasyModeHost) {
    // The host drops its connections and asks for the full selection before the leave request, so
    // both happen even if that request fails.
    if (connApi_ != nullptr) services_.connDisconnect(connApi_);
    services_.lobbyRequest(api_, FourCC("sele"), kSelectAll, nullptr, nullptr);
  }
  if (mode_ == kEasyModeDirectClient) {
    if (Request(FourCC("glea"), "FORCE=1") < 0) {
      RaiseFailure(kEventGameLeaveFailed, kEasyNotSent);
      return kEasyNotSent;
    }
    return kEasyOk;
  }
  if (gameManager_ == nullptr) {
    RaiseFailure(kEventGameLeaveFailed, kEasyNoGameManager);
    return kEasyNoGameManager;
  }
  if (services_.gameLeave(gameManager_, text, LobbyMessageAdapter, this) < 0) {
    RaiseFailure(kEventGameLeaveFailed, kEasyNotSent);
    return kEasyNotSent;
  }
  return kEasyOk;
}

int32_t EasyLobby::DestroyGame() {
  // The manager was created with the ConnApi reference, so it is released before ConnApi.
  if (gameManager_ != nullptr) {
    // No reply is wanted: the game is gone by the time it would come.
    services_.gameLeave(gameManager_, "", nullptr, nullptr);
    services_.gameDestroy(gameManager_);
    gameManager_ = nullptr;
  }
  if (connApi_ != nullptr) {
    services_.connDestroy(connApi_);
    connApi_ = nullptr;
  }
  if (upnp_ != nullptr) {
    // ConnApi's release asked the gateway to delete its mapping; that request finishes
    // before the abort, or the mapping would stay on the gateway for its whole lease.
    const uint32_t start = GetSdkTick();
    // Blocks the calling thread while the gateway client works. The wait ends when it is idle,
    // when kUpnpIdleLimitMs is reached, or after 600 passes, which sleep 5 ms each and so take at
    // least 3 seconds together.
    for (int pass = 0; pass < 600 && services_.upnpStatus(upnp_, FourCC("idle"), nullptr, 0) != 1; ++pass) {
      services_.upnpUpdate(upnp_);
      if (TickReached(GetSdkTick(), start + kUpnpIdleLimitMs)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    services_.upnpControl(upnp_, FourCC("abrt"), 0, 0, nullptr);
    // The abort needs updates to take effect. These passes do not sleep and are limited to 100, so
    // a client that never turns idle cannot hold up the release.
    for (int pass = 0; pass < 100 && services_.upnpStatus(upnp_, FourCC("idle"), nullptr, 0) != 1; ++pass) {
      services_.upnpUpdate(upnp_);
    }
    services_.upnpDestroy(upnp_);
    upnp_ = nullptr;
  }
  // Methods that need a mode refuse until SetupGame is called again.
  mode_ = kEasyModeNone;
  return kEasyOk;
}

// Completes the report with data kept from earlier messages: the authorisation text of the last
// "play" record, and the start time and name of the last "game" record. These have to arrive
// before the report is sent.
int32_t EasyLobby::SubmitScoreReport(const char* report, const char* rept) {
  if (mode_ == kEasyModeDirectClient) return kEasyWrongModeForOperation;
  static char text[kScoreTextSize];
  if (report == nullptr) report = "";
  if (strlen(report) >= sizeof text) return kEasyNotSent;
  CopyText(text, sizeof text, report);
  bool fits = TagFieldSetString(text, sizeof text, "AUTH", gameAuth_) >= 0;
  // RNK is 1 only if a "play" record supplied an authorisation text.
  fits = fits && TagFieldSetNumber(text, sizeof text, "RNK", gameAuth_[0] != '\0' ? 1 : 0) >= 0;
  if (rept != nullptr) fits = fits && TagFieldSetString(text, sizeof text, "REPT", rept) >= 0;
  fits = fits && TagFieldSetString(text, sizeof text, "SKU", config_.sku) >= 0;
  fits = fits && TagFieldSetDate(text, sizeof text, "WHEN", currentGame_.startTime) >= 0;
  fits = fits && TagFieldSetString(text, sizeof text, "ROOM", currentGame_.name) >= 0;
  if (!fits) return kEasyNotSent;
  TagFieldDivide(text, '\t');
  return Request(FourCC("rank"), text) < 0 ? kEasyNotSent : kEasyOk;
}

// Each output may be null or have size 0 and is then skipped. On false the buffers are left
// untouched, so callers must test the result before they read them.
bool EasyLobby::GetLoginError(char* title, int titleSize, char* message, int messageSize, char* advice,
                              int adviceSize) const {
  if (loginError_ == nullptr) return false;
  if (title != nullptr && titleSize > 0) CopyText(title, static_cast<size_t>(titleSize), loginError_->title);
  if (message != nullptr && messageSize > 0) CopyText(message, static_cast<size_t>(messageSize), loginError_->message);
  if (advice != nullptr && adviceSize > 0) CopyText(advice, static_cast<size_t>(adviceSize), loginError_->advice);
  return true;
}

int32_t EasyLobby::GetLoginErrorIndex() const { return loginError_ != nullptr ? loginError_->index : -1; }

// Finds the host and this player in the game's record and hands the two to ConnApi, the host in
// slot 0 and this player in slot 1. ConnApi must exist, so SetupGame has to come first.
int32_t EasyLobby::ConnectToHost(const LobbyGameRecord& game, uint32_t /*flags*/) {
  if (connApi_ == nullptr) return kEasyNoConnApi;
  ConnApiClientInfo entries[2] = {};
  bool found[2] = {false, false};
  // The count is limited to the size of the players array; a negative one means that the loop does
  // not run.
  const int32_t players = game.playerCount < kLobbyGamePlayers ? game.playerCount : kLobbyGamePlayers;
  for (int32_t i = 0; i < players; ++i) {
    const LobbyGamePlayer& player = game.players[i];
    const int slot = LobbyNameCompare(player.persona, game.host) == 0 ? 0
                     : LobbyNameCompare(player.persona, persona_) == 0 ? 1 : -1;
    // Skips other players and repeated names: the first match fills a slot and later ones do not
    // overwrite it.
    if (slot < 0 || found[slot]) continue;
    ConnApiClientInfo& entry = entries[slot];
    entry.publicAddress = player.address;
    entry.privateAddress = player.privateAddress;
    memcpy(entry.block, player.machineAddress, sizeof entry.block);
    CopyText(entry.persona, sizeof entry.persona, player.persona);
    found[slot] = true;
  }
  // With either side missing no connection is tried.
  if (!found[0] || !found[1]) return kEasyNotSent;
  services_.connConnect(connApi_, entries, 2, static_cast<uint32_t>(game.ident));
  return kEasyOk;
}

// ---- events

void EasyLobby::OnConnApiEvent(ConnApiRef* connApi, const ConnApiCbInfo* event) {
  // Readers of event 21 index the client list with it.
  const ConnApiClientList* list =
      connApi != nullptr && services_.connClients != nullptr ? services_.connClients(connApi) : nullptr;
  // Drops an event whose index does not fit the present client list, because readers use that
  // index without a further check.
  if (list == nullptr || event->clientIndex < 0 || event->clientIndex >= list->count) return;
  // The pointer is lent for the duration of OnEvent only; a handler that needs the data later must
  // copy it.
  peerEvent_ = event;
  OnEvent(kEventPeerChanged);
  peerEvent_ = nullptr;
}

void EasyLobby::OnEvent(int32_t event) {
  if (event != kEventPeerChanged || peerEvent_ == nullptr) return;
  // For a client, a lost peer means that the game is over; a host goes on when one client drops.
  // The forced leave is sent without a callback, so kEventGameLeft is raised here and not on a
  // reply. That inner call returns at the first test, so it cannot loop.
  if (peerEvent_->newStatus == CONNAPI_STATUS_DISC &&
      (mode_ == kEasyModeDirectClient || mode_ == kEasyModeClient)) {
    if (api_ != nullptr) services_.lobbyRequest(api_, FourCC("glea"), "FORCE=1", nullptr, nullptr);
    OnEvent(kEventGameLeft);
  }
}

void EasyLobby::OnLobbyMessage(LobbyApi* /*api*/, const LobbyApiMessage* message) {
  const char* text = message->text != nullptr ? message->text : "";
  const bool ok = message->result == 0;
  // Shared by the commands whose reply says just yes or no: result 0 raises the first event,
  // anything else raises the second with the result as its error code.
  auto outcome = [&](int32_t success, int32_t failure) {
    if (ok) {
      OnEvent(success);
    } else {
      RaiseFailure(failure, message->result);
    }
  };
  // Has to come before the command switch, because in these messages the command is a list kind.
  if (message->kind == kListChangeKind) {
    switch (message->command) {
      case kLobbyKindRooms: OnEvent(kEventRoomsChanged); break;
      case kLobbyKindUsers: OnEvent(kEventUsersChanged); break;
      case kLobbyKindRoomGames: OnEvent(kEventGamesChanged); break;
      default: break;
    }
    return;
  }
  switch (message->command) {
    case FourCC("conn"):
      break;
    case FourCC("disc"):
      // The event comes first, so a handler still finds the mode and the game's objects in place.
      // Only the game is released afterwards; the lobby API stays.
      OnEvent(kEventConnectionLost);
      DestroyGame();
      break;
    case FourCC("game"):
      LobbyDecodeGame(&currentGame_, text);
      OnEvent(kEventGameRecord);
      break;
    case FourCC("play"): {
      static LobbyGameRecord played;
      LobbyDecodeGame(&played, text);
      // Kept for SubmitScoreReport, which sends it as AUTH.
      CopyText(gameAuth_, sizeof gameAuth_, played.auth);
      if (mode_ == kEasyModeDirectClient) ConnectToHost(played, 0);
      break;
    }
    case FourCC("move"):
      // Notices registered in CreateLobby come through this handler too. Only a reply to a request
      // may change the stored room.
      if (message->kind != kLobbyApiKindReply) break;
      if (ok) {
        // A reply without an identifier stores -1, and one without a name gets "Lobby", so
        // roomName_ is not empty after a successful move.
        roomIdent_ = TagFieldGetNumber(TagFieldFind(text, "IDENT"), -1);
        TagFieldGetString(TagFieldFind(text, "NAME"), roomName_, sizeof roomName_, "");
        if (roomName_[0] == '\0') CopyText(roomName_, sizeof roomName_, "Lobby");
        OnEvent(kEventRoomJoined);
      } else {
        RaiseFailure(kEventRoomJoinFailed, message->result);
      }
      break;
    case FourCC("gcre"): outcome(kEventGameCreated, kEventGameCreateFailed); break;
    case FourCC("gjoi"): outcome(kEventGameJoined, kEventGameJoinFailed); break;
    case FourCC("gsta"): outcome(kEventGameStarted, kEventGameStartFailed); break;
    case FourCC("glea"):
    case FourCC("gdel"): outcome(kEventGameLeft, kEventGameLeaveFailed); break;
    case FourCC("rank"): outcome(kEventScoreAccepted, kEventScoreFailed); break;
    case FourCC("gban"): outcome(kEventBanAccepted, kEventBanFailed); break;
    case FourCC("gset"): outcome(kEventAttributesChanged, kEventAttributesFailed); break;
    case FourCC("onln"): {
      // A reply with another identifier, or one that comes when nothing is pending, is ignored.
      if (pendingInfoIdent_ == -1 || message->ident != pendingInfoIdent_) break;
      // The reply to the pending request ends the wait whatever it says.
      pendingInfoIdent_ = -1;
      char persona[kPersonaSize] = {};
      TagFieldGetString(TagFieldFind(text, "PERS"), persona, sizeof persona, "");
      if (!ok) {
        RaiseFailure(kEventUserInfoFailed, message->result);
        break;
      }
      // Identifier and persona must both match, so that a record of another account is not
      // reported as the one asked for.
      if (LobbyNameCompare(persona, pendingInfoPersona_) != 0) {
        RaiseFailure(kEventUserInfoFailed, kEasyUserInfoNotSent);
        break;
      }
      static LobbyUserRecord user;
      static UserInfoRecord info;
      LobbyDecodeUser(&user, text);
      // The record is static and keeps the previous reply, so it is cleared before it is filled
      // again.
      info = UserInfoRecord{};
      info.ident = user.ident;
      CopyText(info.name, sizeof info.name, user.name);
      TagFieldGetString(TagFieldFind(text, "M"), info.m, sizeof info.m, "");
      info.flags = user.flags;
      info.address = user.address;
      // These copies take their length from the target, so the matching source field must be at
      // least as large. Keep that in mind when a size changes in either record.
      memcpy(info.p, user.pingText, sizeof info.p);
      memcpy(info.s, user.s, sizeof info.s);
      memcpy(info.x, user.x, sizeof info.x);
      info.r = user.r;
      info.g = user.gameIdent;
      memcpy(info.colour, user.colour, sizeof info.colour);
      info.attributes = user.attributes;
      info.level = user.level;
      info.mode = user.mode;
      memcpy(info.userSet, user.userSet, sizeof info.userSet);
      info.hw = user.hw;
      info.rp = user.rp;
      info.privateAddress = user.privateAddress;
      memcpy(info.machineAddress, user.machineAddress, sizeof info.machineAddress);
      info.location = user.location;
      memcpy(info.ci, user.ci, sizeof info.ci);
      memcpy(info.ct, user.ct, sizeof info.ct);
      // Points to the static record only while the event runs, and the next reply overwrites that
      // record. A handler has to copy what it wants to keep.
      userInfo_ = &info;
      OnEvent(kEventUserInfo);
      userInfo_ = nullptr;
      break;
    }
    case FourCC("chat"):
    case FourCC("priv"):
    case FourCC("cast"): {
      // Read and not used.
      char sender[32];
      char body[256];
      TagFieldGetString(TagFieldFind(text, "N"), sender, sizeof sender, "");
      TagFieldGetString(TagFieldFind(text, "T"), body, sizeof body, "");
      break;
    }
    default:
      break;
  }
}
