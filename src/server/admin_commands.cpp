#include "server/admin_commands.h"

// TODO(pending): administrator commands.
void AdminCommandManager::SendAllReady() {}
