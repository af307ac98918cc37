#include "server/online_server.h"

void OnlineServer::Setup() {}       // TODO(pending): online server
void OnlineServer::Shutdown() {}    // TODO(pending): online server
void OnlineServer::Start() {}       // TODO(pending): online server
void OnlineServer::Update() {}      // TODO(pending): online server
void OnlineServer::EndSession() {}  // TODO(pending): online server
