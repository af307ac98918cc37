#pragma once

#include <cstdint>

#include "server/online/online_pool_hooks.h"

// TODO(pending): the online-server layer (start, update, end of session, shutdown, the
// server lobby and the score-report queue). Its set-up gives the online library its memory
// hooks and the service identity.
class OnlineServer {
 public:
  static void Setup();
  static void Shutdown();
  // Logs in and hosts the lobby (once per lobby phase).
  static void Start();
  // Every lobby step and every frame of a session.
  static void Update();
  // Ends the lobby game and writes the ban list (end of a session).
  static void EndSession();
};

// The service port of a region: 11190 for the regions of the North-American service, else
// 11180.
uint32_t ServicePortOfRegion(const char* region);
// The settings AGFX_SERVICE_HOST and AGFX_SERVICE_PORT replace the built-in host and port.
ServiceIdentity BuildServerIdentity(const char* region, const char* regionProductCode,
                                    int32_t maxPlayers);
// The built-in service host ("*": reached securely).
const char* DefaultServiceHost();
// Builds this server's identity and hands it to the online layer.
void ApplyServerIdentity();
