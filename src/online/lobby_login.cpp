/*
 * Answers the login calls with constants and keeps no state. Creation returns null, and a step
 * returns -1 without running its callback, so no completion follows.
 */
#include "online/lobby_login.h"

// The empty braces zero every record, so the table has its full length but no entries filled in.
const LobbyLoginErrorRecord kLobbyLoginErrors[kLobbyLoginErrorCount] = {};
uint32_t LobbyLoginErrorCode(int32_t) { return 0; }
LobbyLogin* LobbyLoginCreate(LobbyApi*, const LobbyLoginErrorRecord*) { return nullptr; }
void LobbyLoginDestroy(LobbyLogin*) {}
void LobbyLoginReset(LobbyLogin*) {}
int32_t LobbyLoginNavigate(LobbyLogin*, int32_t) { return -1; }
int32_t LobbyLoginStep(LobbyLogin*, int32_t, const char*, LobbyLoginStepFn, void*) { return -1; }
int32_t LobbyLoginCurrentStep(const LobbyLogin*) { return 0; }
// The same status for every step, whatever index is asked for.
int32_t LobbyLoginStepStatus(const LobbyLogin*, int32_t) { return 3; }
const LobbyLoginPersonaList* LobbyLoginPersonas(const LobbyLogin*) { return nullptr; }
const LobbyLoginErrorRecord* LobbyLoginError(LobbyLogin*, int32_t) { return nullptr; }
int32_t LobbyLoginErrorIndex(const LobbyLogin*, const LobbyLoginErrorRecord*) { return -1; }
int32_t LobbyLoginCancel(LobbyLogin*, int32_t) { return -1; }
void LobbyLoginSetAuto(LobbyLogin*, const char*, const char*, const char*) {}
