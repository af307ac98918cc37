/*
 * Checks the link between observables and their observers: list order, notices sent while the list
 * changes, and weak references built on top. A subject keeps its links in a list with the newest
 * at the front, and Notify walks it from there, passing a code to OnNotify. Destroy sends code 4
 * at once and schedules the release, while deletion sends code 8 and then takes off the links that
 * remain. RecordingLink writes what it hears into the shared journal, which the fixture clears
 * before a test, so the expected order across several links can be compared as one list.
 */
#include "object/base/object_root.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "object/base/weak_ref.h"
#include "object/object_probes.h"

namespace observer_test {
namespace {

using probes::Journal;
using probes::ProbeSubject;
using probes::RecordingLink;

using ObserverTest = probes::ReleaseListTest;

// The links of a subject's list, front first.
std::vector<const CObserverLink*> ListOf(const CObservable& subject) {
  std::vector<const CObserverLink*> links;
  for (const CObserverLink* l = subject.FirstObserver(); l != nullptr;
       l = CObservable::NextObserver(l)) {
    links.push_back(l);
  }
  return links;
}

TEST_F(ObserverTest, AddAndRemoveKeepListAndSubjectInStep) {
  ProbeSubject first;
  ProbeSubject second;
  RecordingLink a("a"), b("b"), c("c");
  first.AddObserver(&a);
  first.AddObserver(&b);
  // SetSubject does the same as AddObserver from the link's side: c lands at the front, giving c,
  // b, a.
  c.SetSubject(&first);
  EXPECT_EQ(ListOf(first), (std::vector<const CObserverLink*>{&c, &b, &a}));
  EXPECT_EQ(b.Subject(), &first);

  first.AddObserver(&a);  // a listed link moves to the front
  EXPECT_EQ(ListOf(first), (std::vector<const CObserverLink*>{&a, &c, &b}));
  // A link belongs to one list at a time, so adding it here first unhooks it from the middle of
  // the other list, leaving a, b there.
  second.AddObserver(&c);  // and a link listed elsewhere leaves that list
  EXPECT_EQ(ListOf(first), (std::vector<const CObserverLink*>{&a, &b}));
  EXPECT_EQ(c.Subject(), &second);

  second.RemoveObserver(&a);  // not on this list: nothing happens
  EXPECT_EQ(a.Subject(), &first);
  EXPECT_EQ(ListOf(first), (std::vector<const CObserverLink*>{&a, &b}));
  // Removing from the tail, then the only link left, covers both ends of the list; b is added
  // again afterwards to show that the emptied list can be used.
  first.RemoveObserver(&b);  // the last link
  EXPECT_EQ(b.Subject(), nullptr);
  first.RemoveObserver(&a);
  EXPECT_FALSE(first.HasObservers());
  a.SetSubject(nullptr);  // unlinked already: nothing to do
  first.AddObserver(&b);
  EXPECT_EQ(ListOf(first), (std::vector<const CObserverLink*>{&b}));
}

// The walk goes on whatever a notice removes or deletes.
TEST_F(ObserverTest, NotifySurvivesLinksRemovedOrDeletedDuringTheWalk) {
  // What link c does during the walk. The list is d, c, b, a, so at that moment d has been told, b
  // is next and a is last; a walk that held on to a removed or deleted b would go wrong here.
  enum Action { kRemoveSelf, kRemoveNext, kDeleteNext, kDeleteSelf, kRemoveAll, kNotifyAgain };
  const struct {
    const char* name;
    Action action;
    std::vector<std::string> heard;  // front first: d c b a
  } cases[] = {
      {"self-removal", kRemoveSelf, {"d 4", "c 4", "b 4", "a 4"}},
      {"removal of the next link", kRemoveNext, {"d 4", "c 4", "a 4"}},
      {"deletion of the next link", kDeleteNext, {"d 4", "c 4", "a 4"}},
      {"deletion of itself", kDeleteSelf, {"d 4", "c 4", "b 4", "a 4"}},
      {"removal of every link", kRemoveAll, {"d 4", "c 4"}},
      // The nested walk tells everyone; the outer one goes on with whom it had not told.
      {"a nested walk", kNotifyAgain, {"d 4", "c 4", "d 2", "c 2", "b 2", "a 2", "b 4", "a 4"}},
  };
  for (const auto& test : cases) {
    Journal().clear();
    ProbeSubject subject;
    RecordingLink a("a");
    auto b = std::make_unique<RecordingLink>("b");
    auto c = std::make_unique<RecordingLink>("c");
    RecordingLink d("d");
    for (CObserverLink* link : {static_cast<CObserverLink*>(&a), static_cast<CObserverLink*>(b.get()),
                                static_cast<CObserverLink*>(c.get()), static_cast<CObserverLink*>(&d)}) {
      subject.AddObserver(link);
    }
    // Limits the action to c's first notice. In the nested case c hears code 2 from its own
    // Notify, and without this flag it would start yet another walk each time.
    bool done = false;
    c->onNotify = [&](CObservable* s, int32_t code) {
      if (done) return;
      done = true;
      switch (test.action) {
        case kRemoveSelf: s->RemoveObserver(c.get()); break;
        case kRemoveNext: s->RemoveObserver(b.get()); break;
        case kDeleteNext: b.reset(); break;
        case kDeleteSelf: c.reset(); break;
        case kRemoveAll:
          while (CObserverLink* l = s->FirstObserver()) s->RemoveObserver(l);
          break;
        case kNotifyAgain: s->Notify(2); break;
      }
      (void)code;
    };
    subject.Notify(kNotifyDestroyed);
    EXPECT_EQ(Journal(), test.heard) << test.name;
    Journal().clear();
    subject.Notify(kNotifyDestroyed);  // the list is still sound afterwards
    // After the removal of every link the journal stays empty and this loop checks nothing; in the
    // other cases the links still listed must hear code 4 again.
    for (const std::string& line : Journal()) EXPECT_EQ(line.back(), '4') << test.name;
  }
}

TEST_F(ObserverTest, AnObserverMayDeleteTheSubjectInsideItsNotice) {
  auto subject = std::make_unique<ProbeSubject>();
  RecordingLink a("a"), b("b"), c("c");
  a.SetSubject(subject.get());
  b.SetSubject(subject.get());
  c.SetSubject(subject.get());
  // The outer walk has told c and is inside b when the subject goes. The destructor starts its own
  // walk with code 8, which reaches c, b and a, and the outer one must not touch the subject
  // again. So a never hears code 4.
  b.onNotify = [&](CObservable*, int32_t code) {
    if (code == kNotifyDestroyed) subject.reset();
  };
  subject->Notify(kNotifyDestroyed);
  // b deleted it: the deletion tells every link (c already told), then the walk stops.
  EXPECT_EQ(Journal(), (std::vector<std::string>{"c 4", "b 4", "c 8", "b 8", "a 8"}));
  for (const RecordingLink* l : {&a, &b, &c}) EXPECT_EQ(l->Subject(), nullptr);
}

TEST_F(ObserverTest, DestroyTellsFourOnEveryCallAndDeletionTellsEightInListOrder) {
  RecordingLink first("first"), second("second"), third("third");
  std::vector<const CObservable*> subjectsSeenLinked;
  {
    ProbeSubject subject;
    first.SetSubject(&subject);
    second.SetSubject(&subject);
    third.SetSubject(&subject);
    // A link that leaves on deletion, as a weak reference does, and one that stays put.
    second.onNotify = [&](CObservable* s, int32_t code) {
      // Codes are tested as bits. The link takes itself off in the middle of the deletion walk,
      // and first, which comes after it, must still be told.
      if (code & kNotifyDeleted) s->RemoveObserver(&second);
    };
    subject.Destroy(3);
    subject.Destroy(1);
    EXPECT_EQ(Journal(), (std::vector<std::string>{"third 4", "second 4", "first 4",
                                                   "third 4", "second 4", "first 4"}));
    Journal().clear();
    DeferredRelease::FlushAll();
    // Two Destroy calls send two notices but lead to a single release. OnReleased only counts
    // here, so the subject lives on until its block ends.
    EXPECT_EQ(subject.releases, 1);
    EXPECT_TRUE(Journal().empty()) << "releasing a plain observable tells nobody";
  }
  // Most recently added first.
  EXPECT_EQ(Journal(), (std::vector<std::string>{"third 8", "second 8", "first 8"}));
  for (const RecordingLink* l : {&first, &second, &third}) {
    EXPECT_EQ(l->Subject(), nullptr) << l->name << ": every remaining link was taken off";
  }
}

// An observable observer stops observing before its own observers hear of its deletion.
TEST_F(ObserverTest, AnObservableObserverLetsGoOfItsSubjectFirst) {
  ProbeSubject watched;
  RecordingLink watcher("watcher");
  // Starts as true, so the check below also fails if the notice never comes.
  bool stillObserving = true;
  {
    CObservableObserver object;
    // The object is both sides at once: its Link() observes watched, while watcher observes the
    // object itself. On destruction its own link must come off before code 8 goes out.
    object.Link().SetSubject(&watched);
    watcher.SetSubject(&object);
    watcher.onNotify = [&](CObservable*, int32_t code) {
      if (code & kNotifyDeleted) stillObserving = watched.HasObservers();
    };
  }
  EXPECT_EQ(watcher.codes, std::vector<int32_t>{kNotifyDeleted});
  EXPECT_FALSE(stillObserving);
  EXPECT_FALSE(watched.HasObservers());
}

// Soldier and Vehicle are unrelated observables, which makes the weak reference template work for
// two target types.
struct Soldier : CObservable {
  int id = 0;
};
struct Vehicle : CObservable {};

TEST_F(ObserverTest, AWeakReferenceEmptiesOnDeletionOnly) {
  auto soldier = std::make_unique<Soldier>();
  Vehicle vehicle;
  CWeakRef<Soldier> toSoldier(soldier.get());
  CWeakRef<Vehicle> toVehicle(&vehicle);  // the same template for another target type
  CWeakRef<Soldier> copy(toSoldier);
  // The codes are 4, 1, 2 and 5. None contains the deletion bit 8, so neither reference may let
  // go.
  for (int32_t code : {kNotifyDestroyed, 1, 2, kNotifyDestroyed | 1}) {
    soldier->Notify(code);
    EXPECT_EQ(toSoldier.get(), soldier.get()) << code;
    EXPECT_EQ(copy.get(), soldier.get()) << code;
  }
  soldier->Destroy(1);
  EXPECT_TRUE(toSoldier) << "scheduled for destruction: still there";
  soldier.reset();
  EXPECT_FALSE(toSoldier);
  EXPECT_EQ(copy.get(), nullptr) << "the copy watched the target on its own";
  EXPECT_EQ(toVehicle.get(), &vehicle);
}

TEST_F(ObserverTest, AWeakReferenceMovedOrEndedLeavesItsTargetsList) {
  Soldier first;
  Soldier second;
  {
    CWeakRef<Soldier> reference(&first);
    reference = &second;
    EXPECT_FALSE(first.HasObservers()) << "assignment leaves the old target";
    EXPECT_TRUE(second.HasObservers());
    CWeakRef<Soldier> other;
    // Assigning from a reference takes its target and adds a link of its own, so second has two
    // observers until other is set to null, and then one.
    other = reference;
    EXPECT_EQ(other.get(), &second);
    other = nullptr;
    EXPECT_EQ(ListOf(second).size(), 1u);
  }
  EXPECT_FALSE(second.HasObservers()) << "ended references leave the list";
  first.Notify(kNotifyDeleted);  // nothing left to reach a dead link
}

// Destroy(1) leaves the object in place; the tick calls OnReleased, which deletes it, and the
// deletion notice empties the reference. The test therefore never deletes the object itself.
TEST_F(ObserverTest, AWeakReferenceToAGameObjectFollowsItsRelease) {
  bool deleted = false;
  auto* object = new probes::HeapObject(&deleted);
  CWeakRef<CGameObject> reference(object);
  object->Destroy(1);
  EXPECT_EQ(reference.get(), object);
  DeferredRelease::Tick();
  EXPECT_TRUE(deleted);
  EXPECT_EQ(reference.get(), nullptr);
}

}  // namespace
}  // namespace observer_test
