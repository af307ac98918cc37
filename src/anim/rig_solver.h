#pragma once

// Rig solvers: small pose corrections run after the layers are blended and before the pose
// reaches the skeleton (the spine turned toward the aim target, the head toward a look
// target, one joint spun about an axis), and the per-instance set that runs them by priority.

#include <cstdint>
#include <vector>

#include "anim/character_object.h"
#include "anim/skeleton.h"
#include "system/tagged_array.h"

class AnimContext;

namespace Kesta {
namespace Character {

class CRigSolver {
 public:
  explicit CRigSolver(int32_t priority) : m_priority(priority) {}
  virtual ~CRigSolver() = default;
  virtual int32_t GetPriority() const { return m_priority; }
  // Every solver answers false.
  virtual bool IsSpecial() const { return false; }
  virtual void Solve(float dt, JointPose* pose) = 0;

  int32_t m_priority;
};

// The joints that an aim chain walks: the path from the root to the tip joint and the chain of
// records from the end joint up to the top joint, each array a block of the ANIM pool (16-byte
// aligned) made by Setup and given back by a later Setup or the destructor.
class CRigChainSolver : public CRigSolver {
 public:
  static constexpr uint32_t kMaxPath = 24;
  static constexpr uint32_t kMaxChain = 8;

  struct ChainRecord {
    float rotation[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    int32_t joint = -1;
  };

  explicit CRigChainSolver(int32_t priority) : CRigSolver(priority) {}
  // The path array, then the chain array: each count 0 and, when it owns a block, the block
  // back to its pool (pool index -1 after).
  ~CRigChainSolver() override;
  CRigChainSolver(const CRigChainSolver&) = delete;
  CRigChainSolver& operator=(const CRigChainSolver&) = delete;

  // Builds the path (root to tip) and the chain (end joint up to the top joint). A joint
  // index outside the skeleton, an end joint that is not the tip or one of its ancestors, a
  // top joint that is not the end joint or one of its ancestors, a tip deeper than the path
  // holds, or a pool that cannot give the arrays leaves the solver inert: it then never
  // touches a pose.
  void Setup(const Skeleton* skeleton, int32_t priority, float rate, float maxAngle, int32_t topJoint,
             int32_t endJoint, int32_t tipJoint);

  // The owner's switch: on clears `faded`; off starts a fade from full, once.
  void SwitchOn();
  void SwitchOff();
  // Every chain record back to the identity.
  void ResetChain();
  bool IsInert() const { return !m_valid; }

  uint8_t on = 0;
  uint8_t fadingOut = 0;
  uint8_t faded = 0;  // kept as a flag; nothing reads it
  float target[3] = {0.0f, 0.0f, 0.0f};
  int32_t topJoint = -1;
  int32_t endJoint = -1;
  int32_t tipJoint = -1;
  float rate = 0.0f;
  float weight = 0.0f;
  float maxAngle = 0.0f;
  float cosHalfMax = 1.0f;
  float sinHalfMax = 0.0f;

  uint32_t ChainCount() const { return m_chain.count(); }
  const ChainRecord& Chain(uint32_t i) const { return m_chain[i]; }
  uint32_t PathCount() const { return m_path.count(); }
  int32_t Path(uint32_t i) const { return m_path[i]; }
  const TaggedArray<ChainRecord>& ChainArray() const { return m_chain; }
  const TaggedArray<int32_t>& PathArray() const { return m_path; }

 protected:
  // The fade of a solver that is off: each record pulled toward the identity by `weight` and
  // applied; weight runs down by 4 a second, and at 0 the fade ends with identity records.
  void FadeOut(float dt, JointPose* pose);

  TaggedArray<ChainRecord> m_chain;
  TaggedArray<int32_t> m_path;
  bool m_valid = false;
};

// Turns a chain of joints (end joint up to top joint) so that the tip joint's forward axis
// (+y) points at the target, by at most `rate` radians per second per joint.
class CRigSolverA final : public CRigChainSolver {
 public:
  CRigSolverA() : CRigChainSolver(100) {}
  void Solve(float dt, JointPose* pose) override;
};

// The third solver class: the aim chain with a turn of 0. While on it only renormalises the
// chain's joints; while fading out it pulls its records back as the aim solver does. It has no
// visible effect on a pose; the solver set embeds one and registers it nowhere.
class CRigSolverB final : public CRigChainSolver {
 public:
  CRigSolverB() : CRigChainSolver(50) {}
  void Solve(float dt, JointPose* pose) override;
};

// Spins one joint about its own x, y or z axis by a fixed angle (the turn on the left).
class CRigSolverC final : public CRigSolver {
 public:
  CRigSolverC() : CRigSolver(75) {}
  // An index outside the pose changes nothing.
  void Solve(float dt, JointPose* pose) override;

  uint8_t enabled = 0;
  int32_t joint = -1;
  float angle = 0.0f;
  uint32_t axis = 2;  // 0 x, 1 y, anything else z
};

// The registered solvers of one graph instance, run once a frame in descending priority.
class CRigSolverSet {
 public:
  CRigSolverSet();
  ~CRigSolverSet() = default;
  CRigSolverSet(const CRigSolverSet&) = delete;
  CRigSolverSet& operator=(const CRigSolverSet&) = delete;

  // From the animation pool through its block cache; null when exhausted.
  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* block) noexcept;

  // A solver already registered is not added again (it would run twice a frame).
  void Register(CRigSolver* solver);
  bool IsRegistered(const CRigSolver* solver) const;
  uint32_t RegisteredCount() const { return static_cast<uint32_t>(m_list.size()); }
  void Solve(float dt, JointPose* pose);

  // The set-ups use the skeleton of the context (the graph instance) given.
  void AddSpineAimSolver(AnimContext* instance);
  void AddHeadLookSolver(AnimContext* instance);
  void AddMagazineSolver(AnimContext* instance);
  void AddJawSolver(AnimContext* instance);

  CRigSolverA& SpineAim() { return m_aim[0]; }
  CRigSolverA& HeadLook() { return m_aim[1]; }
  CRigSolverC& Magazine() { return m_axis[0]; }
  CRigSolverC& Jaw() { return m_axis[1]; }
  CRigSolverB& Third() { return m_third; }
  // Written by the soldier's lean; no solver reads it.
  float m_lean = 0.0f;

 private:
  std::vector<CRigSolver*> m_heap;
  std::vector<CRigSolver*> m_list;
  CRigSolverA m_aim[2];
  CRigSolverC m_axis[2];
  CRigSolverB m_third;
};

constexpr int kRigSolverSetBlockCache = 2;
constexpr float kRigSolverRate = 4.0f;
constexpr float kRigSolverMaxAngle = 0.43633232f;  // 25 degrees

}  // namespace Character
}  // namespace Kesta
