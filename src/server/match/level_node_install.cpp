/*
 * Carries out what the level-logic nodes ask of the game: sounds and music, slow motion, dangers
 * and closed regions for the AI, squad orders, and the end or change of a level. The answering
 * object keeps no state and passes each request to the system that owns it. Sounds go out as
 * handles that the node can later give to StopSound, and an emitter's sound also reports back
 * through EmitterSoundCallback. A level change passes through the round-end services before the
 * level is flagged as ended.
 */
#include "server/match/level_node_install.h"

#include "ai/ai_dangers.h"
#include "ai/nav_regions.h"
#include "ai/squad_manager.h"
#include "ai/squads.h"
#include "audio/audio_system.h"
#include "audio/sound_events.h"
#include "audio/sound_sources.h"
#include "logic/level_node_services.h"
#include "logic/presentation_nodes.h"
#include "object/scene/scene_root.h"
#include "render/camera.h"
#include "server/base/frame_clock.h"
#include "server/data/core_game.h"
#include "server/data/core_game_settings.h"
#include "server/data/game_loop_flags.h"
#include "server/data/level_list.h"
#include "server/base/server_log.h"
#include "server/match/round_end.h"
#include "server/match/slow_motion.h"
#include "platform/print.h"

namespace {

// An emitter's sound reports its ends to the emitter of the id it carries.
void EmitterSoundCallback(RQSoundEntry* instance, uint32_t code) {
  if (instance == nullptr) return;
  // The first argument is the emitter id that PlayEmitterSound stored in callbackArg0. Passing an
  // id and not a pointer leaves it to the receiver to find the emitter.
  SoundEmitterNode_SoundEnded(static_cast<uint32_t>(instance->callbackArgs[0]), code);
}

class ServerLevelNodeAnswers final : public LevelNodeServices {
 public:
  uint32_t FrameCount() override { return GetFrameCount(); }
  // The scene's first camera, when it is one (a hosted game has none).
  void ShakeFirstCamera(float strength, float rate, float ticks) override {
    // The cast gives null both for a missing camera and for an object of another type, and the
    // shake is then skipped.
    if (auto* camera = dynamic_cast<CCamera*>(GetCameraByIndex(0))) camera->Shake(strength, rate, ticks, nullptr);
  }
  bool IsNetworked() override { return GetCoreGame().IsNetworked(); }
  void SetLevelResult(bool result) override {
    // The result is kept in the settings and does not end the level; SetLevelEnded does that
    // separately.
    GetCoreGame().Settings().missionResultByte = result ? 1 : 0;
  }
  void SetLevelEnded(bool ended) override { GetGameLoopFlags().SetLevelEnded(ended ? 1 : 0); }
  // The charge's warning to the computer-controlled soldiers; no rig.
  void PostDanger(const RQ::Vector3& position, float radius, uint32_t kind, float seconds,
                  CGameObject* source) override {
    AIDangers_Post(position, radius, kind, seconds, source, 0);
  }
  void CloseNavRegions(const RQ::Vector3& min, const RQ::Vector3& max) override {
    // The corners are copied to plain arrays because NavRegions_CloseBox takes them in that form.
    const float a[3] = {min.x, min.y, min.z}, b[3] = {max.x, max.y, max.z};
    NavRegions_CloseBox(a, b);
  }
  int32_t PlaySoundAlias(uint32_t aliasHash, const RQ::Vector3&) override {
    // The position goes unused and no source is set, so the sound is not tied to a place.
    // PlayEmitterSound is the call that uses one.
    SoundAliasEvent event(aliasHash);
    return static_cast<int32_t>(event.Play());
  }
  void SwitchLevel(uint32_t mapId) override {
    // The hash is looked up before anything is changed, so an unknown level leaves a warning in
    // the log and the current level goes on.
    const LevelRecord* record = GetLevelList().FindByHash(mapId);
    if (record == nullptr) {
      GetServerLog().Log(kLogWarning, "SwitchLevelTrigger - level 0x%08X is not in the level list\n",
                         mapId);
      return;
    }
    GameLoopFlags& flags = GetGameLoopFlags();
    // Once the level ends, a second player's entry in the same frame changes nothing.
    if (flags.levelEnded != 0) return;
    const int32_t mapCode = record->levelNumber;
    PRINT_print(kPrintChannelGeneral, "SwitchLevelTrigger - map %d is next\n", mapCode);
    RoundEndServices& services = CurrentRoundEndServices();
    // Done for both kinds of game, before the branch: the lobby change or the level change request
    // below then finds the new level already chosen.
    services.MakeLevelCurrent(mapId);
    if (GetCoreGame().IsNetworked()) {
      // Inside the lobby game, as after a round: the lobby moves to that map and the session
      // of the next level begins there. An exit request would end the program.
      services.ChangeLobbyMap(mapCode);
    } else {
      // Outside a network there is no lobby to move, so the change is left as a request in the
      // loop flags.
      flags.levelChangeRequested = 1;
    }
    // Set last and on both paths. It also arms the test above, which turns away a second trigger.
    flags.SetLevelEnded(1);
  }
  bool SetSquadBehaviour(uint32_t squadName, uint32_t behaviour) override {
    CSquad* squad = SquadManager_FindSquad(squadName);
    // False tells the node that no squad has this name, so nothing was ordered.
    if (squad == nullptr) return false;
    squad->SetBehaviour(static_cast<int32_t>(behaviour));
    return true;
  }
  bool IsMultiplayer() override { return GetCoreGame().IsMultiplayer(); }
  // Slow motion started here has no owner. SetSlowMotionFor makes the same call with one, which
  // SlowMotionOwner can then return.
  void SetSlowMotion(float rampInTicks, float holdTicks, float rampOutTicks,
                     float timeScale) override {
    ::SetSlowMotion(rampInTicks, holdTicks, rampOutTicks, timeScale, nullptr);
  }
  void StopSound(int32_t handle) override {
    // Handles reach the nodes as signed numbers, and 0 or less is taken as "no sound": -1 cast to
    // unsigned would otherwise be passed on as a huge handle.
    if (handle > 0) StopSoundEvent(static_cast<uint32_t>(handle));
  }
  int32_t PlayScriptSoundAlias(uint32_t aliasHash, const RQ::Vector3&) override {
    ScriptSoundAliasEvent event(aliasHash);
    return static_cast<int32_t>(event.Play());
  }
  int32_t PlaySoundAliasOn(uint32_t aliasHash, CGameObject* object) override {
    CSoundObjectSource source(object);
    SoundAliasEvent event(aliasHash);
    // The source has to be set before Play; it is what sets this call apart from PlaySoundAlias.
    event.SetSource(&source);
    return static_cast<int32_t>(event.Play());
  }
  void AddPlayerStat(int32_t slot, int32_t statistic, int32_t sub, int32_t amount) override {
    GetCoreGame().AddPlayerStat(slot, statistic, sub, amount);
  }

  // The sound layer here keeps no categories: the emitter's category is not stored.
  int32_t PlayEmitterSound(uint32_t aliasHash, const RQ::Vector3& position, uint32_t,
                           uint32_t emitterId) override {
    CFixedSoundSource source(position);
    SoundAliasEvent event(aliasHash);
    event.SetSource(&source);
    event.volume = 1.0f;
    event.callback = &EmitterSoundCallback;
    // The mask, the callback and the id must be in place before Play, since they tell the sound
    // which ends to report and to which emitter.
    event.callbackMask = kEmitterEndBits;
    event.callbackArg0 = emitterId;
    return static_cast<int32_t>(event.Play());
  }
  void SetSoundZone(int32_t zone) override { RQAudio_SetZone(zone); }
  void SetMusicVolume(float volume, float seconds) override {
    RQAudio_SetMusicVolume(volume, seconds);
  }
  // Returns a copy. Changing the record has no effect on the music until it is given to
  // SetMusicFade.
  MusicFadeRecord GetMusicFade() override {
    const SoundFadeState& state = SoundFadeState_Get();
    MusicFadeRecord record;
    record.volumeShape = state.volumeShape;
    record.position = RQ::Vector3(state.position[0], state.position[1], state.position[2]);
    record.transform.Set(state.transform);
    for (int i = 0; i < 3; ++i) {
      record.shape[i] = state.shape[i];
      record.boxHalfExtents[i] = state.boxHalfExtents[i];
    }
    record.active = state.active;
    return record;
  }
  // Overwrites the whole state, so a node that wants to change one field should start from
  // GetMusicFade and not from an empty record.
  void SetMusicFade(const MusicFadeRecord& record) override {
    SoundFadeState& state = SoundFadeState_Get();
    state.volumeShape = record.volumeShape;
    state.position[0] = record.position.x;
    state.position[1] = record.position.y;
    state.position[2] = record.position.z;
    // The 16 floats are copied in storage order, the counterpart of transform.Set in GetMusicFade.
    for (int i = 0; i < 16; ++i) state.transform[i] = record.transform.m[i];
    for (int i = 0; i < 3; ++i) {
      state.shape[i] = record.shape[i];
      state.boxHalfExtents[i] = record.boxHalfExtents[i];
    }
    state.active = record.active;
  }
  void SetSlowMotionFor(float rampInTicks, float holdTicks, float rampOutTicks, float timeScale,
                        ScriptObject* owner) override {
    ::SetSlowMotion(rampInTicks, holdTicks, rampOutTicks, timeScale, owner);
  }
  void CancelSlowMotion() override { ::CancelSlowMotion(); }
  ScriptObject* SlowMotionOwner() override { return GetSlowMotion().owner; }
  // The leading :: calls the free function; the bare name would find this member and never return.
  void ForgetSlowMotionOwner(ScriptObject* owner) override { ::ForgetSlowMotionOwner(owner); }
};

ServerLevelNodeAnswers gServerLevelNodeServices;

}  // namespace

LevelNodeServices& ServerLevelNodeServices() { return gServerLevelNodeServices; }

bool LevelNodeServicesInstalled() {
  // Compares addresses, so another object of the same class would not count as installed.
  return &CurrentLevelNodeServices() == &gServerLevelNodeServices;
}
