#pragma once

// The base of everything placed in or moving through the world. Every object has a place in
// one parent-child tree, a world and a local transform kept consistent through that tree, and
// the operations below, through which the world passes, the physics callbacks, the AI and the
// game logic talk to any object without knowing its class. None is pure: a class overrides
// what it needs. Where two forms stand together, the first is the one to override and the
// const form answers alike.
//
// Matrices are row-major with row vectors: rows 0 to 2 are the X, Y and Z axes, row 3 the
// position. A child's world matrix is its local matrix times its parent's world matrix.
// Time steps (dt) are floats in ticks of 1/59.94 s.

#include <cstdint>

#include "engine/math/matrix4.h"
#include "engine/math/vector.h"
#include "object/base/object_root.h"

class CAITrackedObject;
class CAnimLight;
class CAvatarBody;
class CCharacter;
class CCompartmentStreamer;
class CDamageMessage;
class CEventReceiver;
class CLodClient;
class CPhysicsVolume;
class CPlayer;
class CPlayerArms;
class CPlayerBase;
class PlayerInterface;
class CPlayerWeapon;
class CProjectile;
class CSoldier;
class CSoldierAIInterface;
class CStaticObject;
class CollisionShape;
class ContactList;
class ScriptObject;
struct RenderNodeLighting;

class CGameObject : public CObservableObserver {
 public:
  // Called with the object each time its world matrix is recomputed.
  using TransformCallback = void (*)(CGameObject* object);

  // Attachment mode 1: the object follows only its parent's position (and the parent's turn of
  // its offset) and keeps its own axes; any other mode follows the parent's full transform.
  static constexpr int32_t kFollowPosition = 1;

  // Out of the tree, both matrices identity.
  CGameObject();

  // Stops watching the parent, schedules the object and tells its observers (code 4), then
  // takes it out of the scene. Its children climb one level up the tree.
  void Destroy(int32_t delayFrames) override;
  // The scene forgets the object (SceneRoot::ForgetObject), it stops watching the parent and
  // leaves the tree, lets its children go (out of the tree), then tells the observers (code 8).
  ~CGameObject() override;
  // Nothing: derived classes delete themselves or go back to their pool.
  void OnReleased() override;

  // The first world pass calls it on every object. Nothing.
  virtual void Update(float dt);
  // The time-sliced pass calls it on the objects it reaches within its budget; true means that
  // the object did costly work (the pass then measures its time). False.
  virtual bool UpdateBudgeted(float dt);
  // Given instead of UpdateBudgeted to the objects the time-sliced pass did not reach. Nothing.
  virtual void UpdateOverBudget(float dt);
  // Physics contact: the two objects in contact and their contact points. Nothing.
  virtual void OnContact(ContactList& contact);
  // A projectile or ray hit the object: the source and the hit (shape, material, points).
  // Nothing.
  virtual void OnHitBy(CGameObject* source, ContactList& hit);
  // The passes after the physics step. Nothing.
  virtual void PostPhysicsUpdate(float dt);
  // The first and second collision shapes (characters and static objects). Null.
  virtual CollisionShape* GetCollisionShape();
  virtual CollisionShape* GetSecondaryCollisionShape();
  // Writes 0, 0, 0.
  virtual RQ::Vector3& GetVelocity(RQ::Vector3& out) const;
  // Copies the world position (row 3).
  virtual RQ::Vector3& GetPosition(RQ::Vector3& out) const;
  // The world matrix of the attach point with this name hash (a joint, an entity's point).
  // False, out untouched.
  virtual bool GetAttachPoint(uint32_t nameHash, RQ::Matrix4& out) const;
  // Projectiles and one presentation-side volume answer true. False.
  virtual bool QueryBool(uint32_t value) const;
  // 255: no layer.
  virtual uint8_t GetCollisionLayer() const;
  // Nothing.
  virtual void SetCollisionLayer(uint8_t layer);
  // The object's event-receiver part (entities). Null.
  virtual CEventReceiver* GetEventReceiver();
  const CEventReceiver* GetEventReceiver() const {
    return const_cast<CGameObject*>(this)->GetEventReceiver();
  }
  // Objects with a script object forward both to it. Nothing.
  virtual void SendScriptMessage(int32_t messageId, uintptr_t data);
  // The object's script object. Null.
  virtual ScriptObject* GetScriptObjectRef();
  // False; no class answers true.
  virtual bool GetObjectFlag() const;
  // The AI-tracked part of players and soldiers. Null.
  virtual CAITrackedObject* GetAITrackable();
  const CAITrackedObject* GetAITrackable() const {
    return const_cast<CGameObject*>(this)->GetAITrackable();
  }
  // The object's level-of-detail client. Null: no object registers one on this server.
  virtual CLodClient* GetDetailRegistration();

  // Kind queries: the class of that kind answers itself (or the object that contains it),
  // every other object null. They stand in for run-time type information.
  virtual CStaticObject* AsStaticObject();
  const CStaticObject* AsStaticObject() const {
    return const_cast<CGameObject*>(this)->AsStaticObject();
  }
  // Only a local player; an avatar answers AsPlayerBase.
  virtual CPlayer* AsPlayer();
  const CPlayer* AsPlayer() const { return const_cast<CGameObject*>(this)->AsPlayer(); }
  virtual CPlayerBase* AsPlayerBase();
  const CPlayerBase* AsPlayerBase() const {
    return const_cast<CGameObject*>(this)->AsPlayerBase();
  }
  // What the game's rules ask of a player, local or networked; null for other objects.
  virtual PlayerInterface* AsPlayerInterface();
  const PlayerInterface* AsPlayerInterface() const {
    return const_cast<CGameObject*>(this)->AsPlayerInterface();
  }
  virtual CAvatarBody* AsAvatarBody();
  const CAvatarBody* AsAvatarBody() const {
    return const_cast<CGameObject*>(this)->AsAvatarBody();
  }
  virtual CCompartmentStreamer* AsCompartmentStreamer();
  const CCompartmentStreamer* AsCompartmentStreamer() const {
    return const_cast<CGameObject*>(this)->AsCompartmentStreamer();
  }
  virtual CCharacter* AsCharacter();
  const CCharacter* AsCharacter() const { return const_cast<CGameObject*>(this)->AsCharacter(); }
  virtual CSoldier* AsSoldier();
  const CSoldier* AsSoldier() const { return const_cast<CGameObject*>(this)->AsSoldier(); }
  virtual CPlayerWeapon* AsPlayerWeapon();
  const CPlayerWeapon* AsPlayerWeapon() const {
    return const_cast<CGameObject*>(this)->AsPlayerWeapon();
  }
  virtual CPlayerArms* AsPlayerArms();
  const CPlayerArms* AsPlayerArms() const {
    return const_cast<CGameObject*>(this)->AsPlayerArms();
  }
  // No class answers it.
  virtual CGameObject* AsSpareKind();
  const CGameObject* AsSpareKind() const { return const_cast<CGameObject*>(this)->AsSpareKind(); }
  virtual CAnimLight* AsAnimLight();
  const CAnimLight* AsAnimLight() const { return const_cast<CGameObject*>(this)->AsAnimLight(); }
  // No class of this server answers it.
  virtual CPhysicsVolume* AsPhysicsVolume();
  const CPhysicsVolume* AsPhysicsVolume() const {
    return const_cast<CGameObject*>(this)->AsPhysicsVolume();
  }
  virtual CProjectile* AsProjectile();
  const CProjectile* AsProjectile() const {
    return const_cast<CGameObject*>(this)->AsProjectile();
  }

  // A soldier's AI. Null.
  virtual CSoldierAIInterface* GetAI();
  // Places the other object at the offset from this one (in this object's axes) through its
  // SetWorldMatrix; static objects also keep it there. Nothing.
  virtual void PlaceObjectAtOffset(CGameObject* object, const RQ::Vector3& offset);
  // The object kept in place by PlaceObjectAtOffset (projectiles: one of their own). Null.
  virtual CGameObject* GetPlacedObject();
  // Nothing; no class overrides it.
  virtual void SpareHook();
  // Projectiles change their velocity by it. Nothing.
  virtual void ApplyImpulse(const RQ::Vector3& direction, float magnitude, float second);
  // Sets the world matrix: the local matrix becomes what gives it under the parent (the
  // rigid inverse of the parent's world; in attachment mode 1 only the position is carried
  // back), then the subtree is recomputed.
  virtual void SetWorldMatrix(const RQ::Matrix4& world);
  // Copies the local matrix, then recomputes the world matrices of the subtree.
  virtual void SetLocalMatrix(const RQ::Matrix4& local);
  // False; no class overrides it.
  virtual bool SpareQuery() const;
  // False; no class overrides it.
  virtual bool SpareQuery4(uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d);
  // world' = m * world, through SetWorldMatrix.
  virtual void PreMultiplyWorld(const RQ::Matrix4& m);
  // world' = world * m, through SetWorldMatrix.
  virtual void PostMultiplyWorld(const RQ::Matrix4& m);

  // The in-place transforms change only this object's world matrix: the local matrix and the
  // children follow at the next SetWorldMatrix, SetLocalMatrix or SetPosition.
  // Adds the vector to the world position.
  virtual void Translate(const RQ::Vector3& v);
  // Turns the world axes about the unit axis (RQ::Matrix4::RotateAboutLocalAxis).
  virtual void RotateAboutAxis(const RQ::Vector3& axis, float angle);
  // RQ::Matrix4::RotateLocalX, Y, Z on the world matrix.
  virtual void RotateLocalX(float angle);
  virtual void RotateLocalY(float angle);
  virtual void RotateLocalZ(float angle);
  // Writes the world position, then SetWorldMatrix with the result.
  virtual void SetPosition(const RQ::Vector3& p);
  // Writes world rows 0, 1 and 2.
  virtual void SetAxes(const RQ::Vector3& x, const RQ::Vector3& y, const RQ::Vector3& z);
  // Makes the axes of the world and of the local matrix unit length and perpendicular again.
  virtual void Reorthogonalize();

  // An irradiance volume (its index in the level's volume table) entered or left: static
  // objects, thrown objects and weapons pass it to their render node, characters to the
  // objects they carry. Nothing.
  virtual void AddLight(int32_t lightIndex);
  virtual void RemoveLight(int32_t lightIndex);
  // The render node's lighting evaluated at the position (static objects). Null.
  virtual const RenderNodeLighting* UpdateLighting(const RQ::Vector3& position);
  // The instance name (level-logic classes). Null.
  virtual const char* GetName() const;
  // The team code, 0 to 3, for every object (players answer theirs; a soldier its side). 0.
  virtual int32_t GetTeam() const;
  // The team that the player behind the object reports (its player query, then that
  // player's team): a player answers its own. 0 for an object without a player.
  virtual int32_t GetPlayerTeam() const;
  // Objects that take damage: players, soldiers, smart objects, thrown bullets (an avatar
  // body answers its owner's). False.
  virtual bool IsDamageable() const;
  // Nothing.
  virtual void ApplyDamage(CDamageMessage& damage);
  // Only the scene root answers true.
  virtual bool IsSceneRoot() const;
  // Two signals an object may pass on to what it carries; nothing here.
  virtual void SignalA(int32_t /*value*/) {}
  virtual void SignalB(int32_t /*value*/) {}

  // The object's parent watcher: when the parent is scheduled for destruction (code 4) the
  // object climbs to the grandparent keeping its world matrix, or leaves the tree when the
  // parent is a top; when the parent is deleted now (code 8) it leaves the tree at once.
  void OnNotify(CObservable* subject, int32_t code) override;

  // Recomputes the world matrix from the local matrix, runs the transform callback, then does
  // the same for every child in child-list order.
  void UpdateWorldMatrix();

  // Scene operations on this object (scene_root.h): run at once, or queued while the scene
  // defers. False when refused.
  // Under the new parent (observed from now on; null: the root pointer, observing nothing);
  // attachMode is stored, and the object keeps its local matrix (useLocalMatrix) or its place
  // in the world.
  bool QueueSetParent(CGameObject* parent, int32_t attachMode, bool useLocalMatrix);
  // The same with the given local matrix.
  bool QueueSetParentWithMatrix(CGameObject* parent, int32_t attachMode,
                                const RQ::Matrix4& local);
  // The same at the parent's attach point of that name hash (identity when it has none).
  bool QueueAttachToPoint(CGameObject* parent, int32_t attachMode, uint32_t pointHash);
  // Under the scene root (the top of the object's tree), keeping its place in the world.
  bool QueueMoveToRoot();

  // The link of the one scene list (animated lights or soldiers) the object stands on.
  struct SceneListLink {
    CGameObject* previous = nullptr;
    CGameObject* next = nullptr;
    const void* list = nullptr;  // the list it stands on; null for none
  };
  SceneListLink& SceneLink() { return sceneLink_; }
  const SceneListLink& SceneLink() const { return sceneLink_; }

  CGameObject* Parent() const { return parent_; }
  CGameObject* FirstChild() const { return firstChild_; }
  CGameObject* PreviousSibling() const { return previousSibling_; }
  CGameObject* NextSibling() const { return nextSibling_; }
  const RQ::Matrix4& WorldMatrix() const { return world_; }
  const RQ::Matrix4& LocalMatrix() const { return local_; }
  int32_t AttachMode() const { return attachMode_; }
  void SetAttachMode(int32_t mode) { attachMode_ = mode; }
  TransformCallback GetTransformCallback() const { return transformCallback_; }
  void SetTransformCallback(TransformCallback callback) { transformCallback_ = callback; }

  // Tree links, for the scene operations.
  // At the front of the parent's children; the object must be out of the tree.
  void LinkAsFirstChild(CGameObject* parent);
  // Out of its parent's children; its own children stay with it.
  void UnlinkFromParent();
  // True when the chain of parents reaches the scene root.
  bool IsInScene() const;

 private:
  // Out of the tree and no longer watching: the first case of the parent watcher.
  void LeaveTreeSilently();
  // Every child leaves the tree; none may point at a deleted parent.
  void OrphanChildren();

  CGameObject* parent_ = nullptr;
  CGameObject* firstChild_ = nullptr;
  CGameObject* previousSibling_ = nullptr;
  CGameObject* nextSibling_ = nullptr;
  TransformCallback transformCallback_ = nullptr;
  int32_t attachMode_ = 0;
  RQ::Matrix4 world_;
  RQ::Matrix4 local_;
  SceneListLink sceneLink_;
};

// Scene operations that take the object (scene_root.h); false when refused.
// Into the scene under the parent (the root pointer when null), as its first child; an object
// in the tree leaves its place first. Refused for a parent inside the object's own subtree.
bool QueueAttach(CGameObject* object, CGameObject* parent);
// Out of the scene: its children move to its parent. Nothing for an object out of the scene
// or for the scene root.
bool QueueDetach(CGameObject* object);

// The smallest subclass: an object that carries a runtime rig collection. A Destroy frees it
// after the delay.
class CRuntimeRigCollection;

class CRigAnchorObject : public CGameObject {
 public:
  CRigAnchorObject() = default;
  ~CRigAnchorObject() override;
  // Deletes the anchor.
  void OnReleased() override;

  CRuntimeRigCollection* Rigs() const { return rigs_; }
  void SetRigs(CRuntimeRigCollection* rigs) { rigs_ = rigs; }

 private:
  CRuntimeRigCollection* rigs_ = nullptr;
};
