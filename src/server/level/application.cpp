/*
 * Holds the program arguments and the single application object, which the first GetApplication
 * call creates in the system pool and later calls return.
 */
#include "server/level/application.h"

#include <new>

#include "server/data/core_game_settings.h"
#include "system/memory_manager.h"
#include "system/pool_object.h"

int gProgramArgumentCount = 0;
char** gProgramArguments = nullptr;

namespace {
CApplication* gApplication = nullptr;
}

// Replaces the global settings, so values written before the application is created are lost.
CApplication::CApplication() {
  // The settings record starts cleared, with difficulty 1, when the application exists.
  gCoreGameSettings = SCoreGameSettings{};
  gCoreGameSettings.difficulty = 1;
}

CApplication* GetApplication() {
  if (gApplication == nullptr) {
    gApplication = CreateInPool<CServerApplication>(kPoolSystem, "CServerApplication");
  }
  return gApplication;
}
