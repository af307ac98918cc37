/*
 * Drives a log-in as a stack of steps whose top is the current one. The caller answers a step with
 * LobbyLoginStep, which starts a connection or sends a request text and leaves the step pending.
 * The API's connection and reply callbacks then push, replace or fail the step, and the update
 * callback later tells the caller that it was left or failed. The request text is kept from the
 * account answer through the terms and mail steps, which add fields and send the same account
 * again. Connecting comes first: from the bottom of the stack no other step can be entered.
 */
#include "online/lobby/lobby_login.h"

#include <cstring>

#include "online/core/four_cc.h"
#include "online/lobby/lobby_transport.h"
#include "online/sockets/netconn.h"
#include "online/core/online_hooks.h"
#include "online/core/sdk_memgroup.h"
#include "online/services/tag_field.h"
#include "platform/secret_wipe.h"

// Row i belongs to kCodes[i]: LobbyLoginError uses the index that RowOf finds there, so both
// arrays must be changed together. The flag stays 0 here because LobbyLoginErrorIndex takes -1 as
// the mark of the 'down' copy.
const LobbyLoginErrorRecord kLobbyLoginErrors[kLobbyLoginErrorCount] = {
    {0, "Unknown Error", "An unknown error occurred.", "Please retry again later."},
    {0, "Error", "We are currently experiencing network difficulty.", "Please try again later."},
    {0, "Invalid Name", "The Account Name or Persona you selected is not appropriate.",
     "Please enter a different name and try again."},
    {0, "Invalid Name", "The Account Name you selected is invalid.", "Please enter a valid name and try again."},
    {0, "Error", "Missing parameter(s).", ""},
    {0, "Error", "Someone is already logged in with this account.", "Please try again later."},
    {0, "Locked Account", "Your account has been locked by Tamber Interactive.",
     "Please contact Tamber customer support."},
    {0, "Reserved", "The Account Name you selected is reserved.", "Please enter another account name and try again."},
    {0, "Server Error", "You are unable to connect to the Tamber server at this time.",
     "Please check your network connection or try again later."},
    {0, "Error", "The Tamber server is currently down.", ""},
    {0, "Error", "Your connection has been interrupted.",
     "Please check to see if you are still connected to your ISP or try again later."},
    {0, "Tamber Connect",
     "Before you can begin playing online, you must validate your current Tamber Sports Online Account.",
     "To validate your account, please go to Account Setup."},
    {0, "Error", "Someone is already logged in with this account.", "Please try again later."},
    {0, "Invalid Password", "Your Tamber Login Account password is incorrect.",
     "Please use Tamber Connect to change your password or have your old password E-mailed to you."},
};

namespace {

constexpr uint32_t kLobbyLoginTag = FourCC("llgn");
// Searched from the front by RowOf. Index 0 doubles as the fallback for unknown codes, and 'down'
// must stay at index kLobbyLoginErrorDown, which Fail uses directly.
constexpr uint32_t kCodes[kLobbyLoginErrorCount] = {
    FourCC("none"), FourCC("dber"), FourCC("filt"), FourCC("imst"), FourCC("miss"), FourCC("logn"), FourCC("lock"),
    FourCC("rsrv"), FourCC("time"), FourCC("down"), FourCC("disc"), FourCC("dash"), FourCC("pset"), FourCC("pass")};
// Not 0, because 0 is a real target: the bottom of the stack.
constexpr int32_t kNoNavigation = -1;
constexpr int kDownTextSize = 256;

}  // namespace

// Lives in raw memory that is zeroed and wiped as a block, so members must be plain data for which
// zero bytes are a valid start. It must not be copied by value: downRecord can point into its own
// downText, and the registered callbacks hold its address.
struct LobbyLogin {
  LobbyApi* api;
  uint32_t memGroup;
  const LobbyLoginErrorRecord* errors;
  int32_t connectionHandle;  // kind 3
  int32_t updateHandle;      // kind 5
  // stack[top] is the current step; zeroed memory therefore already means step 0 at the bottom.
  int32_t stack[kLobbyLoginStackSize];
  int32_t top;
  int32_t status;
  // The target asked for while a request was pending, or kNoNavigation.
  int32_t navigation;
  // Above 0 while a request is out. A pending connection attempt has no identifier, so pending
  // with 0 here means connecting.
  int32_t requestIdent;
  struct {
    int32_t step;
    LobbyLoginStepFn function;
    void* ref;
  } callback;
  LobbyLoginPersonaList personas;
  char accountName[20];
  uint32_t lastCommand;
  int32_t lastResult;
  char lastText[kLobbyLoginTextSize];
  // Outlives the account step so that the terms and mail answers can be added to it. It can hold
  // the password, hence the wipes wherever it is dropped.
  char request[kLobbyLoginTextSize];
  struct {
    char name[32];
    char password[32];
    char persona[32];
  } autoLogin;
  int32_t autoOn;
  uint8_t multiPersonas;
  // The failure that LobbyLoginError reports: its step and code.
  int32_t errorPending;
  int32_t failedStep;
  uint32_t failedCode;
  // Set once a log-in by key was refused; SendAccount then adds no stored key and uses 'auth'.
  int32_t lathFailed;
  // The 'down' row with the service's text: the caller's table is never written.
  LobbyLoginErrorRecord downRecord;
  char downText[kDownTextSize];
};

namespace {

int32_t Current(const LobbyLogin* login) { return login->stack[login->top]; }

// With 16 slots top ends at 15; a push there returns false and leaves step and status as they
// were.
bool Push(LobbyLogin* login, int32_t step) {
  if (login->top + 1 >= kLobbyLoginStackSize) return false;
  login->stack[++login->top] = step;
  login->status = kLobbyLoginWaiting;
  return true;
}

// Keeps the depth, so going back skips the replaced step: with 0, 1, 2 on the stack, replacing 2
// by 3 gives 0, 1, 3, and one step back lands on 1.
void Replace(LobbyLogin* login, int32_t step) {
  login->stack[login->top] = step;
  login->status = kLobbyLoginWaiting;
}

int32_t RowOf(uint32_t code) {
  for (int32_t i = 0; i < kLobbyLoginErrorCount; ++i) {
    if (kCodes[i] == code) return i;
  }
  return 0;
}

// Records the step along with the code, so the error can still be asked for after the caller has
// navigated away. Clearing the identifier makes a late reply to the failed request be ignored.
void Fail(LobbyLogin* login, uint32_t code, const char* downText) {
  login->status = kLobbyLoginFailed;
  login->requestIdent = 0;
  login->errorPending = 1;
  login->failedStep = Current(login);
  login->failedCode = code;
  if (code == FourCC("down")) {
    TagFieldCopy(login->downText, sizeof login->downText, downText != nullptr ? downText : "");
    // Title and advice come from the caller's row; the message is swapped only when the service
    // sent a text, otherwise the row's own message stays.
    login->downRecord = login->errors[kLobbyLoginErrorDown];
    login->downRecord.flag = -1;
    if (login->downText[0] != '\0') login->downRecord.message = login->downText;
  }
}

void OnReply(LobbyApi* api, const LobbyApiMessage* message, void* ref);

// Sends the request text as `command`; a refused send fails the step.
void LoginSend(LobbyLogin* login, uint32_t command) {
  // Every send drops the previous error, so a failure must be read before the next request goes
  // out.
  login->errorPending = 0;
  login->status = kLobbyLoginPending;
  login->lastCommand = command;
  const int32_t ident = LobbyApiRequest(login->api, command, login->request, OnReply, login);
  if (ident <= 0) {
    Fail(login, FourCC("none"), nullptr);
    return;
  }
  // OnReply accepts a reply only when it carries this identifier.
  login->requestIdent = ident;
}

// Sets a field, or fails the step when it does not fit: a cut text would lose fields.
bool Set(LobbyLogin* login, const char* key, const char* value, bool raw = false) {
  // Raw is for values that were read with TagFieldGetRaw and are passed on as they stand.
  const int n = raw ? TagFieldSetRaw(login->request, sizeof login->request, key, value)
                    : TagFieldSetString(login->request, sizeof login->request, key, value);
  // Callers must stop on false: a LoginSend after this would clear the error and make the step
  // pending again.
  if (n < 0) Fail(login, FourCC("none"), nullptr);
  return n >= 0;
}

bool AddMac(LobbyLogin* login) {
  const char* mac = NetConnGetMacText();
  return Set(login, "MAC", mac != nullptr ? mac : "");
}

// Chooses between log-in by key ('lath') and by password ('auth'). It works on the kept request
// text, so the account, terms and mail steps and the retry after a refused key can share it.
void SendAccount(LobbyLogin* login) {
  if (!AddMac(login)) return;
  char name[64];
  TagFieldGetString(TagFieldFind(login->request, "NAME"), name, sizeof name, "");
  // A key given by the caller wins over the stored one.
  if (TagFieldFind(login->request, "LKEY") == nullptr && !login->lathFailed) {
    const auto* config = static_cast<const char*>(LobbyApiGetData(login->api, FourCC("conf")));
    const auto* key = static_cast<const char*>(LobbyApiGetData(login->api, FourCC("lkey")));
    const auto* account = static_cast<const char*>(LobbyApiGetData(login->api, FourCC("acct")));
    // The stored key is added only when the configuration has LKEYLOGIN and the key was stored for
    // exactly this account name; the comparison is case-sensitive. Otherwise the request goes out
    // with what the caller gave.
    if (config != nullptr && TagFieldFind(config, "LKEYLOGIN") != nullptr && key != nullptr && key[0] != '\0' &&
        account != nullptr && name[0] != '\0' && std::strcmp(account, name) == 0) {
      if (!Set(login, "LKEY", key)) return;
    }
  }
  const bool withKey = TagFieldFind(login->request, "LKEY") != nullptr;
  LoginSend(login, withKey && !login->lathFailed ? FourCC("lath") : FourCC("auth"));
}

void SendPersona(LobbyLogin* login) {
  if (!AddMac(login)) return;
  LoginSend(login, FourCC("pers"));
}

// A new request text of the old one's INIT and PERS: the password goes with the old text.
void SendPersonaFor(LobbyLogin* login, const char* persona) {
  char init[kLobbyLoginTextSize];
  // Points into the request text, so the value is copied out before the wipe. Afterwards the
  // pointer serves only to tell whether INIT was present.
  const char* initValue = TagFieldFind(login->request, "INIT");
  if (initValue != nullptr) TagFieldGetRaw(initValue, init, sizeof init, "");
  WipeSecret(login->request, sizeof login->request);
  if (initValue != nullptr && !Set(login, "INIT", init, true)) return;
  if (!Set(login, "PERS", persona)) return;
  SendPersona(login);
}

// Handles the answer to 'auth' and 'lath'. Result 0 leads to the persona, either by a step for the
// caller or by an immediate 'pers' request; other results are four-character codes that lead to
// another step, a retry or a failure.
void OnAccountReply(LobbyLogin* login, const LobbyApiMessage* message) {
  const char* text = message->text != nullptr ? message->text : "";
  if (message->result == 0) {
    login->lathFailed = 0;
    TagFieldGetString(TagFieldFind(text, "NAME"), login->accountName, sizeof login->accountName, "");
    char list[kLobbyLoginTextSize];
    TagFieldGetString(TagFieldFind(text, "PERSONAS"), list, sizeof list, "");
    std::memset(&login->personas, 0, sizeof login->personas);
    const char* p = list;
    while (*p != '\0' && login->personas.count < kLobbyLoginPersonaCount) {
      const char* end = std::strchr(p, ',');
      // Empty entries are skipped: "Ann,,Bob" gives lengths 3, 0 and 3 and so two names. Names
      // beyond kLobbyLoginPersonaCount are ignored.
      const size_t length = end != nullptr ? static_cast<size_t>(end - p) : std::strlen(p);
      if (length > 0) {
        char* name = login->personas.names[login->personas.count++];
        // Leaves room for the terminator in the 32-byte slot; a name of 40 characters keeps its
        // first 31.
        const size_t kept = length < 31 ? length : 31;
        std::memcpy(name, p, kept);
        name[kept] = '\0';
      }
      if (end == nullptr) break;
      p = end + 1;
    }
    // Without MULTIPERS the caller sees just the first persona, which is also the one sent below.
    if (login->personas.count > 1 && !login->multiPersonas && !login->autoOn) login->personas.count = 1;
    // An account without personas cannot go on, so the step fails with the 'dash' row although the
    // service accepted the account.
    if (login->personas.count == 0) {
      Fail(login, FourCC("dash"), nullptr);
      return;
    }
    // Here the caller chooses. The persona answer brings its own request text, so the account text
    // with the password can go now.
    if (login->multiPersonas && !login->autoOn) {
      WipeSecret(login->request, sizeof login->request);
      Replace(login, kLobbyLoginStepPersona);
      return;
    }
    // The automatic log-in's persona is sent as given, without looking it up in the list; with
    // none given the first one is used.
    const char* persona = login->personas.names[0];
    if (login->autoOn && login->autoLogin.persona[0] != '\0') persona = login->autoLogin.persona;
    char chosen[32];
    TagFieldCopy(chosen, sizeof chosen, persona);
    SendPersonaFor(login, chosen);
    return;
  }
  const uint32_t code = static_cast<uint32_t>(message->result);
  // The request text is deliberately left in place for terms and mail: their answers are added to
  // it before the account is sent again.
  if (code == FourCC("tosa")) {
    Replace(login, kLobbyLoginStepTerms);
  } else if (code == FourCC("shar")) {
    Replace(login, kLobbyLoginStepMail);
  } else if (message->command == FourCC("lath") && TagFieldFind(login->request, "NAME") != nullptr) {
    // The stored key no longer holds: the same account with its password.
    login->lathFailed = 1;
    // The retry goes out as 'auth', so its reply cannot enter this branch again and there is one
    // retry at most.
    TagFieldDelete(login->request, "LKEY");
    SendAccount(login);
  } else {
    char down[kDownTextSize];
    TagFieldGetString(TagFieldFind(text, "DOWN"), down, sizeof down, "");
    WipeSecret(login->request, sizeof login->request);
    Fail(login, code, down);
  }
}

// A reply counts only while its request is the one awaited. Cancelled, failed or replaced requests
// no longer match and change nothing.
void OnReply(LobbyApi*, const LobbyApiMessage* message, void* ref) {
  auto* login = static_cast<LobbyLogin*>(ref);
  if (message->ident != login->requestIdent || login->status != kLobbyLoginPending) return;
  // Cleared before the reply is handled, because handling it may send the next request and store a
  // new identifier.
  login->requestIdent = 0;
  login->lastCommand = message->command;
  login->lastResult = message->result;
  TagFieldCopy(login->lastText, sizeof login->lastText, message->text != nullptr ? message->text : "");
  if (message->command == FourCC("pers")) {
    if (message->result == 0) {
      // Logged in: the text is no longer needed. The done step goes on top of the step that sent
      // the request, which stays below it on the stack.
      WipeSecret(login->request, sizeof login->request);
      if (!Push(login, kLobbyLoginStepDone)) Fail(login, FourCC("none"), nullptr);
    } else {
      Fail(login, static_cast<uint32_t>(message->result), nullptr);
    }
    return;
  }
  OnAccountReply(login, message);
}

// Sends the account while the connect step is still current, so the account step is not pushed and
// a failure is reported for step 1.
void SendAuto(LobbyLogin* login) {
  WipeSecret(login->request, sizeof login->request);
  login->multiPersonas = 0;
  login->lathFailed = 0;
  TagFieldCopy(login->accountName, sizeof login->accountName, login->autoLogin.name);
  const bool ok = Set(login, "NAME", login->autoLogin.name) && Set(login, "PASS", login->autoLogin.password);
  // Wiped whether or not the fields fitted; from here on the password is held in the request text.
  WipeSecret(login->autoLogin.password, sizeof login->autoLogin.password);
  if (ok) SendAccount(login);
}

// A connection matters only to a pending connect step, while a disconnection fails whichever step
// is pending. With nothing pending, a disconnection changes nothing here.
void OnConnection(LobbyApi*, const LobbyApiMessage* message, void* ref) {
  auto* login = static_cast<LobbyLogin*>(ref);
  if (message->command == FourCC("conn")) {
    if (Current(login) != kLobbyLoginStepConnect || login->status != kLobbyLoginPending) return;
    if (login->autoOn) {
      SendAuto(login);
    } else if (!Push(login, kLobbyLoginStepAccount)) {
      Fail(login, FourCC("none"), nullptr);
    }
    return;
  }
  if (message->command != FourCC("disc") || login->status != kLobbyLoginPending) return;
  const uint32_t reason = static_cast<uint32_t>(message->result);
  // The reason 'down' is kept with its text. A loss during the connect step, or the reason 'time',
  // becomes 'time'; the rest become 'disc'. For example, a connection lost while an account
  // request is out gives 'disc', unless its reason is 'time' or 'down'.
  uint32_t code = FourCC("disc");
  if (reason == FourCC("down")) {
    code = reason;
  } else if (Current(login) == kLobbyLoginStepConnect || reason == FourCC("time")) {
    code = FourCC("time");  // the service could not be reached
  }
  Fail(login, code, message->text);
}

void ApplyNavigation(LobbyLogin* login);

// Step callbacks are called from here rather than from the reply, after any deferred navigation
// has been applied. With the automatic log-in on they are not called, so the caller has to ask for
// step and status.
void OnUpdate(LobbyApi*, const LobbyApiMessage*, void* ref) {
  auto* login = static_cast<LobbyLogin*>(ref);
  ApplyNavigation(login);
  if (login->callback.function == nullptr || login->autoOn) return;
  const int32_t step = login->callback.step;
  LobbyLoginStepResult result{step, -1};
  // Example: account (2) is answered and the reply replaces it by persona (6); the remembered 2
  // differs from 6, so the callback gets step 2 with kLobbyLoginMovedOn. A step that is still
  // pending or waiting keeps its callback for a later update.
  if (step != Current(login)) {
    result.status = kLobbyLoginMovedOn;
  } else if (login->status == kLobbyLoginFailed) {
    result.status = kLobbyLoginFailed;
  } else {
    return;
  }
  // Forgotten before the call: the caller answers the next step from inside it.
  const LobbyLoginStepFn function = login->callback.function;
  void* callbackRef = login->callback.ref;
  login->callback = {0, nullptr, nullptr};
  function(login, &result, callbackRef);
}

// Moves the stack at once and leaves the new top waiting. It does not look at a running request,
// so callers make sure that nothing is pending.
int32_t Navigate(LobbyLogin* login, int32_t step) {
  const int32_t current = Current(login);
  if (step == kLobbyLoginStepBase) {
    login->top = 0;
    login->status = kLobbyLoginWaiting;
    return 0;
  }
  if (step == kLobbyLoginBack) {
    if (login->top == 0) return -1;
    --login->top;
    login->status = kLobbyLoginWaiting;
    return 0;
  }
  if (step < 1 || step > kLobbyLoginStepDone) return -1;
  if (current == kLobbyLoginStepBase && step != kLobbyLoginStepConnect) return -1;
  // Terms are replaced rather than covered, so going back later does not show them again.
  if (current == kLobbyLoginStepTerms) {
    Replace(login, step);
    return 0;
  }
  return Push(login, step) ? 0 : -1;
}

// Does nothing while a request is pending. The result of the move is dropped: a deferred target
// that proves impossible leaves the step as it was.
void ApplyNavigation(LobbyLogin* login) {
  if (login->navigation == kNoNavigation || login->status == kLobbyLoginPending) return;
  const int32_t step = login->navigation;
  login->navigation = kNoNavigation;
  Navigate(login, step);
}

// Saves what ties the front end to the API and its memory around the wipe. The callbacks stay
// registered with the same address, while personas, the step callback and the automatic log-in are
// lost.
void Clear(LobbyLogin* login) {
  LobbyApi* api = login->api;
  const uint32_t memGroup = login->memGroup;
  const LobbyLoginErrorRecord* errors = login->errors;
  const int32_t connection = login->connectionHandle;
  const int32_t update = login->updateHandle;
  WipeSecret(login, sizeof *login);
  login->api = api;
  login->memGroup = memGroup;
  login->errors = errors;
  login->connectionHandle = connection;
  login->updateHandle = update;
  // The wipe left 0, which would be taken as a request to go to the bottom.
  login->navigation = kNoNavigation;
}

}  // namespace

// An index outside the table gives 0.
uint32_t LobbyLoginErrorCode(int32_t index) {
  return index >= 0 && index < kLobbyLoginErrorCount ? kCodes[index] : 0;
}

LobbyLogin* LobbyLoginCreate(LobbyApi* api, const LobbyLoginErrorRecord* errors) {
  if (api == nullptr) return nullptr;
  // Kept in the record, because the memory must be given back to the group it came from.
  const uint32_t group = SdkMemGroupCurrent();
  auto* login = static_cast<LobbyLogin*>(P2PNet_MemAlloc(sizeof(LobbyLogin), kLobbyLoginTag, group));
  if (login == nullptr) return nullptr;
  std::memset(login, 0, sizeof *login);
  login->api = api;
  login->memGroup = group;
  login->errors = errors != nullptr ? errors : kLobbyLoginErrors;
  login->navigation = kNoNavigation;
  login->connectionHandle = LobbyApiAddCallback(api, kLobbyApiKindConnection, OnConnection, login);
  login->updateHandle = LobbyApiAddCallback(api, kLobbyApiKindUpdate, OnUpdate, login);
  // Destroy copes with the half-registered state: it skips a negative handle and removes the
  // other.
  if (login->connectionHandle < 0 || login->updateHandle < 0) {
    LobbyLoginDestroy(login);
    return nullptr;
  }
  return login;
}

// Cancels and unregisters before the memory goes, since the API holds this address in its
// callbacks. A null pointer is accepted.
void LobbyLoginDestroy(LobbyLogin* login) {
  if (login == nullptr) return;
  if (login->status == kLobbyLoginPending && login->requestIdent > 0) LobbyApiCancel(login->api, login->requestIdent);
  if (login->updateHandle >= 0) LobbyApiDelCallback(login->api, login->updateHandle);
  if (login->connectionHandle >= 0) LobbyApiDelCallback(login->api, login->connectionHandle);
  // Read before the wipe clears it.
  const uint32_t group = login->memGroup;
  WipeSecret(login, sizeof *login);
  P2PNet_MemFree(login, kLobbyLoginTag, group);
}

void LobbyLoginReset(LobbyLogin* login) {
  // Must come before Clear, which wipes the identifier needed to cancel.
  if (login->status == kLobbyLoginPending && login->requestIdent > 0) LobbyApiCancel(login->api, login->requestIdent);
  Clear(login);
}

int32_t LobbyLoginNavigate(LobbyLogin* login, int32_t step) {
  // A later call before the reply overwrites the target. The 0 returned here means noted, not that
  // the move will succeed.
  if (login->status == kLobbyLoginPending) {
    // Applied once the request is answered.
    login->navigation = step;
    return 0;
  }
  return Navigate(login, step);
}

int32_t LobbyLoginStep(LobbyLogin* login, int32_t step, const char* text, LobbyLoginStepFn callback, void* ref) {
  if (step != Current(login)) return kLobbyLoginNotCurrent;
  if (login->status == kLobbyLoginPending) return kLobbyLoginBusy;
  if (text == nullptr) text = "";
  // Stored before the step runs, so a failure found at once, such as a missing host name, still
  // reaches the callback at the next update although this call returns 0.
  login->callback = {step, callback, ref};
  switch (step) {
    case kLobbyLoginStepConnect: {
      // Read whole or not at all: a name cut to its field would be another host.
      const char* value = TagFieldFind(text, "NAME");
      char name[kLobbyHostNameLength + 1];
      // Without a buffer the call serves to get the value's full length, which shows whether the
      // copy below would be cut.
      const bool fits = TagFieldGetString(value, nullptr, 0, "") <= kLobbyHostNameLength;
      TagFieldGetString(value, name, sizeof name, "");
      const int32_t port = TagFieldGetNumber(TagFieldFind(text, "PORT"), 0);
      const int32_t time = TagFieldGetNumber(TagFieldFind(text, "TIME"), kLobbyLoginDefaultTimeout);
      login->errorPending = 0;
      if (name[0] == '\0') {
        Fail(login, FourCC("miss"), nullptr);
      } else if (!fits || LobbyApiConnect(login->api, name, port, nullptr, nullptr, time) != 0) {
        Fail(login, FourCC("none"), nullptr);
      } else {
        // Pending only now: the 'disc' of a connection that the connect ended is not this
        // attempt's.
        login->status = kLobbyLoginPending;
      }
      break;
    }
    case kLobbyLoginStepAccount: {
      WipeSecret(login->request, sizeof login->request);
      // A count other than the text's length means that it was cut; nothing of it is sent.
      if (TagFieldCopy(login->request, sizeof login->request, text) != static_cast<int>(std::strlen(text))) {
        WipeSecret(login->request, sizeof login->request);
        Fail(login, FourCC("none"), nullptr);
        break;
      }
      TagFieldGetString(TagFieldFind(login->request, "NAME"), login->accountName, sizeof login->accountName, "");
      // MULTIPERS is an option for this front end: it is remembered for the reply and taken out of
      // what is sent.
      login->multiPersonas = TagFieldGetNumber(TagFieldFind(login->request, "MULTIPERS"), 0) != 0 ? 1 : 0;
      TagFieldDelete(login->request, "MULTIPERS");
      login->lathFailed = 0;
      SendAccount(login);
      break;
    }
    case kLobbyLoginStepTerms: {
      char tos[256];
      TagFieldGetRaw(TagFieldFind(text, "TOS"), tos, sizeof tos, "");
      if (!Set(login, "TOS", tos, true)) break;
      // When the service asked for the terms, the kept account request is repeated with TOS added.
      // If the step was reached by navigation instead, nothing is sent yet and the mail step
      // follows.
      if (login->lastResult == static_cast<int32_t>(FourCC("tosa"))) {
        SendAccount(login);
      } else {
        Replace(login, kLobbyLoginStepMail);
      }
      break;
    }
    // Adds both choices to the kept account request and repeats it, so the next reply is again an
    // account reply.
    case kLobbyLoginStepMail: {
      char value[256];
      TagFieldGetRaw(TagFieldFind(text, "SPAM"), value, sizeof value, "");
      if (!Set(login, "SPAM", value, true)) break;
      // The caller's sharing choice holds; sharing is on only when none is given.
      const char* share = TagFieldFind(text, "SHARE");
      TagFieldGetRaw(share, value, sizeof value, "1");
      if (!Set(login, "SHARE", value, true)) break;
      SendAccount(login);
      break;
    }
    // Starts from the caller's text alone; nothing of the account request is carried over.
    case kLobbyLoginStepPersona: {
      WipeSecret(login->request, sizeof login->request);
      if (TagFieldCopy(login->request, sizeof login->request, text) != static_cast<int>(std::strlen(text))) {
        WipeSecret(login->request, sizeof login->request);
        Fail(login, FourCC("none"), nullptr);
        break;
      }
      SendPersona(login);
      break;
    }
    // Steps such as 0 and 7 have nothing to send; answering them just stores the callback, which
    // is then told when the step is left.
    default: break;
  }
  return 0;
}

int32_t LobbyLoginCurrentStep(const LobbyLogin* login) { return Current(login); }

// Steps not yet reached also give kLobbyLoginMovedOn.
int32_t LobbyLoginStepStatus(const LobbyLogin* login, int32_t step) {
  return step == Current(login) ? login->status : kLobbyLoginMovedOn;
}

// Points into the front end: the next accepted account reply rewrites the list and a reset clears
// it.
const LobbyLoginPersonaList* LobbyLoginPersonas(const LobbyLogin* login) { return &login->personas; }

// Compares with the step that failed, not the current one, so the record stays available after
// going back, until a new request or connection attempt clears it.
const LobbyLoginErrorRecord* LobbyLoginError(LobbyLogin* login, int32_t step) {
  ApplyNavigation(login);
  if (!login->errorPending || step != login->failedStep) return nullptr;
  if (login->failedCode == FourCC("down")) return &login->downRecord;
  return &login->errors[RowOf(login->failedCode)];
}

int32_t LobbyLoginErrorIndex(const LobbyLogin* login, const LobbyLoginErrorRecord* record) {
  if (record == nullptr) return -1;
  // Tested first because the 'down' copy lies outside the table and the range test below would
  // reject it.
  if (record->flag == -1) return kLobbyLoginErrorDown;
  if (record >= login->errors && record < login->errors + kLobbyLoginErrorCount) {
    return static_cast<int32_t>(record - login->errors);
  }
  return -1;
}

int32_t LobbyLoginCancel(LobbyLogin* login, int32_t step) {
  if (step != Current(login) || login->status != kLobbyLoginPending) return -1;
  // Waiting first, so that the disconnection below does not fail the step.
  login->status = kLobbyLoginWaiting;
  // An automatic log-in sends its requests under the connect step, so cancelling one also
  // disconnects.
  if (step == kLobbyLoginStepConnect) {
    LobbyApiDisconnect(login->api, static_cast<int32_t>(FourCC("canc")));
  } else if (login->requestIdent > 0) {
    LobbyApiCancel(login->api, login->requestIdent);
  }
  login->requestIdent = 0;
  return 0;
}

// Only stores the data: the caller still navigates to the connect step and answers it, and the
// account is sent when the connection is reported. The old entry is wiped first, so nothing of a
// longer password remains.
void LobbyLoginSetAuto(LobbyLogin* login, const char* name, const char* password, const char* persona) {
  WipeSecret(&login->autoLogin, sizeof login->autoLogin);
  login->autoOn = 0;
  if (name == nullptr) return;
  TagFieldCopy(login->autoLogin.name, sizeof login->autoLogin.name, name);
  TagFieldCopy(login->autoLogin.password, sizeof login->autoLogin.password, password != nullptr ? password : "");
  TagFieldCopy(login->autoLogin.persona, sizeof login->autoLogin.persona, persona != nullptr ? persona : "");
  login->autoOn = 1;
}
