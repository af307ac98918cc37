#pragma once

#include <cstdint>

class MapCycle;
struct LevelRecord;

// The main loop: each pass either waits in the lobby (the current level is the idle level) or
// runs a session (world start, level load, rounds of frames, level changes, session end),
// until the quit flag of GameLoopFlags is set. SIGINT and SIGTERM set it too, so that the
// session in progress ends in its normal order before the program shuts down.

// The steps the loop takes in other modules. The default runs the real ones; tests replace
// them to drive the loop through its phases.
class MainLoopSteps {
 public:
  virtual ~MainLoopSteps() = default;

  // Level list.
  virtual const LevelRecord* CurrentLevel();
  virtual void AddLevel(const char* name, int32_t levelType);
  virtual void MakeLevelCurrent(uint32_t nameHash);
  virtual void LoadSharedModeFile(MapCycle& cycle);

  // Lobby phase.
  virtual void StartOnlineServer();
  virtual void UpdateOnlineServer();
  virtual void SleepLobbyStep();
  virtual void RunTickTasks();

  // Session start.
  virtual void ApplyControlConfiguration();
  virtual void OpenLuaState();
  virtual void ResetSession();
  virtual void CreateCompartmentStreamer();
  // False when the level could not be loaded, or the program must quit while it loads.
  virtual bool StartWorld();
  // After a load that failed: the level's name and the reason; false when none failed.
  virtual bool LevelLoadFailure(const char** level, const char** reason);

  // Rounds.
  virtual void PrepareRound(bool firstRoundOfNetworkedSession);
  virtual void RunFrame();
  virtual void EndFrameLoop();
  virtual void ReloadLevel();

  // Session end.
  virtual void CloseLevel();
  virtual void RecordMissionResult();
  virtual void PrepareNextLevel();
  virtual void TeardownWorld(bool nextLevelChosen);
  virtual void LoadGameSettings();
  virtual void CloseLuaState();
  // A level of the lobby game could not be loaded: the next lobby game starts on the map
  // after it.
  virtual void SkipFailedLobbyMap();
  virtual void EndOnlineSession();
};

// Runs until the program must quit.
void RunMainLoop();
void RunMainLoop(MainLoopSteps& steps);

// The pre-session step: prepares the map cycle's level and decides the idle flag.
void PrepareSession(MainLoopSteps& steps);

// Advances the map cycle by its kind; the name hash of the new current entry, or 0 when the
// cycle is finished, held or skipped.
uint32_t NextCycleLevel(MapCycle& cycle);

// The round's time limit in ticks: a one-shot override in seconds on a networked session
// (used up), else the minutes setting.
float TakeRoundTimeLimit();
