#pragma once

// Objects made in code for the object tests: roots and game objects that record what happens
// to them, observers that record their notices, and a scene root stand-in.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/math/matrix4.h"
#include "object/base/deferred_release.h"
#include "object/base/object_root.h"
#include "object/scene/game_object.h"

namespace probes {

// One shared journal, so that the order of events across objects can be checked.
inline std::vector<std::string>& Journal() {
  static std::vector<std::string> journal;
  return journal;
}

// A root whose release is recorded and may run a test's action.
class ProbeRoot : public CObjectRoot {
 public:
  explicit ProbeRoot(std::string name) : name_(std::move(name)) {}
  ~ProbeRoot() override { Journal().push_back("~" + name_); }
  void OnReleased() override {
    ++releases;
    Journal().push_back("released " + name_);
    if (onReleased) onReleased();
  }

  int releases = 0;
  std::function<void()> onReleased;

 private:
  std::string name_;
};

// An observable that records its release.
class ProbeSubject : public CObservable {
 public:
  void OnReleased() override { ++releases; }
  int releases = 0;
};

// An observer link that records each notice and may run a test's action on it.
class RecordingLink : public CObserverLink {
 public:
  explicit RecordingLink(std::string name = "") : name(std::move(name)) {}
  void OnNotify(CObservable* subject, int32_t code) override {
    codes.push_back(code);
    subjects.push_back(subject);
    Journal().push_back(name + " " + std::to_string(code));
    if (onNotify) onNotify(subject, code);
  }

  std::string name;
  std::vector<int32_t> codes;
  std::vector<CObservable*> subjects;
  std::function<void(CObservable*, int32_t)> onNotify;
};

// A game object on the heap that deletes itself when released, as most world objects do.
class HeapObject : public CGameObject {
 public:
  explicit HeapObject(bool* deleted = nullptr) : deleted_(deleted) {}
  ~HeapObject() override {
    if (deleted_ != nullptr) *deleted_ = true;
  }
  void OnReleased() override { delete this; }

 private:
  bool* deleted_;
};

// The top of a test scene.
class TestRoot : public CGameObject {
 public:
  bool IsSceneRoot() const override { return true; }
};

// Puts the child under the parent, observing it, with the mode and the child's local matrix.
inline void Attach(CGameObject& child, CGameObject& parent, int32_t mode = 0) {
  child.QueueSetParent(&parent, mode, true);
}

inline RQ::Matrix4 Translation(float x, float y, float z) {
  RQ::Matrix4 m;
  m.Identity();
  m.m[12] = x;
  m.m[13] = y;
  m.m[14] = z;
  return m;
}

// A rigid matrix: turned about a unit axis, then moved.
inline RQ::Matrix4 Pose(const RQ::Vector3& axis, float angle, const RQ::Vector3& position) {
  RQ::Matrix4 m;
  RQ::Matrix4::FromAxisAngle(m, axis, angle);
  m.m[12] = position.x;
  m.m[13] = position.y;
  m.m[14] = position.z;
  return m;
}

inline ::testing::AssertionResult Near(const RQ::Matrix4& a, const RQ::Matrix4& b,
                                       float tolerance = 2e-5f) {
  for (int i = 0; i < 16; ++i) {
    if (!(std::fabs(a.m[i] - b.m[i]) <= tolerance)) {
      return ::testing::AssertionFailure()
             << "element " << i << ": " << a.m[i] << " against " << b.m[i];
    }
  }
  return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult Same(const RQ::Matrix4& a, const RQ::Matrix4& b) {
  for (int i = 0; i < 16; ++i) {
    if (a.m[i] != b.m[i]) {
      return ::testing::AssertionFailure()
             << "element " << i << ": " << a.m[i] << " against " << b.m[i];
    }
  }
  return ::testing::AssertionSuccess();
}

// Every test starts with an empty list and leaves none waiting.
class ReleaseListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DeferredRelease::FlushAll();
    DeferredRelease::Init();
    Journal().clear();
  }
  void TearDown() override { DeferredRelease::FlushAll(); }
};

}  // namespace probes
