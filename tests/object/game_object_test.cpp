/*
 * Checks CGameObject and its neighbours from the outside: base defaults, transforms, the parent,
 * child and sibling tree, and what happens when a parent goes away. Matrices follow the row
 * convention: a child's world matrix is its local matrix times its parent's world matrix, with the
 * position in row 3, m[12] to m[14]. Attach links a child at the front of the parent's list and
 * makes the child's link watch the parent. Destroy sends kNotifyDestroyed at once and schedules
 * the release. DeferredRelease::Tick then runs the countdown, and kNotifyDeleted follows when the
 * object is freed.
 */
#include "object/scene/game_object.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "object/entity/message.h"
#include "object/object_probes.h"

namespace {

using probes::Attach;
using probes::HeapObject;
using probes::Near;
using probes::Pose;
using probes::RecordingLink;
using probes::Same;
using probes::TestRoot;
using probes::Translation;

using GameObjectTest = probes::ReleaseListTest;

TEST_F(GameObjectTest, EveryDefaultAnswersThroughTheBase) {
  CGameObject probe;
  probe.SetPosition(RQ::Vector3(1.0f, 2.0f, 3.0f));
  CGameObject* object = &probe;
  // The const pointer selects the const overloads, so the table can test both forms of a query on
  // one object.
  const CGameObject* constant = object;
  // The 9s and the 7s below are marker values. GetVelocity must overwrite the 9s with zeros, while
  // GetAttachPoint must fail and leave the 7s standing.
  RQ::Vector3 out(9.0f, 9.0f, 9.0f);
  RQ::Matrix4 matrix = Translation(7.0f, 7.0f, 7.0f);
  const RQ::Matrix4 before = matrix;
  // Each row pairs an operation's name with a check. The lambdas capture by reference and share
  // out and matrix, which works in this order because GetVelocity and GetPosition fill out
  // completely before reading it back.
  const struct {
    const char* operation;
    std::function<bool()> holds;
  } defaults[] = {
      {"UpdateBudgeted", [&] { return !object->UpdateBudgeted(1.0f); }},
      {"GetCollisionShape", [&] { return object->GetCollisionShape() == nullptr; }},
      {"GetSecondaryCollisionShape",
       [&] { return object->GetSecondaryCollisionShape() == nullptr; }},
      {"GetVelocity",
       [&] {
         // The getter returns the reference it was handed, so the address is compared as well as
         // the value. A reference to some other vector would fail here even with the right
         // numbers.
         RQ::Vector3& v = object->GetVelocity(out);
         return &v == &out && v.x == 0.0f && v.y == 0.0f && v.z == 0.0f;
       }},
      {"GetPosition",
       [&] {
         RQ::Vector3& p = object->GetPosition(out);
         return &p == &out && p.x == 1.0f && p.y == 2.0f && p.z == 3.0f;
       }},
      {"GetAttachPoint",
       [&] { return !object->GetAttachPoint(0x1234u, matrix) && Same(matrix, before); }},
      {"QueryBool", [&] { return !object->QueryBool(1); }},
      {"GetCollisionLayer", [&] { return object->GetCollisionLayer() == 255; }},
      {"GetEventReceiver",
       [&] { return object->GetEventReceiver() == nullptr && constant->GetEventReceiver() == nullptr; }},
      {"GetScriptObjectRef", [&] { return object->GetScriptObjectRef() == nullptr; }},
      {"GetObjectFlag", [&] { return !object->GetObjectFlag(); }},
      {"GetAITrackable",
       [&] { return object->GetAITrackable() == nullptr && constant->GetAITrackable() == nullptr; }},
      {"GetDetailRegistration", [&] { return object->GetDetailRegistration() == nullptr; }},
      {"AsStaticObject", [&] { return !object->AsStaticObject() && !constant->AsStaticObject(); }},
      {"AsPlayer", [&] { return !object->AsPlayer() && !constant->AsPlayer(); }},
      {"AsPlayerBase", [&] { return !object->AsPlayerBase() && !constant->AsPlayerBase(); }},
      {"AsAvatarBody", [&] { return !object->AsAvatarBody() && !constant->AsAvatarBody(); }},
      {"AsCompartmentStreamer",
       [&] { return !object->AsCompartmentStreamer() && !constant->AsCompartmentStreamer(); }},
      {"AsCharacter", [&] { return !object->AsCharacter() && !constant->AsCharacter(); }},
      {"AsSoldier", [&] { return !object->AsSoldier() && !constant->AsSoldier(); }},
      {"AsPlayerWeapon", [&] { return !object->AsPlayerWeapon() && !constant->AsPlayerWeapon(); }},
      {"AsPlayerArms", [&] { return !object->AsPlayerArms() && !constant->AsPlayerArms(); }},
      {"AsSpareKind", [&] { return !object->AsSpareKind() && !constant->AsSpareKind(); }},
      {"AsAnimLight", [&] { return !object->AsAnimLight() && !constant->AsAnimLight(); }},
      {"AsPhysicsVolume",
       [&] { return !object->AsPhysicsVolume() && !constant->AsPhysicsVolume(); }},
      {"AsProjectile", [&] { return !object->AsProjectile() && !constant->AsProjectile(); }},
      {"GetAI", [&] { return object->GetAI() == nullptr; }},
      {"GetPlacedObject", [&] { return object->GetPlacedObject() == nullptr; }},
      {"SpareQuery", [&] { return !object->SpareQuery(); }},
      {"SpareQuery4", [&] { return !object->SpareQuery4(1, 2, 3, 4); }},
      {"UpdateLighting", [&] { return object->UpdateLighting(out) == nullptr; }},
      {"GetName", [&] { return object->GetName() == nullptr; }},
      {"GetTeam", [&] { return object->GetTeam() == 0; }},
      {"GetPlayerTeam", [&] { return object->GetPlayerTeam() == 0; }},
      {"IsDamageable", [&] { return !object->IsDamageable(); }},
      {"IsSceneRoot", [&] { return !object->IsSceneRoot(); }},
  };
  // Printing the operation's name is what identifies the failing row, since every row reports from
  // this same line.
  for (const auto& d : defaults) EXPECT_TRUE(d.holds()) << d.operation;

  // The operations that do nothing leave the object as it was.
  const RQ::Matrix4 world = object->WorldMatrix();
  // A second object at identity, passed to PlaceObjectAtOffset below. An offset of (1, 0, 0) would
  // show in its matrix if the base moved it.
  CGameObject other;
  object->Update(1.0f);
  object->UpdateOverBudget(1.0f);
  object->PostPhysicsUpdate(1.0f);
  // The base does not store the layer: 3 goes in here and 255 is still read back at the end.
  object->SetCollisionLayer(3);
  object->SendScriptMessage(5, 0);
  object->PlaceObjectAtOffset(&other, RQ::Vector3(1.0f, 0.0f, 0.0f));
  object->SpareHook();
  object->ApplyImpulse(RQ::Vector3(1.0f, 0.0f, 0.0f), 2.0f, 3.0f);
  object->AddLight(1);
  object->RemoveLight(1);
  object->OnReleased();
  EXPECT_TRUE(Same(object->WorldMatrix(), world));
  EXPECT_TRUE(Same(other.WorldMatrix(), Translation(0.0f, 0.0f, 0.0f)));
  EXPECT_EQ(object->GetCollisionLayer(), 255);
  // OnReleased in the base neither frees the object nor schedules it. That matters here because
  // the probe lives on the stack.
  EXPECT_FALSE(DeferredRelease::IsScheduled(object));
}

TEST_F(GameObjectTest, ANewObjectIsOutOfTheTreeWithIdentityMatrices) {
  CGameObject object;
  EXPECT_EQ(object.Parent(), nullptr);
  EXPECT_EQ(object.FirstChild(), nullptr);
  EXPECT_EQ(object.NextSibling(), nullptr);
  EXPECT_EQ(object.PreviousSibling(), nullptr);
  EXPECT_EQ(object.GetTransformCallback(), nullptr);
  EXPECT_EQ(object.AttachMode(), 0);
  // The link is how a child watches its parent, so an object without a parent has no subject.
  EXPECT_EQ(object.Link().Subject(), nullptr);
  EXPECT_FALSE(object.HasObservers());
  EXPECT_TRUE(Same(object.WorldMatrix(), Translation(0.0f, 0.0f, 0.0f)));
  EXPECT_TRUE(Same(object.LocalMatrix(), Translation(0.0f, 0.0f, 0.0f)));
}

// A probe that answers one kind and records the calls the base makes on it.
class KindProbe : public CGameObject {
 public:
  // The kinds 0 to 3 match the four overrides below. Any other number, such as -1, makes every one
  // of them answer null and leaves a plain call recorder.
  explicit KindProbe(int kind) : kind_(kind) {}
  // Only the non-const queries are overridden, and the const ones must reach them through the
  // base. These declarations also hide the base's const overloads by name, so callers have to ask
  // through a CGameObject pointer or reference.
  CPlayer* AsPlayer() override { return Answer<CPlayer>(0); }
  CSoldier* AsSoldier() override { return Answer<CSoldier>(1); }
  CAnimLight* AsAnimLight() override { return Answer<CAnimLight>(2); }
  CProjectile* AsProjectile() override { return Answer<CProjectile>(3); }
  // Records first, then forwards to the base. Without the forwarding the matrices would not change
  // and the transform tests would have nothing to compare.
  void SetWorldMatrix(const RQ::Matrix4& world) override {
    calls.push_back("SetWorldMatrix");
    CGameObject::SetWorldMatrix(world);
  }

  std::vector<std::string> calls;

 private:
  // A distinct non-null answer per kind, standing for the object of that class.
  template <typename T>
  T* Answer(int kind) {
    // The probe is not really a T. The cast pointer may be compared with null or with another
    // pointer, but must not be dereferenced.
    return kind == kind_ ? reinterpret_cast<T*>(this) : nullptr;
  }
  int kind_;
};

TEST_F(GameObjectTest, AKindQueryAndItsConstFormAnswerAlike) {
  for (int kind = 0; kind < 4; ++kind) {
    KindProbe probe(kind);
    CGameObject* object = &probe;
    const CGameObject* constant = &probe;
    const void* answers[] = {object->AsPlayer(), object->AsSoldier(), object->AsAnimLight(),
                             object->AsProjectile()};
    const void* constAnswers[] = {constant->AsPlayer(), constant->AsSoldier(),
                                  constant->AsAnimLight(), constant->AsProjectile()};
    // With kind 1, for example, only answers[1], the soldier, may be non-null, and constAnswers[1]
    // must be the same pointer. The other three are null in both arrays.
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(answers[i] != nullptr, i == kind) << kind << " asked " << i;
      EXPECT_EQ(answers[i], constAnswers[i]) << kind << " asked " << i;
    }
    // The probe does not override AsCharacter, so it stays null even for the player and soldier
    // kinds. The base does not work out one kind from another.
    EXPECT_EQ(object->AsCharacter(), nullptr);
  }
}

TEST_F(GameObjectTest, PositionAndMultipliesGoThroughSetWorldMatrix) {
  // Kind -1 answers no query, so the probe serves only to log its SetWorldMatrix calls.
  KindProbe probe(-1);
  CGameObject child;
  Attach(child, probe);
  child.SetLocalMatrix(Translation(1.0f, 0.0f, 0.0f));
  probe.SetPosition(RQ::Vector3(0.0f, 5.0f, 0.0f));
  RQ::Matrix4 turn;
  RQ::Matrix4::MakeRotationZ(0.5f, turn);
  probe.PreMultiplyWorld(turn);
  probe.PostMultiplyWorld(Translation(0.0f, 0.0f, 2.0f));
  // One entry for each of SetPosition, PreMultiplyWorld and PostMultiplyWorld. A class that
  // overrides SetWorldMatrix therefore sees all three changes, and sees each of them once.
  EXPECT_EQ(probe.calls, (std::vector<std::string>{"SetWorldMatrix", "SetWorldMatrix",
                                                    "SetWorldMatrix"}));
  RQ::Matrix4 expected;
  // Pre-multiplying puts the turn before the existing matrix, so the object turns in place and
  // stays at (0, 5, 0). Post-multiplying then applies the shift in world space, giving (0, 5, 2).
  RQ::Matrix4::Product(turn, Translation(0.0f, 5.0f, 0.0f), expected);
  // The result is also the left operand, so Product has to cope with an output that aliases an
  // input.
  RQ::Matrix4::Product(expected, Translation(0.0f, 0.0f, 2.0f), expected);
  EXPECT_TRUE(Near(probe.WorldMatrix(), expected));
  RQ::Matrix4 childWorld;
  RQ::Matrix4::Product(Translation(1.0f, 0.0f, 0.0f), expected, childWorld);
  EXPECT_TRUE(Near(child.WorldMatrix(), childWorld)) << "the subtree follows";
}

TEST_F(GameObjectTest, InPlaceTransformsMoveOnlyTheObjectUntilTheNextSet) {
  TestRoot root;
  CGameObject parent;
  CGameObject child;
  Attach(parent, root);
  Attach(child, parent);
  child.SetLocalMatrix(Translation(1.0f, 0.0f, 0.0f));
  // Translate writes the world matrix alone. Until the next SetWorldMatrix, the local matrix and
  // the children still describe the old place, so code that uses the in-place calls must finish
  // with a set.
  parent.Translate(RQ::Vector3(0.0f, 3.0f, 0.0f));
  RQ::Vector3 p;
  parent.GetPosition(p);
  EXPECT_EQ(p.y, 3.0f);
  // m[13] is the y of the position: 3 in the world matrix by now, but still 0 in the local one.
  EXPECT_EQ(parent.LocalMatrix().m[13], 0.0f) << "the local matrix waits";
  EXPECT_TRUE(Same(child.WorldMatrix(), Translation(1.0f, 0.0f, 0.0f))) << "so does the child";
  parent.RotateLocalZ(0.25f);
  parent.RotateLocalX(0.5f);
  parent.RotateAboutAxis(RQ::Vector3(0.0f, 1.0f, 0.0f), 0.75f);
  // Feeds the object its own three axis rows, so the orientation stays as the rotations left it
  // while SetAxes is shown not to touch the child.
  parent.SetAxes(parent.WorldMatrix().Row(0), parent.WorldMatrix().Row(1),
                 parent.WorldMatrix().Row(2));
  EXPECT_TRUE(Same(child.WorldMatrix(), Translation(1.0f, 0.0f, 0.0f)));
  const RQ::Matrix4 moved = parent.WorldMatrix();
  // Setting the matrix the object already has moves nothing, but it recomputes the local matrix
  // and brings the child up to date.
  parent.SetWorldMatrix(moved);
  EXPECT_TRUE(Same(parent.LocalMatrix(), moved)) << "under the root local = world";
  RQ::Matrix4 expected;
  RQ::Matrix4::Product(Translation(1.0f, 0.0f, 0.0f), moved, expected);
  EXPECT_TRUE(Near(child.WorldMatrix(), expected));
}

TEST_F(GameObjectTest, SetAxesAndReorthogonalizeWorkOnTheAxisRows) {
  CGameObject object;
  object.SetPosition(RQ::Vector3(4.0f, 5.0f, 6.0f));
  // An angle of 0 makes this pose a plain translation, so the object starts with clean axes at (4,
  // 5, 6) before they are spoiled.
  object.SetLocalMatrix(Pose(RQ::Vector3(0.0f, 0.0f, 1.0f), 0.0f, RQ::Vector3(4.0f, 5.0f, 6.0f)));
  // The axes are stretched to lengths 2 and 0.5, and the second one leans into the first.
  // Reorthogonalize has to bring back unit, perpendicular rows: (2, 0, 0) becomes (1, 0, 0), (1,
  // 3, 0) loses its x part and becomes (0, 1, 0), and the position row stays as it was.
  object.SetAxes(RQ::Vector3(2.0f, 0.0f, 0.0f), RQ::Vector3(1.0f, 3.0f, 0.0f),
                 RQ::Vector3(0.0f, 0.0f, 0.5f));
  object.Reorthogonalize();
  EXPECT_TRUE(Near(object.WorldMatrix(), Translation(4.0f, 5.0f, 6.0f)));
  EXPECT_TRUE(Near(object.LocalMatrix(), Translation(4.0f, 5.0f, 6.0f)));
}

// Both attachment modes map SetWorldMatrix's matrix back to itself, under parents of any pose.
TEST_F(GameObjectTest, SetWorldMatrixRoundTripsInBothModes) {
  // From no turn at all to a tilted axis. The axes are unit vectors, as in 0.6 squared plus 0.8
  // squared = 1, so the poses carry no scale.
  const RQ::Matrix4 parentPoses[] = {
      Translation(0.0f, 0.0f, 0.0f),
      Pose(RQ::Vector3(0.0f, 0.0f, 1.0f), 1.2f, RQ::Vector3(3.0f, -2.0f, 1.0f)),
      Pose(RQ::Vector3(0.6f, 0.0f, 0.8f), -2.5f, RQ::Vector3(-10.0f, 4.0f, 7.5f)),
  };
  const RQ::Matrix4 world = Pose(RQ::Vector3(0.0f, 0.8f, 0.6f), 0.7f, RQ::Vector3(5.0f, 6.0f, -1.0f));
  // Mode 2 is neither 0 nor kFollowPosition, and it must round-trip as well.
  for (int32_t mode : {0, CGameObject::kFollowPosition, 2}) {
    for (const RQ::Matrix4& pose : parentPoses) {
      TestRoot root;
      CGameObject grandparent;
      CGameObject parent;
      CGameObject child;
      Attach(grandparent, root);
      Attach(parent, grandparent);
      parent.SetWorldMatrix(pose);
      // The parent already has its pose when the child joins, so SetWorldMatrix must derive the
      // local matrix from a parent that is not at identity.
      Attach(child, parent, mode);
      child.SetWorldMatrix(world);
      EXPECT_TRUE(Near(child.WorldMatrix(), world)) << "mode " << mode;
      if (mode == CGameObject::kFollowPosition) {
        // m[0] to m[11] are the three axis rows. In this mode the parent's turn is left out of
        // them, so they are copied and not multiplied, and exact equality holds where the full
        // world matrix is only compared as near.
        for (int i = 0; i < 12; ++i) EXPECT_EQ(child.LocalMatrix().m[i], world.m[i]) << i;
      }
    }
  }
}

TEST_F(GameObjectTest, AModeOneChildKeepsItsAxesWhileItsPositionOrbits) {
  TestRoot root;
  CGameObject parent;
  CGameObject child;
  Attach(parent, root);
  Attach(child, parent, CGameObject::kFollowPosition);
  const RQ::Matrix4 local = Pose(RQ::Vector3(1.0f, 0.0f, 0.0f), 0.3f, RQ::Vector3(2.0f, 0.0f, 1.0f));
  child.SetLocalMatrix(local);
  for (int step = 0; step < 8; ++step) {
    // The steps run from 0 to 5.6 radians, most of a full turn. At step 0 the child is at (3, 1,
    // 1). At step 1 the angle is 0.8, and it is near (2.39, 2.43, 1).
    const float angle = 0.8f * static_cast<float>(step);
    parent.SetWorldMatrix(Pose(RQ::Vector3(0.0f, 0.0f, 1.0f), angle, RQ::Vector3(1.0f, 1.0f, 0.0f)));
    // The axes must match the local ones bit for bit at every step, so no rounding may build up as
    // the parent turns.
    for (int i = 0; i < 12; ++i) EXPECT_EQ(child.WorldMatrix().m[i], local.m[i]) << step;
    const RQ::Vector3 p = child.WorldMatrix().Row(3);
    // The offset (2, 0, 1) turned about the parent's vertical axis.
    EXPECT_NEAR(p.x, 1.0f + 2.0f * std::cos(angle), 1e-5f) << step;
    EXPECT_NEAR(p.y, 1.0f + 2.0f * std::sin(angle), 1e-5f) << step;
    EXPECT_NEAR(p.z, 1.0f, 1e-6f) << step;
  }
}

// The transform callback is a plain function with no place for a context pointer, so it records
// into a static list. The list outlives a test and has to be cleared before the step being
// measured.
struct CallbackRecord {
  static std::vector<const CGameObject*>& Seen() {
    static std::vector<const CGameObject*> seen;
    return seen;
  }
  static void Record(CGameObject* object) { Seen().push_back(object); }
};

TEST_F(GameObjectTest, UpdateWorldMatrixRunsTheCallbackThenTheChildrenInListOrder) {
  CGameObject parent, first, second, grandchild;
  for (CGameObject* o : {static_cast<CGameObject*>(&parent), static_cast<CGameObject*>(&first),
                         static_cast<CGameObject*>(&second), static_cast<CGameObject*>(&grandchild)}) {
    o->SetTransformCallback(&CallbackRecord::Record);
  }
  // Attached before first, yet it comes after it in the list, because each Attach inserts at the
  // front.
  Attach(second, parent);
  Attach(first, parent);  // at the front
  Attach(grandchild, second);
  // Drops whatever was recorded while the tree was being built, so that only the SetLocalMatrix
  // call below counts.
  CallbackRecord::Seen().clear();
  parent.SetLocalMatrix(Translation(0.0f, 0.0f, 1.0f));
  // Each object appears once, a parent before its children and first before second. A callback can
  // therefore rely on its object's ancestors having been handled already.
  EXPECT_EQ(CallbackRecord::Seen(), (std::vector<const CGameObject*>{&parent, &first, &second,
                                                                     &grandchild}));
  EXPECT_EQ(grandchild.WorldMatrix().m[14], 1.0f);
}

// The parent watcher: a destroyed parent's children climb one level without moving.
TEST_F(GameObjectTest, ADestroyedParentsChildrenClimbKeepingTheirWorldMatrices) {
  // The same climb is tried twice: to a scene root, and to an ordinary object that has a pose of
  // its own.
  for (bool underRoot : {true, false}) {
    TestRoot root;
    CGameObject grandparent;
    Attach(grandparent, root);
    grandparent.SetWorldMatrix(Pose(RQ::Vector3(0.0f, 0.0f, 1.0f), 0.4f, RQ::Vector3(1.0f, 2.0f, 3.0f)));
    bool parentDeleted = false;
    // Allocated with new and not deleted here: the deferred release frees it and sets
    // parentDeleted. The pointer must not be used after that.
    auto* parent = new HeapObject(&parentDeleted);
    Attach(*parent, underRoot ? static_cast<CGameObject&>(root) : grandparent);
    parent->SetWorldMatrix(Pose(RQ::Vector3(1.0f, 0.0f, 0.0f), 0.9f, RQ::Vector3(-4.0f, 0.5f, 2.0f)));
    CGameObject full, positional;
    Attach(full, *parent);
    Attach(positional, *parent, CGameObject::kFollowPosition);
    full.SetLocalMatrix(Pose(RQ::Vector3(0.0f, 1.0f, 0.0f), 0.2f, RQ::Vector3(1.0f, 1.0f, 1.0f)));
    positional.SetLocalMatrix(Translation(0.0f, 3.0f, 0.0f));
    // Copies taken before the destruction. The local matrices must change when the parent does,
    // and these copies show that the world matrices do not.
    const RQ::Matrix4 fullWorld = full.WorldMatrix();
    const RQ::Matrix4 positionalWorld = positional.WorldMatrix();
    RecordingLink observer;
    observer.SetSubject(parent);

    // The children are moved and the observer is told inside this call. The memory itself stays
    // valid for two ticks, which is why parent can still be read below.
    parent->Destroy(2);
    CGameObject* expectedParent = underRoot ? static_cast<CGameObject*>(&root) : &grandparent;
    for (CGameObject* child : {&full, &positional}) {
      EXPECT_EQ(child->Parent(), expectedParent) << underRoot;
      // The link has to move along with the parent pointer. Otherwise the child would miss the
      // news when its new parent is destroyed in turn.
      EXPECT_EQ(child->Link().Subject(), static_cast<CObservable*>(expectedParent));
    }
    EXPECT_EQ(full.AttachMode(), 0);
    EXPECT_EQ(positional.AttachMode(), underRoot ? 0 : CGameObject::kFollowPosition)
        << "a move to the root takes mode 0, a climb keeps the child's mode";
    EXPECT_TRUE(Near(full.WorldMatrix(), fullWorld)) << underRoot;
    EXPECT_TRUE(Near(positional.WorldMatrix(), positionalWorld)) << underRoot;
    EXPECT_EQ(parent->Parent(), nullptr) << "the destroyed object left the scene";
    EXPECT_EQ(parent->FirstChild(), nullptr);
    EXPECT_EQ(parent->Link().Subject(), nullptr);
    EXPECT_EQ(observer.codes, std::vector<int32_t>{kNotifyDestroyed});
    // Destroyed is not yet deleted: holders of the pointer get the first notice while the object
    // still exists, and the second only when it goes.
    EXPECT_FALSE(parentDeleted);
    DeferredRelease::Tick();
    DeferredRelease::Tick();
    EXPECT_TRUE(parentDeleted);
    EXPECT_EQ(observer.codes, (std::vector<int32_t>{kNotifyDestroyed, kNotifyDeleted}));
    if (!underRoot) {
      // The children move with the grandparent from now on.
      grandparent.SetWorldMatrix(Translation(0.0f, 0.0f, 10.0f));
      // The grandparent's z goes from 3 to 10. A child that merely held the right parent pointer,
      // without being in its list, would stay where it was.
      EXPECT_NE(full.WorldMatrix().m[14], fullWorld.m[14]);
    }
  }
}

TEST_F(GameObjectTest, AChildOfADestroyedTopLeavesTheTreeSilently) {
  CGameObject top;  // not under a scene root
  CGameObject child;
  CGameObject sibling;
  Attach(child, top);
  Attach(sibling, top);
  child.SetLocalMatrix(Translation(1.0f, 0.0f, 0.0f));
  // With no grandparent to climb to, the children become loose objects and their links are
  // cleared.
  top.Destroy(1);
  for (CGameObject* c : {&child, &sibling}) {
    EXPECT_EQ(c->Parent(), nullptr);
    EXPECT_EQ(c->Link().Subject(), nullptr);
    EXPECT_EQ(c->NextSibling(), nullptr);
    EXPECT_EQ(c->PreviousSibling(), nullptr);
  }
  EXPECT_EQ(top.FirstChild(), nullptr);
  // top stood at identity, so the child's world x was 1. It keeps that value after losing its
  // parent.
  EXPECT_EQ(child.WorldMatrix().m[12], 1.0f);
  // top is on the stack and was scheduled by Destroy, so the release is brought to its end here,
  // while the object still exists.
  DeferredRelease::FlushAll();
}

// A parent deleted at once (a pool reset) lets every child go, watching or not.
TEST_F(GameObjectTest, AParentDeletedAtOnceLeavesNoChildPointingAtIt) {
  TestRoot root;
  CGameObject left, watching, attached, right;
  auto parent = std::make_unique<CGameObject>();
  // Insertion at the front gives the root's list the order left, parent, right. The object to be
  // deleted sits in the middle, so both neighbours have to be joined again.
  Attach(right, root);
  Attach(*parent, root);
  Attach(left, root);
  Attach(watching, *parent);
  QueueAttach(&attached, parent.get());  // linked without watching the parent
  watching.SetLocalMatrix(Translation(0.0f, 2.0f, 0.0f));
  // Moves watching to (5, 2, 0). It must still be there after the deletion, although its local
  // matrix said (0, 2, 0).
  parent->SetWorldMatrix(Translation(5.0f, 0.0f, 0.0f));
  const RQ::Matrix4 world = watching.WorldMatrix();
  // Deletes directly, with no Destroy, notice of destruction or countdown before it. The
  // destructor alone must unlink the children, and attached, which watches nobody, shows that it
  // cannot depend on notices for this.
  parent.reset();
  for (CGameObject* child : {&watching, &attached}) {
    EXPECT_EQ(child->Parent(), nullptr);
    EXPECT_EQ(child->Link().Subject(), nullptr);
    EXPECT_EQ(child->NextSibling(), nullptr);
    EXPECT_EQ(child->PreviousSibling(), nullptr);
  }
  EXPECT_TRUE(Same(watching.WorldMatrix(), world));
  EXPECT_EQ(root.FirstChild(), &left);
  EXPECT_EQ(left.NextSibling(), &right) << "the deleted object left its siblings joined";
  EXPECT_EQ(right.PreviousSibling(), &left);
  root.SetLocalMatrix(Translation(0.0f, 0.0f, 0.0f));  // walks the tree: nothing dangles
}

// The parent watcher told code 8 directly, as a deleting parent tells it.
TEST_F(GameObjectTest, TheParentWatcherTreatsADeletionNoticeLikeAFallenTop) {
  TestRoot root;
  CGameObject parent, child, other;
  Attach(parent, root);
  Attach(other, parent);
  Attach(child, parent);
  // The parent is alive and under a root, yet the children do not climb to that root. The deletion
  // code makes them let go, unlike kNotifyDestroyed, which moves them up a level.
  parent.Notify(kNotifyDeleted);
  for (CGameObject* c : {&child, &other}) {
    EXPECT_EQ(c->Parent(), nullptr);
    EXPECT_EQ(c->Link().Subject(), nullptr);
  }
  EXPECT_EQ(parent.FirstChild(), nullptr);
  // Notices from a subject that is not the parent, and other codes, change nothing.
  Attach(child, parent);
  // other has left the tree and is not child's parent, so its notice must not detach child.
  other.Notify(kNotifyDeleted);
  parent.Notify(1);
  parent.Notify(2);
  EXPECT_EQ(child.Parent(), &parent);
}

TEST_F(GameObjectTest, DetachingMovesTheChildrenToTheParentInReverseOrder) {
  TestRoot root;
  CGameObject parent, a, b, c;
  Attach(parent, root);
  // Attached in the order c, b, a, because each one goes to the front.
  for (CGameObject* child : {&c, &b, &a}) QueueAttach(child, &parent);  // a, b, c
  // Takes effect at once: the lines below read the new tree without any further call. The children
  // are taken from the front and each is put at the front of the root's list, so a, b, c arrives
  // as c, b, a.
  QueueDetach(&parent);
  EXPECT_EQ(parent.Parent(), nullptr);
  EXPECT_EQ(parent.FirstChild(), nullptr);
  std::vector<const CGameObject*> order;
  for (CGameObject* o = root.FirstChild(); o != nullptr; o = o->NextSibling()) order.push_back(o);
  EXPECT_EQ(order, (std::vector<const CGameObject*>{&c, &b, &a}));
  QueueDetach(&root);  // nothing for the root, nor for an object out of the scene
  QueueDetach(&parent);
  // c is still first, so the two extra detach calls did not disturb the root's list.
  EXPECT_EQ(root.FirstChild(), &c);
}

TEST_F(GameObjectTest, ARigAnchorFreesItselfAfterItsDelay) {
  // Heap allocated and never deleted here, since the anchor frees itself when its countdown ends.
  auto* anchor = new CRigAnchorObject;
  EXPECT_EQ(anchor->Rigs(), nullptr);
  RecordingLink observer;
  observer.SetSubject(anchor);
  anchor->Destroy(2);
  DeferredRelease::Tick();
  EXPECT_EQ(observer.codes, std::vector<int32_t>{kNotifyDestroyed});
  // A delay of 2 takes two ticks: the first leaves only the destroyed notice, and the second
  // deletes the object. From here on only the observer may be read.
  DeferredRelease::Tick();
  EXPECT_EQ(observer.codes, (std::vector<int32_t>{kNotifyDestroyed, kNotifyDeleted}));
}

TEST(Messages, ASimpleMessageCarriesItsIdAndTheBaseQueriesAnswerNull) {
  CSimpleMessage message(0x25E5F251u);
  const CMessage& base = message;
  EXPECT_EQ(base.GetTypeId(), 0x25E5F251u);
  message.SetTypeId(7);
  // Read through the base reference, so the new id must come back from the virtual getter and not
  // only from the derived type.
  EXPECT_EQ(base.GetTypeId(), 7u);
  EXPECT_EQ(base.GetObjectMessage(), nullptr);
  EXPECT_EQ(message.GetObjectMessage(), nullptr);
  EXPECT_EQ(base.GetAssociatedObject(), 0u);

  // A message type that keeps its payload in a member of its own and returns a fixed type id.
  // SetData therefore has nothing to change in it: 99 goes in and value stays 2.5.
  struct FloatMessage : CDataMessage {
    explicit FloatMessage(float v) : CDataMessage(1), value(v) {}
    uint32_t GetTypeId() const override { return 0xF10A7u; }
    float value;
  } data(2.5f);
  data.SetData(99);
  EXPECT_EQ(data.value, 2.5f) << "the base ignores its data word";
  EXPECT_EQ(data.GetObjectMessage(), nullptr);
}

}  // namespace
