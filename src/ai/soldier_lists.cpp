/*
 * Keeps a list of soldiers for each of two teams, with a table of observers on the soldiers
 * listed. Adding pushes the soldier first and watches it only if the push succeeded. An explicit
 * removal and an observer's notice both end in ForgetListedSoldier, which takes the soldier out of
 * both lists and then destroys its observer. The lists hold plain pointers and do not own the
 * soldiers, so the observers are what keeps those pointers from going stale.
 */
#include "ai/soldier_lists.h"

#include "engine/random.h"
#include "object/base/object_root.h"
#include "object/scene/game_object.h"
#include "system/pool_object.h"
#include "system/pool_table.h"

namespace {

constexpr int32_t kSoldierListAlliedTeam = 1;
constexpr int32_t kSoldierListAxisTeam = 2;

void ForgetListedSoldier(CGameObject* soldier);

// An observer on a listed soldier: when the soldier is destroyed or deleted without its
// removal (a cull, a level's end), it takes the soldier out of the lists.
class SoldierListWatch final : public CObserverLink {
 public:
  explicit SoldierListWatch(CGameObject* soldier) : m_soldier(soldier) { SetSubject(soldier); }
  CGameObject* Soldier() const { return m_soldier; }
  void OnNotify(CObservable*, int32_t code) override {
    // This link is deleted on the way.
    if ((code & (kNotifyDestroyed | kNotifyDeleted)) != 0) ForgetListedSoldier(m_soldier);
  }

 private:
  CGameObject* m_soldier;
};

// The watches, one a listed soldier; whatever is left at exit goes with the program.
struct SoldierListWatches {
  AIPoolVector<SoldierListWatch*> all{"SoldierListWatches"};
  ~SoldierListWatches() { DestroyAll(); }

  int32_t IndexOf(const CGameObject* soldier) const {
    for (int32_t i = 0; i < all.Count(); ++i) {
      if (all[i]->Soldier() == soldier) return i;
    }
    return -1;
  }
  // A soldier added again keeps its one watch, which is enough because forgetting it clears every
  // entry it has.
  void Watch(CGameObject* soldier) {
    if (IndexOf(soldier) >= 0) return;
    SoldierListWatch* watch = CreateInPool<SoldierListWatch>(kPoolAi, "SoldierListWatch", soldier);
    if (watch == nullptr) return;
    // Only the vector would hold the pointer, so a watch it could not take is destroyed here
    // rather than leaked.
    if (!all.PushBack(watch)) DestroyInPool(kPoolAi, watch);
  }
  void Unwatch(const CGameObject* soldier) {
    const int32_t index = IndexOf(soldier);
    if (index < 0) return;
    SoldierListWatch* watch = all[index];
    // Out of the vector first, so that the vector never holds a destroyed watch.
    all.Remove(watch);
    DestroyInPool(kPoolAi, watch);
  }
  void DestroyAll() {
    while (!all.IsEmpty()) {
      // Takes the last watch and reads the count afresh on each pass, so no index is carried
      // across a removal.
      SoldierListWatch* watch = all[all.Count() - 1];
      all.Remove(watch);
      DestroyInPool(kPoolAi, watch);
    }
  }
};

SoldierListWatches& ListedSoldierWatches() {
  static SoldierListWatches watches;
  return watches;
}

void RemoveFromSoldierList(SoldierList& list, CGameObject* soldier) {
  // Repeats until Remove finds nothing, so that a soldier listed twice leaves no second pointer
  // behind.
  while (list.Remove(soldier)) {
  }
}

// A watch's own OnNotify also comes here, so Unwatch must stay last: it destroys that watch. A
// soldier that is not listed or not watched passes through without effect.
void ForgetListedSoldier(CGameObject* soldier) {
  RemoveFromSoldierList(AlliedSoldierList(), soldier);
  RemoveFromSoldierList(AxisSoldierList(), soldier);
  ListedSoldierWatches().Unwatch(soldier);
}

}  // namespace

SoldierList& AlliedSoldierList() {
  static SoldierList list("AlliedSoldierList");
  return list;
}

SoldierList& AxisSoldierList() {
  static SoldierList list("AxisSoldierList");
  return list;
}

SoldierList* SoldierListOfTeam(int32_t team) {
  if (team == kSoldierListAlliedTeam) return &AlliedSoldierList();
  if (team == kSoldierListAxisTeam) return &AxisSoldierList();
  return nullptr;
}

bool SoldierLists_Add(CGameObject* soldier, int32_t team) {
  SoldierList* list = SoldierListOfTeam(team);
  if (list != nullptr && soldier != nullptr && list->PushBack(soldier)) ListedSoldierWatches().Watch(soldier);
  return true;
}

void SoldierLists_Remove(CGameObject* soldier, int32_t /*team*/) {
  if (soldier != nullptr) ForgetListedSoldier(soldier);
}

void SoldierLists_Clear() {
  AxisSoldierList().Clear();
  AlliedSoldierList().Clear();
  // Without this the watches would stay on soldiers that no list names, and the watch count would
  // still include them.
  ListedSoldierWatches().DestroyAll();
}

void SoldierLists_Release() {
  AxisSoldierList().Release();
  AlliedSoldierList().Release();
  ListedSoldierWatches().DestroyAll();
}

int32_t SoldierLists_WatchCount() { return ListedSoldierWatches().all.Count(); }

CGameObject* PickRandomSoldier(uint32_t team) {
  SoldierList* list = SoldierListOfTeam(static_cast<int32_t>(team));
  if (list == nullptr || list->IsEmpty()) return nullptr;
  if (list->Count() == 1) return (*list)[0];
  // Over the whole list: every soldier may speak, the last one too.
  return (*list)[RandomRange(0, list->Count())];
}

void SoldierLists_OnSpawned(CGameObject* soldier, int32_t team) { SoldierLists_Add(soldier, team); }
void SoldierLists_OnRemoved(CGameObject* soldier, int32_t team) { SoldierLists_Remove(soldier, team); }

// A walk can count up from 0 until null, since null soldiers are never listed: with two soldiers,
// 0 and 1 answer and 2 gives null.
CGameObject* SoldierLists_At(int32_t team, int32_t index) {
  const SoldierList* list = SoldierListOfTeam(team);
  if (list == nullptr || index < 0 || index >= list->Count()) return nullptr;
  return list->Data()[index];
}
