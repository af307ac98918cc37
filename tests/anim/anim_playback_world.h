#pragma once

// The world of the playback tests: a level table of test clips, a two-joint skeleton
// ("root", "hips") and a context on the stack that logs the events it hears.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "anim/anim_registry.h"
#include "anim/anim_system.h"
#include "anim/level_anim.h"
#include "anim/playback_tasks.h"
#include "anim_playback_records.h"
#include "anim_skeleton_records.h"

struct PlaybackEventLog : AnimEventListener {
  void OnAnimEvent(const PlaybackTask::AnimEvent& event) override { frames.push_back(event.frame); }
  std::vector<uint16_t> frames;
};

// A level table of test clips, a two-joint skeleton and a context on the stack.
struct PlaybackWorld {
  void Start() {
    AnimSystem_Init();
    AnimStore_Create();
    table = PlaybackLevelTable();
    ASSERT_TRUE(Kesta::Character::RelocateLevelAnimationTable(table.data(), static_cast<uint32_t>(table.size())));
    skeletonBytes = SkeletonBlock({{"root", -1, {0, 0, 0, 1}, {0, 0, 0}}, {"hips", 0, {0, 0, 0, 1}, {0, 0, 1}}});
    std::string error;
    skeleton = Kesta::Character::Skeleton::Relocate(ImageView(skeletonBytes.data(), skeletonBytes.size()), &error);
    ASSERT_NE(skeleton, nullptr) << error;
    instance.SetSkeleton(skeleton.get());
    context.m_skeleton = &instance;
    context.m_eventListener = &log;
    scope = std::make_unique<AnimContextScope>(&context);
  }
  void Stop() {
    scope.reset();
    AnimContext_Reset();
    AnimPlayback_LevelEnd();
    AnimData_LevelEnd();
    AnimBanks_LevelEnd();
    AnimSystem_Shutdown();
  }
  static PlaybackTask::Animation* Clip(const PlaybackTask::TaskRef& task) { return static_cast<PlaybackTask::Animation*>(task.get()); }
  PlaybackTask::TaskRef MakeClip(uint32_t hash, int32_t loops, std::vector<PlaybackTask::AnimEvent> events = {}) {
    PlaybackTask::TaskRef task = PlaybackTask::Animation::Create(hash, loops, 0.0f, 1.0f);
    if (task) Clip(task)->AttachEvents(std::move(events));
    return task;
  }

  std::vector<uint8_t> table;
  std::vector<uint8_t> skeletonBytes;
  std::unique_ptr<Kesta::Character::Skeleton> skeleton;
  Kesta::Character::SkeletonInstance instance;
  AnimContext context;
  PlaybackEventLog log;
  std::unique_ptr<AnimContextScope> scope;
};

