#include "server/application.h"

#include <new>

#include "server/core_game_settings.h"

int gProgramArgumentCount = 0;
char** gProgramArguments = nullptr;

namespace {
CApplication* gApplication = nullptr;
}

CApplication::CApplication() {
  // The settings record starts cleared, with difficulty 1, when the application exists.
  gCoreGameSettings = SCoreGameSettings{};
  gCoreGameSettings.difficulty = 1;
}

CApplication* GetApplication() {
  if (gApplication == nullptr) {
    // TODO(pending): allocate from the SYSTEM pool once the memory manager exists.
    gApplication = new (std::nothrow) CServerApplication();
  }
  return gApplication;
}
