/*
 * Keeps scene objects in a parent-child tree and derives their world matrices from their local
 * ones. SetWorldMatrix solves for the local matrix and hands it to SetLocalMatrix, whose call to
 * UpdateWorldMatrix carries the result down through the children. The tree links and the watch on
 * the parent are separate state, so leaving the tree for good means dropping both. Notifications
 * from the parent make an object climb one level or leave. Most remaining methods are neutral
 * answers for subclasses to override.
 */
#include "object/scene/game_object.h"

#include "object/scene/scene_root.h"

CGameObject::CGameObject() {
  world_.Identity();
  local_.Identity();
}

// The order matters. The watch on the parent ends first, so a later end of the parent cannot move
// an object that is already going away. The observers are told while the object is still linked,
// because a child's OnNotify reads parent_->parent_ to find where to climb. Only then is the
// detach requested.
void CGameObject::Destroy(int32_t delayFrames) {
  Link().SetSubject(nullptr);
  CObservable::Destroy(delayFrames);
  QueueDetach(this);
}

CGameObject::~CGameObject() {
  // A queued or refused detach must never leave the scene holding a freed object.
  SceneRoot::ForgetObject(this);
  Link().SetSubject(nullptr);
  // A deleted object must stay reachable from no part of the tree: it leaves its parent, and
  // its children leave it (as the parent watcher has them do on code 8).
  UnlinkFromParent();
  // The observers hear code 8 from the base destructor, after this body. By then each child's
  // parent_ is null, so its OnNotify returns at the first test.
  OrphanChildren();
}

void CGameObject::OnReleased() {}
void CGameObject::Update(float) {}
bool CGameObject::UpdateBudgeted(float) { return false; }
void CGameObject::UpdateOverBudget(float) {}
void CGameObject::OnContact(ContactList&) {}
void CGameObject::OnHitBy(CGameObject*, ContactList&) {}
void CGameObject::PostPhysicsUpdate(float) {}
CollisionShape* CGameObject::GetCollisionShape() { return nullptr; }
CollisionShape* CGameObject::GetSecondaryCollisionShape() { return nullptr; }

RQ::Vector3& CGameObject::GetVelocity(RQ::Vector3& out) const {
  out = RQ::Vector3(0.0f, 0.0f, 0.0f);
  return out;
}

RQ::Vector3& CGameObject::GetPosition(RQ::Vector3& out) const {
  out = world_.Row(3);
  return out;
}

bool CGameObject::GetAttachPoint(uint32_t, RQ::Matrix4&) const { return false; }
bool CGameObject::QueryBool(uint32_t) const { return false; }
uint8_t CGameObject::GetCollisionLayer() const { return 255; }
void CGameObject::SetCollisionLayer(uint8_t) {}
CEventReceiver* CGameObject::GetEventReceiver() { return nullptr; }
void CGameObject::SendScriptMessage(int32_t, uintptr_t) {}
ScriptObject* CGameObject::GetScriptObjectRef() { return nullptr; }
bool CGameObject::GetObjectFlag() const { return false; }
CAITrackedObject* CGameObject::GetAITrackable() { return nullptr; }
CLodClient* CGameObject::GetDetailRegistration() { return nullptr; }
CStaticObject* CGameObject::AsStaticObject() { return nullptr; }
CPlayer* CGameObject::AsPlayer() { return nullptr; }
CPlayerBase* CGameObject::AsPlayerBase() { return nullptr; }
PlayerInterface* CGameObject::AsPlayerInterface() { return nullptr; }
CAvatarBody* CGameObject::AsAvatarBody() { return nullptr; }
CCompartmentStreamer* CGameObject::AsCompartmentStreamer() { return nullptr; }
CCharacter* CGameObject::AsCharacter() { return nullptr; }
CSoldier* CGameObject::AsSoldier() { return nullptr; }
CPlayerWeapon* CGameObject::AsPlayerWeapon() { return nullptr; }
CPlayerArms* CGameObject::AsPlayerArms() { return nullptr; }
CGameObject* CGameObject::AsSpareKind() { return nullptr; }
CAnimLight* CGameObject::AsAnimLight() { return nullptr; }
CPhysicsVolume* CGameObject::AsPhysicsVolume() { return nullptr; }
CProjectile* CGameObject::AsProjectile() { return nullptr; }
CSoldierAIInterface* CGameObject::GetAI() { return nullptr; }
void CGameObject::PlaceObjectAtOffset(CGameObject*, const RQ::Vector3&) {}
CGameObject* CGameObject::GetPlacedObject() { return nullptr; }
void CGameObject::SpareHook() {}
void CGameObject::ApplyImpulse(const RQ::Vector3&, float, float) {}

void CGameObject::SetWorldMatrix(const RQ::Matrix4& world) {
  // Directly under the scene root, or out of the tree, local and world are the same matrix, just
  // as UpdateWorldMatrix treats them, so there is nothing to invert.
  if (parent_ == nullptr || parent_->IsSceneRoot()) {
    SetLocalMatrix(world);
    return;
  }
  RQ::Matrix4 parentInverse;
  // A rigid inverse is right only while the parent's axes are unit length and perpendicular. With
  // scale or skew in them, the recomputed world matrix would differ from the one asked for.
  RQ::Matrix4::InvertRigid(parentInverse, parent_->world_);
  RQ::Matrix4 local;
  if (attachMode_ == kFollowPosition) {
    // Mode 1 keeps the axes and carries only the position through the parent; solve for the
    // local matrix that gives this world matrix back.
    local = world;
    RQ::Vector3 position;
    // With an unturned parent at (10, 0, 0), a wanted world position of (12, 0, 5) gives the local
    // position (2, 0, 5), which UpdateWorldMatrix turns back into (12, 0, 5).
    RQ::Matrix4::TransformPoint(world.Row(3), parentInverse, position);
    local.m[12] = position.x;
    local.m[13] = position.y;
    local.m[14] = position.z;
  } else {
    // From world = local * parent follows local = world * inverse(parent). With row vectors the
    // factors cannot be swapped.
    RQ::Matrix4::Product(world, parentInverse, local);
  }
  SetLocalMatrix(local);
}

void CGameObject::SetLocalMatrix(const RQ::Matrix4& local) {
  local_ = local;
  UpdateWorldMatrix();
}

bool CGameObject::SpareQuery() const { return false; }
bool CGameObject::SpareQuery4(uintptr_t, uintptr_t, uintptr_t, uintptr_t) { return false; }

void CGameObject::PreMultiplyWorld(const RQ::Matrix4& m) {
  RQ::Matrix4 world;
  RQ::Matrix4::Product(m, world_, world);
  SetWorldMatrix(world);
}

void CGameObject::PostMultiplyWorld(const RQ::Matrix4& m) {
  RQ::Matrix4 world;
  RQ::Matrix4::Product(world_, m, world);
  SetWorldMatrix(world);
}

// This edit and the rotations below last only until the next UpdateWorldMatrix, which may come
// from a moving parent and rebuilds world_ from local_. To keep them, pass the finished world
// matrix to SetWorldMatrix or finish with SetPosition.
void CGameObject::Translate(const RQ::Vector3& v) { world_.Translate(v); }

void CGameObject::RotateAboutAxis(const RQ::Vector3& axis, float angle) {
  RQ::Matrix4::RotateAboutLocalAxis(world_, axis, angle);
}

void CGameObject::RotateLocalX(float angle) { RQ::Matrix4::RotateLocalX(world_, angle); }
void CGameObject::RotateLocalY(float angle) { RQ::Matrix4::RotateLocalY(world_, angle); }
void CGameObject::RotateLocalZ(float angle) { RQ::Matrix4::RotateLocalZ(world_, angle); }

void CGameObject::SetPosition(const RQ::Vector3& p) {
  world_.m[12] = p.x;
  world_.m[13] = p.y;
  world_.m[14] = p.z;
  // SetWorldMatrix takes a reference and rewrites world_ on the way, so it gets a copy. The copy
  // holds the current axes too, so a turn made in place before this call is carried into local_.
  const RQ::Matrix4 world = world_;
  SetWorldMatrix(world);
}

void CGameObject::SetAxes(const RQ::Vector3& x, const RQ::Vector3& y, const RQ::Vector3& z) {
  const RQ::Vector3* rows[3] = {&x, &y, &z};
  for (int r = 0; r < 3; ++r) {
    // Row r starts at element 4 * r, so the Z axis goes to elements 8, 9 and 10. The fourth column
    // and the position row stay as they are.
    world_.m[4 * r] = rows[r]->x;
    world_.m[4 * r + 1] = rows[r]->y;
    world_.m[4 * r + 2] = rows[r]->z;
  }
}

void CGameObject::Reorthogonalize() {
  world_.Reorthogonalize();
  local_.Reorthogonalize();
}

void CGameObject::AddLight(int32_t) {}
void CGameObject::RemoveLight(int32_t) {}
const RenderNodeLighting* CGameObject::UpdateLighting(const RQ::Vector3&) { return nullptr; }
const char* CGameObject::GetName() const { return nullptr; }
int32_t CGameObject::GetTeam() const { return 0; }
int32_t CGameObject::GetPlayerTeam() const { return 0; }
bool CGameObject::IsDamageable() const { return false; }
void CGameObject::ApplyDamage(CDamageMessage&) {}
bool CGameObject::IsSceneRoot() const { return false; }

void CGameObject::OnNotify(CObservable* subject, int32_t code) {
  // The object may hear from other subjects; only its current parent counts. The cast makes both
  // sides pointers to the same base before they are compared.
  if (parent_ == nullptr || subject != static_cast<CObservable*>(parent_)) return;
  if ((code & kNotifyDeleted) != 0) {
    // Deleted at once (a pool reset): there is no time to climb.
    LeaveTreeSilently();
    return;
  }
  if ((code & kNotifyDestroyed) == 0) return;
  // This read works because Destroy notifies before it asks for the detach, so the parent still
  // has its own place in the tree.
  CGameObject* grandparent = parent_->parent_;
  if (grandparent == nullptr) {
    LeaveTreeSilently();
  } else if (grandparent->IsSceneRoot()) {
    QueueMoveToRoot();
  } else {
    // False keeps the place in the world. The local matrix was relative to the old parent and
    // would put the object elsewhere under the grandparent.
    QueueSetParent(grandparent, attachMode_, false);
  }
}

// The parent's world matrix must already be current, so the walk goes from parent to child.
void CGameObject::UpdateWorldMatrix() {
  if (parent_ == nullptr || parent_->IsSceneRoot()) {
    world_ = local_;
  } else if (attachMode_ == kFollowPosition) {
    world_ = local_;
    RQ::Vector3 position;
    // The parent turns the offset but not the axes. With the parent at (10, 0, 0) and its X axis
    // along world Y, a local position of (1, 0, 0) lands at (10, 1, 0).
    RQ::Matrix4::TransformPoint(local_.Row(3), parent_->world_, position);
    world_.m[12] = position.x;
    world_.m[13] = position.y;
    world_.m[14] = position.z;
  } else {
    RQ::Matrix4::Product(local_, parent_->world_, world_);
  }
  // The callback sees this object's new matrix but the children's old ones. It must not unlink the
  // object: the parent's loop reads nextSibling_ after the call, and a null there would skip the
  // remaining siblings.
  if (transformCallback_ != nullptr) transformCallback_(this);
  for (CGameObject* child = firstChild_; child != nullptr; child = child->nextSibling_) {
    child->UpdateWorldMatrix();
  }
}

// Changes links only; the caller sets up the watch on the parent and recomputes the matrices.
// Attaching A and then B leaves the list as B, A.
void CGameObject::LinkAsFirstChild(CGameObject* parent) {
  parent_ = parent;
  previousSibling_ = nullptr;
  nextSibling_ = parent->firstChild_;
  if (nextSibling_ != nullptr) nextSibling_->previousSibling_ = this;
  parent->firstChild_ = this;
}

// Does no harm to an object without a parent. No matrix is recomputed, so world_ holds the last
// place until the next update, which then takes local_ alone.
void CGameObject::UnlinkFromParent() {
  if (parent_ != nullptr) {
    if (previousSibling_ != nullptr) {
      previousSibling_->nextSibling_ = nextSibling_;
    } else if (parent_->firstChild_ == this) {
      parent_->firstChild_ = nextSibling_;
    }
    if (nextSibling_ != nullptr) nextSibling_->previousSibling_ = previousSibling_;
  }
  parent_ = nullptr;
  previousSibling_ = nullptr;
  nextSibling_ = nullptr;
}

bool CGameObject::IsInScene() const {
  for (const CGameObject* o = this; o != nullptr; o = o->parent_) {
    if (o->IsSceneRoot()) return true;
  }
  return false;
}

// Works on the links directly instead of through the scene's queue, so on return the object no
// longer points at a parent that may be about to be freed.
void CGameObject::LeaveTreeSilently() {
  Link().SetSubject(nullptr);
  UnlinkFromParent();
}

// The loop ends because unlinking the head child moves firstChild_ on to the next one.
void CGameObject::OrphanChildren() {
  while (CGameObject* child = firstChild_) child->UnlinkFromParent();
}

CRigAnchorObject::~CRigAnchorObject() = default;

// The anchor must come from new, and nothing may touch it after this call.
void CRigAnchorObject::OnReleased() { delete this; }
