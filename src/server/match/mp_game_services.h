#pragma once

#include <cstdint>

class CGameObject;
class PlayerInterface;
class ScriptObject;

// What the frame update and the multiplayer rules ask of other modules. The default forwards
// to those modules; tests install their own to watch and steer the rules.
class MPGameServices {
 public:
  virtual ~MPGameServices() = default;

  // The game network's tick and the avatar manager's update.
  virtual void NetworkTick();
  virtual void UpdateAvatars();
  virtual void SetSharedViewport(int32_t x0, int32_t y0, int32_t x1, int32_t y1);

  // The scene's players, local and networked alike; none past the count.
  virtual int32_t PlayerCount();
  virtual PlayerInterface* PlayerAt(int32_t index);
  // This side is a client of a networked session.
  virtual bool IsNetworkClient();
  // The player code is ending its level.
  virtual bool IsPlayerLevelEnding();

  virtual void PlayAnnouncerNumber(int32_t number);
  virtual void PlayAnnouncerEvent(int32_t event, int32_t team);
  virtual void PlayAnnouncerTeamEvent(int32_t event, int32_t playerIndex);

  virtual void EndRound(int32_t winningTeam, CGameObject* winner, float delayTicks,
                        uint8_t freeze, uint8_t outcome, uint8_t explicitLevel);
  virtual bool IsRoundEndPending();
  virtual void SendAllReady();

  // What the game mode says at a time-out.
  virtual int32_t ModeTimeOutWinner();
  virtual void GetTimerTally(float tally[3]);
  virtual void GetCounterTally(int32_t tally[3]);
  virtual void GetHeldTally(int32_t tally[3]);

  virtual int32_t ApplyFriendlyFire(float damage, int32_t attackerIndex, int32_t victimIndex,
                                    float* victimShare, float* attackerShare);

  // The script step with the frame's scaled delta, then the deferred releases.
  virtual void WorldFrameServices(float deltaTicks);
  virtual void UpdateWorld(float deltaTicks);
  virtual void QueueAttach(CGameObject* object);
  // Tells a slow-motion owner that it has been released (object event 3, StopEvent).
  virtual void ReleaseSlowMotionOwner(ScriptObject* owner);
};

MPGameServices& CurrentMPGameServices();
// For tests; nullptr restores the default.
void SetMPGameServices(MPGameServices* services);
