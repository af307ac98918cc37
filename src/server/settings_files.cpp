#include "server/settings_files.h"

void LoadGameSettings() {}  // TODO(pending): settings files
