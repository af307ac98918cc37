/*
 * Moves users in and out of rigs and keeps two records in step: the rig's occupant pointer and the
 * user's rig_. EnterRig claims a rig and tells its listener, while SetRig notes which rig is held,
 * so taking a rig needs both. Rigs claimed around it hang off its chain links, and leaving walks
 * that chain to free them. The soldier and player classes add own rigs, which the handler also
 * lists; whichever side goes first has to clear the pointers kept by the other.
 */
#include "anim/runtime_rigs/rig_user.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "anim/locomotion/locomotion_plan.h"
#include "object/scene/game_object.h"

namespace {

// Chains are short; the bound only keeps a damaged chain from holding the frame.
constexpr uint32_t kRigUserChainLimit = 4096;

// Asked for at each use because the handler exists only between registering and unregistering the
// rig types; callers test for null.
CRuntimeRigHandler* RigUserHandler() { return RuntimeRig_Handler(); }

}  // namespace

// --- CRigUser ---------------------------------------------------------------------------------

CRigUser::~CRigUser() {
  // The derived part is already gone here, so a virtual SetRig would reach the base version; the
  // chain is left directly. After a soldier's or player's own destructor rig_ is null and nothing
  // happens.
  if (rig_ != nullptr && rig_->GetOccupant() != nullptr) LeaveRigChain(rig_);
  rig_ = nullptr;
}

uintptr_t CRigUser::SendRigMessage(CRuntimeRig* rig, uint32_t typeId, uintptr_t payload) {
  if (rig == nullptr || rig->GetListener() == nullptr) return 0;
  // The message lives on this stack frame, so a listener must not keep its address after
  // returning.
  const RigMessage message(typeId, payload);
  return rig->GetListener()->OnRigMessage(message);
}

// Changes which rig is held and nothing else: occupants, marks and chain links are the work of
// EnterRig and LeaveRigChain.
void CRigUser::SetRig(CRuntimeRig* rig) {
  rig_ = rig;
  if (rig == nullptr) OnRigCleared();
}

uintptr_t CRigUser::EnterRig(CRuntimeRig* rig, uint32_t markKind) {
  if (rig == nullptr) return 0;
  // Also the answer when this user is the occupant: a second entry returns the user itself and
  // sends no second message.
  if (rig->GetOccupant() != nullptr) return reinterpret_cast<uintptr_t>(rig->GetOccupant());
  rig->SetOccupant(this);
  if (markKind != 0) rig->MarkChain(markKind);
  return SendRigMessage(rig, RigMessageId::kRigEntered, reinterpret_cast<uintptr_t>(this));
}

// Frees the rigs from this one onwards without comparing their occupants with this user, so pass
// the start of a chain that may be freed whole. rig_ is left as it is.
void CRigUser::LeaveRigChain(CRuntimeRig* rig) {
  uint32_t walked = 0;
  for (CRuntimeRig* r = rig; r != nullptr && walked < kRigUserChainLimit; ++walked) {
    // Read before the listener runs and before ClearChainNext drops the link, or the walk would
    // lose its way.
    CRuntimeRig* next = r->GetChainNext();
    r->SetOccupant(nullptr);
    // Once is enough, since ClearChainMarks spreads over the left and right neighbours by itself.
    if (r == rig) r->ClearChainMarks();
    SendRigMessage(r, RigMessageId::kRigLeft, reinterpret_cast<uintptr_t>(this));
    r->ClearChainNext();
    // A chain may close on its start: A, B, back to A ends after B.
    r = next == rig ? nullptr : next;
  }
}

void CRigUser::LeaveRig() {
  if (rig_ != nullptr) LeaveRigChain(rig_);
}

// A null rig passes this test while another is held; the walk over null then does nothing.
void CRigUser::LeaveChainUnlessHeld(CRuntimeRig* rig) {
  if (rig != rig_) LeaveRigChain(rig);
}

// Without force, naming the held rig again changes nothing. With force the same rig is left and
// set again, so its listener hears the departure. The new rig is not occupied here.
void CRigUser::SetRigForced(CRuntimeRig* rig, bool force) {
  if (!force && rig == rig_) return;
  if (rig_ != nullptr) LeaveRigChain(rig_);
  SetRig(rig);
}

void CRigUser::ReleaseRig() {
  if (rig_ == nullptr) return;
  // After LeaveRig the rig is still held but has no occupant; this test keeps its listener from
  // hearing a second departure.
  if (rig_->GetOccupant() != nullptr) LeaveRigChain(rig_);
  SetRig(nullptr);
}

// The rig destructor calls this for its occupant. Losing the held rig frees the whole chain;
// losing a later member closes the gap, so A, B, C without B becomes A, C.
void CRigUser::RemoveRigFromChain(CRuntimeRig* rig) {
  if (rig == nullptr) return;
  if (rig_ == nullptr) {
    if (rig->GetOccupant() != nullptr) rig->SetOccupant(nullptr);
    return;
  }
  if (rig == rig_) {
    LeaveRigChain(rig_);
    SetRig(nullptr);
    return;
  }
  uint32_t walked = 0;
  for (CRuntimeRig* p = rig_; p != nullptr && walked < kRigUserChainLimit; p = p->GetChainNext(), ++walked) {
    if (p->GetChainNext() == rig) {
      p->ClearChainNext();
      if (rig->GetChainNext() != nullptr) p->SetChainNext(rig->GetChainNext());
      rig->ClearChainNext();
      rig->SetOccupant(nullptr);
      return;
    }
    // The chain has come back to its start without meeting the rig, so there is nothing to cut
    // out.
    if (p->GetChainNext() == rig_) return;
  }
}

// Claims the free rigs within this rig's radius and strings them behind it in result order. A
// radius of 2 gives an outer radius of 3. The search bypasses the handler's cache.
void CRigUser::OccupyRigsAround(CRuntimeRig* rig) {
  CRuntimeRigHandler* handler = RigUserHandler();
  if (rig == nullptr || handler == nullptr) return;
  RigQuery query;
  rig->GetPosition(query.centre);
  query.radius = rig->GetRadius();
  query.outerRadius = 1.5f * query.radius;
  query.capacity = kRigQueryCapacity;
  query.cacheable = 0;
  query.count = 0;
  RigQuery* answer = handler->FindRigs(&query);
  if (answer == nullptr) return;
  AttachResults(&query, answer);
  CRuntimeRig* previous = rig;
  for (uint32_t i = 0; i < query.count; ++i) {
    CRuntimeRig* member = query.results[i];
    // The rig itself lies within its own radius: chained to itself the chain never ends.
    if (member == nullptr || member == rig || member->GetOccupant() != nullptr) continue;
    member->SetOccupant(this);
    // Drops any older link first, so the chain ends at this member until another is appended.
    member->ClearChainNext();
    SendRigMessage(member, RigMessageId::kRigEntered, reinterpret_cast<uintptr_t>(this));
    previous->SetChainNext(member);
    previous = member;
  }
}

// Only rigs with the cover flag restrict their points. A left or right point needs the rig's flag
// for that side and a neighbour there that is missing, free or held by this user; a point behind
// needs just the flag.
bool CRigUser::IsPointUsable(const CRuntimeRig* rig, const RigPointCandidate& candidate) const {
  if (rig == nullptr) return false;
  const uint32_t flags = rig->GetFlags();
  if ((flags & RigFlag::kCoverPoint) == 0) return true;
  uint32_t side = 0;
  if ((candidate.flags & RigFlag::kLeft) != 0) {
    if ((flags & RigFlag::kLeft) == 0) return false;
    side = 0;
  } else if ((candidate.flags & RigFlag::kRight) != 0) {
    if ((flags & RigFlag::kRight) == 0) return false;
    side = 1;
  } else if ((candidate.flags & RigFlag::kBehind) != 0) {
    return (flags & RigFlag::kBehind) != 0;
  } else {
    return true;
  }
  const CRuntimeRig* neighbour = rig->GetNeighbor(side);
  return !(neighbour != nullptr && neighbour->GetOccupant() != nullptr && neighbour->GetOccupant() != this);
}

bool CRigUser::FindNearestRigPoint(bool entries, const float* from3, uint32_t stanceMode, const CRuntimeRig* rig,
                                   RigPointCandidate* out) const {
  if (rig == nullptr || out == nullptr || from3 == nullptr) return false;
  RigPointCandidateList list;
  if (entries) {
    rig->GetEntryPoints(&list);
  } else {
    rig->GetExitPoints(&list);
  }
  if (list.count == 0) return false;
  // Stays -1 when no point passes both tests; the first point of the list is then handed out, so
  // true says only that the rig has points.
  int best = -1;
  float bestDistance = std::numeric_limits<float>::max();
  for (uint32_t i = 0; i < list.count; ++i) {
    const RigPointCandidate& c = list.points[i];
    if (!IsPointUsable(rig, c)) continue;
    const uint32_t cls = (Kesta::Character::IsStanceRequest(c.pose, 1) || Kesta::Character::IsStanceRequest(c.pose, 0)) ? 1
                         : Kesta::Character::IsStanceRequest(c.pose, 2)                               ? 2
                                                                                    : 0;
    // Mode 0 takes any pose. Modes 1 and 2 apply the same test, a pose of class 1 or 2, and other
    // modes match nothing.
    const bool eligible = stanceMode == 0 || ((stanceMode == 1 || stanceMode == 2) && (cls == 1 || cls == 2));
    if (!eligible) continue;
    // Height is ignored, and squared distances are enough to compare.
    const float dx = c.position[0] - from3[0], dy = c.position[1] - from3[1];
    const float d = dx * dx + dy * dy;
    if (d < bestDistance) {
      bestDistance = d;
      best = static_cast<int>(i);
    }
  }
  *out = list.points[best < 0 ? 0 : best];
  return true;
}

CRuntimeRig* CRigUser::SelectRig(uint32_t wantedFlags, CRigUserOwner*) {
  if (rig_ != nullptr && (rig_->GetFlags() & wantedFlags) == wantedFlags) return rig_;
  return nullptr;
}

CRuntimeRig* CRigUser::MakeOwnRig(uint32_t definitionId) {
  CRuntimeRigHandler* handler = RigUserHandler();
  if (handler == nullptr) return nullptr;
  CRuntimeRig* rig = handler->CreateRig(definitionId);
  if (rig != nullptr) {
    rig->SetFlags(RigFlag::kOwnRig);
    // The way back to this user: the rig's destructor uses it to clear the own-rig field.
    rig->ownUser = this;
  }
  return rig;
}

// For rigs that outlive their user: without this their destructors would call into a user that no
// longer exists.
void CRigUser::ReleaseOwnRigOccupancy(CRuntimeRig* const* rigs, int count) {
  for (int i = 0; i < count; ++i) {
    CRuntimeRig* rig = rigs[i];
    if (rig == nullptr) continue;
    if (rig->GetOccupant() == this) rig->SetOccupant(nullptr);
    if (rig->ownUser == this) rig->ownUser = nullptr;
  }
}

void CRigUser::EnterRigAt(CGameObject* object) {
  CreateOwnRigs();
  CRuntimeRig** first = FirstOwnRigField();
  if (first == nullptr || *first == nullptr || object == nullptr) return;
  (*first)->SetTransform(object->WorldMatrix());
  // Entered after the move, so the listener finds the rig in its new place.
  EnterRig(*first, 0);
  SetRig(*first);
}

void CRigUser::FollowWithOwnRig(CGameObject* object) {
  CRuntimeRig** first = FirstOwnRigField();
  if (first == nullptr || *first == nullptr || object == nullptr || rig_ != *first) return;
  const RQ::Matrix4& world = object->WorldMatrix();
  const float dx = rig_->position[0] - world.m[12], dy = rig_->position[1] - world.m[13];
  // The limit is a squared distance, so the rig stays put until the object is about 0.71 units
  // away on the ground plane.
  if (dx * dx + dy * dy <= 0.5f) return;
  LeaveRigChain(rig_);
  rig_->SetTransform(world);
  EnterRig(rig_, 0);
}

// The rig itself stays on the handler's live list; the emptied field lets CreateOwnRigs make
// another.
void CRigUser::ForgetOwnRig() {
  CRuntimeRig** first = FirstOwnRigField();
  if (first == nullptr || *first == nullptr) return;
  if (rig_ == *first) ReleaseRig();
  if ((*first)->GetOccupant() == this) (*first)->SetOccupant(nullptr);
  (*first)->ownUser = nullptr;
  *first = nullptr;
}

// --- CSoldierRigUser --------------------------------------------------------------------------

CSoldierRigUser::~CSoldierRigUser() {
  // Cleared first so that SetRig below makes no call into the soldier's AI; the message it may
  // send then carries 0.
  owner_ = nullptr;
  if (rig_ != nullptr && rig_->GetOccupant() != nullptr) LeaveRigChain(rig_);
  SetRig(nullptr);
  DestroyOwnRigs();
}

void CSoldierRigUser::SetOwner(CRigUserOwner* owner) {
  owner_ = owner;
  CreateOwnRigs();
}

void CSoldierRigUser::CreateOwnRigs() {
  // The order is fixed by index elsewhere: SelectRig tries 0 and 2, NextOwnRig alternates 0 and 1,
  // GetOwnRig answers 3 and PlaceOwnRig moves 4.
  static constexpr uint32_t kIds[5] = {RigDefinitionId::kSoldierPlace, RigDefinitionId::kSoldierPlace,
                                       RigDefinitionId::kSoldierThird, RigDefinitionId::kShared,
                                       RigDefinitionId::kSoldierPlaced};
  for (int i = 0; i < 5; ++i) {
    if (own_[i] == nullptr) own_[i] = MakeOwnRig(kIds[i]);
  }
}

void CSoldierRigUser::DestroyOwnRigs() {
  CRuntimeRigHandler* handler = RigUserHandler();
  for (CRuntimeRig*& rig : own_) {
    CRuntimeRig* doomed = rig;
    rig = nullptr;
    if (doomed == nullptr) continue;
    if (doomed == rig_) ReleaseRig();
    if (doomed->GetOccupant() == this) doomed->SetOccupant(nullptr);
    // With the back pointer gone, the rig's destructor does not call ForgetDestroyedOwnRig.
    doomed->ownUser = nullptr;
    if (handler != nullptr) handler->DestroyRig(doomed);
  }
}

void CSoldierRigUser::ForgetDestroyedOwnRig(CRuntimeRig* rig) {
  for (CRuntimeRig*& own : own_) {
    if (own == rig) own = nullptr;
  }
}

void CSoldierRigUser::RemoveRigFromChain(CRuntimeRig* rig) {
  // The owner hears of it while the user still holds its chain.
  if (owner_ != nullptr) owner_->OnRigLost();
  CRigUser::RemoveRigFromChain(rig);
}

void CSoldierRigUser::SetRig(CRuntimeRig* rig) {
  // Outside the frame loop no soldier messages go out, and the owner's rig flags are cleared even
  // when a rig is set.
  const bool inLoop = RigGrid_InFrameLoop();
  const uintptr_t identity = owner_ != nullptr ? owner_->GetIdentity() : 0;
  if (inLoop && rig_ != nullptr) SendRigMessage(rig_, RigMessageId::kSoldierLeftRig, identity);
  rig_ = rig;
  if (rig == nullptr || !inLoop) {
    if (owner_ != nullptr) OnRigCleared();
  } else {
    SendRigMessage(rig, RigMessageId::kSoldierEnteredRig, identity);
  }
}

void CSoldierRigUser::OnRigCleared() {
  if (owner_ != nullptr) owner_->ClearRigFlags();
}

CRuntimeRig* CSoldierRigUser::SelectRig(uint32_t wantedFlags, CRigUserOwner* target) {
  CRuntimeRig* chosen = nullptr;
  for (CRuntimeRig* candidate : {rig_, own_[0], own_[2]}) {
    if (candidate != nullptr && (candidate->GetFlags() & wantedFlags) == wantedFlags) {
      chosen = candidate;
      break;
    }
  }
  if (chosen == nullptr) return nullptr;
  // An occupied rig must not move under its user, and a level rig keeps its place; only a free own
  // rig is turned.
  if ((chosen->GetFlags() & RigFlag::kOwnRig) != 0 && chosen->GetOccupant() == nullptr && target != nullptr) {
    CGameObject* object = target->GetGameObject();
    float n[3] = {0.0f, 0.0f, 0.0f};
    if (object != nullptr && target->GetProxyDirection(n) && (n[0] != 0.0f || n[1] != 0.0f || n[2] != 0.0f)) {
      const RQ::Matrix4& m = object->WorldMatrix();
      const float* r1 = &m.m[4];
      // Builds the axes from the object's second row and the proxy direction n: a is row cross n,
      // b is n cross a. Row (0,1,0) with n (0,0,1) gives a (1,0,0) and b (0,1,0), an unturned rig.
      const float a[3] = {r1[1] * n[2] - r1[2] * n[1], r1[2] * n[0] - r1[0] * n[2], r1[0] * n[1] - r1[1] * n[0]};
      const float b[3] = {n[1] * a[2] - n[2] * a[1], n[2] * a[0] - n[0] * a[2], n[0] * a[1] - n[1] * a[0]};
      RQ::Matrix4 placed;
      placed.Identity();
      for (int c = 0; c < 3; ++c) {
        placed.m[c] = a[c];
        placed.m[4 + c] = b[c];
        placed.m[8 + c] = n[c];
        placed.m[12 + c] = m.m[12 + c];
      }
      chosen->SetTransform(placed);
    }
  }
  return chosen;
}

CRuntimeRig* CSoldierRigUser::PlaceOwnRig(CGameObject* object) {
  if (object == nullptr || own_[4] == nullptr) return nullptr;
  const RQ::Matrix4& world = object->WorldMatrix();
  const float heading = world.GetHeading();
  // Only the heading is kept, so the rig stands upright however the object leans. A quarter turn
  // gives the rows (0,1,0) and (-1,0,0).
  const float c = std::cos(heading), s = std::sin(heading);
  RQ::Matrix4 placed;
  placed.Identity();
  placed.m[0] = c;
  placed.m[1] = s;
  placed.m[4] = -s;
  placed.m[5] = c;
  for (int i = 0; i < 3; ++i) placed.m[12 + i] = world.m[12 + i];
  own_[4]->SetTransform(placed);
  // Set after the move, because setting this flag links the rig into the cell of its current
  // position.
  own_[4]->SetFlags(RigFlag::kInGrid);
  return own_[4];
}

CRuntimeRig* CSoldierRigUser::NextOwnRig(const RQ::Matrix4& m) {
  // Takes the place rig that is not held, so the one in use stays still while the next is
  // positioned.
  CRuntimeRig* next = own_[0] != rig_ ? own_[0] : own_[1];
  if (next != nullptr) next->SetTransform(m);
  return next;
}

// --- CPlayerRigUser ---------------------------------------------------------------------------

CPlayerRigUser::~CPlayerRigUser() {
  if (rig_ != nullptr && rig_->GetOccupant() != nullptr) LeaveRigChain(rig_);
  SetRig(nullptr);
  // The own rigs stay with the handler, free of this user.
  ReleaseOwnRigOccupancy(own_, 2);
}

void CPlayerRigUser::CreateOwnRigs() {
  if (own_[0] == nullptr) own_[0] = MakeOwnRig(RigDefinitionId::kPlayerFirst);
  if (own_[1] == nullptr) own_[1] = MakeOwnRig(RigDefinitionId::kShared);
}

void CPlayerRigUser::DestroyOwnRigs() {
  CRuntimeRigHandler* handler = RigUserHandler();
  for (CRuntimeRig*& rig : own_) {
    CRuntimeRig* doomed = rig;
    rig = nullptr;
    if (doomed == nullptr) continue;
    if (doomed == rig_) ReleaseRig();
    if (doomed->GetOccupant() == this) doomed->SetOccupant(nullptr);
    doomed->ownUser = nullptr;
    if (handler != nullptr) handler->DestroyRig(doomed);
  }
}

void CPlayerRigUser::ForgetDestroyedOwnRig(CRuntimeRig* rig) {
  for (CRuntimeRig*& own : own_) {
    if (own == rig) own = nullptr;
  }
}
