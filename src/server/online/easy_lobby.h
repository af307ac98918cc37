#pragma once

// EasyLobby: the server's one client of the online service's lobby. It creates the lobby API
// and the log-in front end, answers the log-in steps, joins a room, hosts, starts, updates and
// leaves the lobby game through the game manager and ConnApi, sends score reports, ban lists
// and user-information requests, and turns every completed request, pushed message and peer
// change into one numbered lobby event given to OnEvent. Main thread only; it owns no thread,
// everything runs inside Update.
//
// The online library's pieces are reached through EasyLobbyServices, a table of functions
// that defaults to the library's own, so that tests can stand a fake lobby in their place.

#include <cstdint>

#include "online/links/conn_api.h"
#include "online/lobby/lobby_api.h"
#include "online/lobby/lobby_list_store.h"
#include "online/lobby/lobby_records.h"

struct ProtoUpnpState;

// The lobby client's configuration, filled from the service identity.
struct LobbyClientConfig {
  char vers[64];
  char sku[32];
  char slus[32];
  char language[16];
  char lobbyServer[128];
  uint32_t lobbyPort;
  uint32_t maxPlayers;
  uint32_t peerTimeout;    // ms
  uint32_t linkBufferSize;
  uint32_t inputBufferPackets;
  uint32_t outputBufferPackets;
  uint32_t maxPacketSize;
  uint16_t gameVersion;
};

// An 'onln' reply in a fixed layout.
struct UserInfoRecord {
  int32_t ident;
  char name[16];
  char m[20];
  uint32_t flags;
  uint32_t address;  // host order
  char p[8];
  char s[260];
  char x[132];
  int32_t r;
  int32_t g;
  uint8_t colour[4];
  uint32_t attributes;
  int32_t level;
  int32_t mode;
  char userSet[36];
  int32_t hw;
  int32_t rp;
  uint32_t privateAddress;  // host order
  char machineAddress[64];
  uint32_t location;
  char ci[20];
  char ct[8];
};

// The front end's error record as EasyLobby reads it.
struct EasyLobbyLoginError {
  const char* title;
  const char* message;
  const char* advice;
  int32_t index;  // its position in the front end's table
};

struct EasyLobbyServices {
  // Lobby API.
  LobbyApi* (*lobbyCreate)(const char* text, LobbyApiCallbackFn callback, void* ref);
  void (*lobbyDestroy)(LobbyApi* api);
  void (*lobbyDisconnect)(LobbyApi* api, int32_t reason);
  int32_t (*lobbyRequest)(LobbyApi* api, uint32_t command, const char* text,
                          LobbyApiCallbackFn callback, void* ref);
  void (*lobbyUpdate)(LobbyApi* api);
  intptr_t (*lobbyStatus)(LobbyApi* api, uint32_t selector);
  const void* (*lobbyData)(LobbyApi* api, uint32_t selector);
  int32_t (*lobbyAddCallback)(LobbyApi* api, int32_t kind, LobbyApiCallbackFn fn, void* ref);
  int32_t (*lobbyDelCallback)(LobbyApi* api, int32_t handle);
  LobbyList* (*listOpen)(LobbyApi* api, int32_t kind, LobbyDataCallbackFn fn, void* ref);
  void (*listClose)(LobbyApi* api, int32_t kind, LobbyList* list);
  bool (*roomFilterPasses)(LobbyApi* api, const LobbyFilter* filter);

  // Log-in front end; null create: not available.
  void* (*loginCreate)(LobbyApi* api);
  void (*loginDestroy)(void* login);
  int32_t (*loginNavigate)(void* login, int32_t step);
  // The answer of a step; its outcome goes to EasyLobby::LoginStepAdapter with `ref`.
  int32_t (*loginStep)(void* login, int32_t step, const char* text, void* ref);
  int32_t (*loginCurrentStep)(void* login);
  // The persona list and its count.
  const char* (*loginPersona)(void* login, int32_t index);
  int32_t (*loginPersonaCount)(void* login);
  // The error record of the failed step; false when there is none.
  bool (*loginError)(void* login, int32_t step, EasyLobbyLoginError* error);

  // Game manager; null create: not available.
  void* (*gameCreate)(LobbyApi* api, ConnApiRef* connApi);
  void (*gameDestroy)(void* manager);
  void (*gameSetPersona)(void* manager, const char* persona);
  int32_t (*gameHost)(void* manager, const char* text, LobbyApiCallbackFn fn, void* ref);
  int32_t (*gameJoin)(void* manager, const char* text, LobbyApiCallbackFn fn, void* ref);
  int32_t (*gameQuickJoin)(void* manager, const char* text, LobbyApiCallbackFn fn, void* ref);
  int32_t (*gameStart)(void* manager, const char* text, LobbyApiCallbackFn fn, void* ref);
  int32_t (*gameLeave)(void* manager, const char* text, LobbyApiCallbackFn fn, void* ref);
  void (*gameCheckInvite)(void* manager);

  // ConnApi.
  ConnApiRef* (*connCreate)(int32_t gamePort, int32_t maxClients, ConnApiCallbackFn fn, void* ref);
  void (*connDestroy)(ConnApiRef* connApi);
  int32_t (*connControl)(ConnApiRef* connApi, uint32_t selector, int32_t value, int32_t value2,
                         void* pointer);
  void (*connOnline)(ConnApiRef* connApi, const char* gameName, const char* persona,
                     const uint8_t* block);
  void (*connConnect)(ConnApiRef* connApi, const ConnApiClientInfo* clients, int32_t count,
                      uint32_t sessionId);
  void (*connDisconnect)(ConnApiRef* connApi);
  int32_t (*connStatus)(ConnApiRef* connApi, uint32_t selector, void* buffer, int32_t length);
  const ConnApiClientList* (*connClients)(ConnApiRef* connApi);

  // UPnP.
  ProtoUpnpState* (*upnpCreate)();
  void (*upnpDestroy)(ProtoUpnpState* upnp);
  int32_t (*upnpControl)(ProtoUpnpState* upnp, uint32_t selector, intptr_t value, intptr_t value2,
                         const void* pointer);
  int32_t (*upnpStatus)(ProtoUpnpState* upnp, uint32_t selector, void* buffer, int32_t size);
  void (*upnpUpdate)(ProtoUpnpState* upnp);

  // The hardware address text for MID and MAC.
  const char* (*macText)();
  // Local time minus UTC in seconds, east positive.
  int32_t (*zoneSeconds)();
};

// The online library's own pieces.
const EasyLobbyServices& EasyLobbyDefaultServices();
// The front end and game manager of the library, filled into a table (left as it is when the
// library has none).
void EasyLobbyInstallLoginAndGames(EasyLobbyServices* services);

// Return codes.
enum EasyLobbyCode : int32_t {
  kEasyOk = 0,
  kEasyLobbyExists = 2,
  kEasyNoLobbyApi = 3,
  kEasyNoFrontEnd = 4,
  kEasyNoConnApi = 5,
  kEasyNoGameManager = 6,
  kEasyBadRoom = 7,
  kEasyWrongMode = 8,
  kEasyNotSent = 9,
  kEasyWrongModeForOperation = 11,
  kEasyBanListTooLong = 12,
  kEasyUserInfoPending = 13,
  kEasyUserInfoNotSent = 14,
};

// Lobby events.
enum EasyLobbyEvent : int32_t {
  kEventLoggedIn = 0,
  kEventConnectionLost = 1,
  kEventTermsRefused = 2,
  kEventLoginStepFailed = 3,
  kEventLoginStuck = 4,
  kEventRoomsChanged = 5,
  kEventUsersChanged = 6,
  kEventGamesChanged = 7,
  kEventRoomJoined = 8,
  kEventRoomJoinFailed = 9,
  kEventGameCreated = 10,
  kEventGameCreateFailed = 11,
  kEventGameJoined = 12,
  kEventGameJoinFailed = 13,
  kEventGameRecord = 14,
  kEventGameStarted = 15,
  kEventGameStartFailed = 16,
  kEventGameLeft = 17,
  kEventGameLeaveFailed = 18,
  kEventScoreAccepted = 19,
  kEventScoreFailed = 20,
  kEventPeerChanged = 21,
  kEventBanFailed = 22,
  kEventBanAccepted = 23,
  kEventAttributesFailed = 24,
  kEventAttributesChanged = 25,
  kEventUserInfoFailed = 26,
  kEventUserInfo = 27,
};

// Modes.
enum EasyLobbyMode : int32_t {
  kEasyModeNone = 0,
  kEasyModeHost = 1,
  kEasyModeDirectClient = 2,
  kEasyModeClient = 3,
};

// Ban-list operations.
enum EasyLobbyBanOp : int32_t {
  kBanOne = 0,
  kUnbanOne = 1,
  kBanList = 2,
  kUnbanList = 3,
};

class EasyLobby {
 public:
  static constexpr int kAccountSize = 21;  // "@" and the 19 characters of the command line
  static constexpr int kPasswordSize = 20;
  static constexpr int kPersonaSize = 16;
  static constexpr int kRoomNameSize = 36;
  static constexpr int kGameTextSize = 512;
  static constexpr int kScoreTextSize = 3072;
  static constexpr int kBanTextSize = 7168;
  static constexpr uint32_t kUpnpIdleLimitMs = 3000;

  explicit EasyLobby(const EasyLobbyServices* services = nullptr);
  virtual ~EasyLobby();
  EasyLobby(const EasyLobby&) = delete;
  EasyLobby& operator=(const EasyLobby&) = delete;

  virtual void Update();
  virtual void OnEvent(int32_t event);
  virtual void OnLoginStep(void* login, int32_t step, int32_t status);
  virtual void OnVoipEvent() {}
  virtual void OnConnApiEvent(ConnApiRef* connApi, const ConnApiCbInfo* event);
  virtual void OnLobbyMessage(LobbyApi* api, const LobbyApiMessage* message);

  int32_t Configure(const LobbyClientConfig& config);
  int32_t CreateLobby();
  int32_t Login(bool atPrefix, const char* account, const char* password, const char* persona,
                bool sharing, bool mailOption1, bool mailOption2, bool termsAccepted);
  void Logout();
  void DestroyLobby();

  int32_t GetRoomCount() const;
  const LobbyRoomRecord* GetRoom(int32_t index) const;
  int32_t FindRoomIdentifier(const char* name) const;
  bool IsRoomOpen(int32_t index) const;
  int32_t JoinRoom(int32_t index, const char* password);
  int32_t LeaveRoom();

  int32_t SetupGame(int32_t mode, uint16_t gamePort, bool voice, uint16_t clientPort);
  int32_t HostGame(int32_t minSize, int32_t maxSize, const char* text);
  int32_t StartGame(int32_t argument, const char* text);
  int32_t SetGameAttributes(const char* text);
  int32_t SubmitBanList(int32_t operation, const char* const* names, int32_t count);
  int32_t RequestUserInfo(const char* persona, bool online);
  int32_t JoinGame(const char* text);
  int32_t QuickJoin(const char* text);
  int32_t LeaveGame(const char* text);
  int32_t DestroyGame();
  int32_t SubmitScoreReport(const char* report, const char* rept);
  bool GetLoginError(char* title, int titleSize, char* message, int messageSize, char* advice,
                     int adviceSize) const;
  int32_t GetLoginErrorIndex() const;
  int32_t ConnectToHost(const LobbyGameRecord& game, uint32_t flags);

  // Accessors.
  int32_t Mode() const { return mode_; }
  LobbyApi* Api() const { return api_; }
  ConnApiRef* Conn() const { return connApi_; }
  void* GameManager() const { return gameManager_; }
  ProtoUpnpState* Upnp() const { return upnp_; }
  const LobbyClientConfig& Config() const { return config_; }
  const LobbyGameRecord& CurrentGame() const { return currentGame_; }
  const char* Persona() const { return persona_; }
  const char* Account() const { return account_; }
  const char* RoomName() const { return roomName_; }
  int32_t RoomIdent() const { return roomIdent_; }
  const char* GameAuth() const { return gameAuth_; }
  int32_t RequestError() const { return requestError_; }
  const ConnApiCbInfo* PeerEvent() const { return peerEvent_; }
  const UserInfoRecord* UserInfo() const { return userInfo_; }
  const EasyLobbyLoginError* LoginError() const { return loginError_; }
  int32_t StartArgument() const { return startArgument_; }
  int32_t PendingUserInfo() const { return pendingInfoIdent_; }
  bool PasswordWiped() const;

  // The library's callback signatures.
  static void LobbyMessageAdapter(LobbyApi* api, const LobbyApiMessage* message, void* ref);
  static void LoginStepAdapter(void* login, int32_t step, int32_t status, void* ref);
  static void ConnApiAdapter(ConnApiRef* connApi, const ConnApiCbInfo* event, void* ref);
  static void ListAdapter(LobbyCore* core, const LobbyDataEvent* event, void* ref);

 protected:
  const EasyLobbyServices& services() const { return services_; }
  // Raises the event with the request error set for its duration.
  void RaiseFailure(int32_t event, int32_t code);
  // A request of this object whose reply comes back to OnLobbyMessage.
  int32_t Request(uint32_t command, const char* text);

 private:
  void WipePassword();
  void SendLoginText(int32_t step, const char* text);

  EasyLobbyServices services_;
  const EasyLobbyLoginError* loginError_ = nullptr;
  EasyLobbyLoginError loginErrorCopy_{};
  int32_t requestError_ = 0;
  const ConnApiCbInfo* peerEvent_ = nullptr;
  const UserInfoRecord* userInfo_ = nullptr;
  LobbyClientConfig config_{};
  int32_t mode_ = kEasyModeNone;
  LobbyApi* api_ = nullptr;
  void* login_ = nullptr;
  ConnApiRef* connApi_ = nullptr;
  void* gameManager_ = nullptr;
  ProtoUpnpState* upnp_ = nullptr;
  char account_[kAccountSize] = {};
  char password_[kPasswordSize] = {};
  char persona_[kPersonaSize] = {};
  char roomName_[kRoomNameSize] = {};
  int32_t roomIdent_ = -1;
  LobbyGameRecord currentGame_{};
  char gameAuth_[64] = {};
  bool sharing_ = false;
  char mailLetter1_ = 'N';
  char mailLetter2_ = 'N';
  bool termsAccepted_ = false;
  int32_t callbackHandles_[3] = {-1, -1, -1};
  int32_t startArgument_ = 0;
  LobbyList* lists_[3] = {};  // games, rooms, users
  uint16_t clientPort_ = 0;
  int32_t pendingInfoIdent_ = -1;
  char pendingInfoPersona_[kPersonaSize] = {};
};
