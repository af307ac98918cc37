#pragma once

// The log-in front end ('llgn'): a stack of numbered log-in steps that the caller answers one
// by one through the lobby API: 1 connect, 2 account, 3 terms, 4 mail options, 6 persona,
// 7 logged in. Main thread only.

#include <cstdint>

#include "online/lobby/lobby_api.h"

struct LobbyLogin;

constexpr int32_t kLobbyLoginStepBase = 0;
constexpr int32_t kLobbyLoginStepConnect = 1;
constexpr int32_t kLobbyLoginStepAccount = 2;
constexpr int32_t kLobbyLoginStepTerms = 3;
constexpr int32_t kLobbyLoginStepMail = 4;
constexpr int32_t kLobbyLoginStepPersona = 6;
constexpr int32_t kLobbyLoginStepDone = 7;
// Navigation: one step back.
constexpr int32_t kLobbyLoginBack = 0x1000;

// Step status.
constexpr int32_t kLobbyLoginWaiting = 0;
constexpr int32_t kLobbyLoginPending = 1;
constexpr int32_t kLobbyLoginFailed = 2;
constexpr int32_t kLobbyLoginMovedOn = 3;

// LobbyLoginStep results besides 0.
constexpr int32_t kLobbyLoginNotCurrent = -1;
constexpr int32_t kLobbyLoginBusy = -2;

constexpr int32_t kLobbyLoginStackSize = 16;
constexpr int32_t kLobbyLoginPersonaCount = 4;
constexpr int32_t kLobbyLoginTextSize = 1024;
constexpr int32_t kLobbyLoginDefaultTimeout = 120000;

// One row of the error table. `flag` is 0 in the table; -1 marks the copy that carries the
// service's DOWN text, which stands for the 'down' row.
struct LobbyLoginErrorRecord {
  int32_t flag;
  const char* title;
  const char* message;
  const char* advice;
};

// The rows by result code, in this order: 'none' (also any unknown code), 'dber', 'filt',
// 'imst', 'miss', 'logn', 'lock', 'rsrv', 'time', 'down', 'disc', 'dash', 'pset', 'pass'.
constexpr int32_t kLobbyLoginErrorCount = 14;
constexpr int32_t kLobbyLoginErrorDown = 9;
extern const LobbyLoginErrorRecord kLobbyLoginErrors[kLobbyLoginErrorCount];
// The result code of a row (0 'none' ... 13 'pass').
uint32_t LobbyLoginErrorCode(int32_t index);

struct LobbyLoginPersonaList {
  int32_t count;
  char names[kLobbyLoginPersonaCount][32];
};

// What the step callback is told: the step, and 3 when it is no longer current or 2 when
// it failed.
struct LobbyLoginStepResult {
  int32_t step;
  int32_t status;
};
using LobbyLoginStepFn = void (*)(LobbyLogin* login, const LobbyLoginStepResult* result, void* ref);

// `errors` holds kLobbyLoginErrorCount rows (null: kLobbyLoginErrors) and must outlive the
// front end, which never writes it. Null when memory is short or a callback cannot be
// registered.
LobbyLogin* LobbyLoginCreate(LobbyApi* api, const LobbyLoginErrorRecord* errors);
void LobbyLoginDestroy(LobbyLogin* login);
// Clears everything but the references; the stack holds step 0.
void LobbyLoginReset(LobbyLogin* login);
// From step 0 only step 1 may be pushed; 0 pops back to the bottom; kLobbyLoginBack pops
// one step; a step replaces step 3. 0, or -1 when refused (a full stack included).
int32_t LobbyLoginNavigate(LobbyLogin* login, int32_t step);
// The caller's answer for the current step: 0, kLobbyLoginNotCurrent, or kLobbyLoginBusy while
// a request is pending. A request text that does not fit fails the step.
int32_t LobbyLoginStep(LobbyLogin* login, int32_t step, const char* text, LobbyLoginStepFn callback,
                       void* ref);
int32_t LobbyLoginCurrentStep(const LobbyLogin* login);
// The status of the step, 3 when it is not the current one.
int32_t LobbyLoginStepStatus(const LobbyLogin* login, int32_t step);
const LobbyLoginPersonaList* LobbyLoginPersonas(const LobbyLogin* login);
// The error record of the step's failed request (a pending navigation is applied first),
// null when the step did not fail.
const LobbyLoginErrorRecord* LobbyLoginError(LobbyLogin* login, int32_t step);
// The record's row in the table, kLobbyLoginErrorDown for the DOWN copy, -1 when it is not
// the front end's.
int32_t LobbyLoginErrorIndex(const LobbyLogin* login, const LobbyLoginErrorRecord* record);
// Cancels the current step's pending request (step 1: the lobby API disconnects). 0, or -1
// when the step is not current or nothing is pending.
int32_t LobbyLoginCancel(LobbyLogin* login, int32_t step);
// Logs in without asking: once connected the account is sent at once and the persona
// (null: the first) chosen. The password is wiped once sent. Null name clears it.
void LobbyLoginSetAuto(LobbyLogin* login, const char* name, const char* password, const char* persona);
