#include "server/match/admin_commands.h"

// TODO(pending): administrator commands.
void AdminCommandManager::SendAllReady() {}
