#pragma once

// The root of every world object, and the observer links through which objects hold safe
// references to each other. An object is never deleted when somebody asks for it: Destroy
// puts it on the deferred-release list, and its OnReleased runs some frames later.

#include <cstdint>

class CObservable;
struct DeferredReleaseNode;

// Observer codes are bits: observers test the bit they care about.
// The subject has been scheduled for destruction; it stays valid until released.
constexpr int32_t kNotifyDestroyed = 4;
// The subject is being deleted now; a link must forget it.
constexpr int32_t kNotifyDeleted = 8;

class CObjectRoot {
 public:
  CObjectRoot() = default;
  CObjectRoot(const CObjectRoot&) = delete;
  CObjectRoot& operator=(const CObjectRoot&) = delete;

  // Schedules the object on the deferred-release list; it is released by the delayFrames-th
  // tick from now (0 and 1 both mean the next tick). A second call keeps the first count.
  virtual void Destroy(int32_t delayFrames);
  // An object deleted while it waits leaves an empty node behind, which the list frees
  // without a call.
  virtual ~CObjectRoot();
  // Called when the delay has run out: heap objects delete themselves here, pooled ones go
  // back to their pool. The root does nothing.
  virtual void OnReleased();

 private:
  friend class DeferredRelease;
  DeferredReleaseNode* releaseNode_ = nullptr;  // set while the object waits on the list
};

// A node of an observable's observer list, embedded in whoever observes. The link and its
// subject stay in step: a link is on a subject's list exactly when that is its subject.
class CObserverLink {
 public:
  CObserverLink() = default;
  // A link belongs to its owner: a copy starts unlinked.
  CObserverLink(const CObserverLink&) : CObserverLink() {}
  CObserverLink& operator=(const CObserverLink&) { return *this; }
  // Leaves the subject's list, so no walk reaches a dead link.
  virtual ~CObserverLink();
  // Told by the subject; the code is a set of kNotify bits. The base does nothing.
  virtual void OnNotify(CObservable* subject, int32_t code);

  // Leaves the current subject's list, then joins the new one's (none for null).
  void SetSubject(CObservable* subject);
  CObservable* Subject() const { return subject_; }

 private:
  friend class CObservable;
  CObservable* subject_ = nullptr;
  CObserverLink* next_ = nullptr;
  CObserverLink* previous_ = nullptr;  // null for the first link
};

class CObservable : public CObjectRoot {
 public:
  CObservable() = default;
  // Notifies kNotifyDeleted, then takes every link still listed off (its subject cleared).
  ~CObservable() override;
  // Schedules the object, then notifies kNotifyDestroyed (on every call).
  void Destroy(int32_t delayFrames) override;

  // Puts the link at the front of the list and makes this its subject; a link listed
  // elsewhere (or here) leaves that place first.
  void AddObserver(CObserverLink* link);
  // Takes the link off and clears its subject; a link not on this list is left alone.
  void RemoveObserver(CObserverLink* link);
  // Calls OnNotify on every link, most recently added first. An OnNotify may remove or delete
  // any link, or notify again; every link listed throughout the walk is told once.
  void Notify(int32_t code);

  bool HasObservers() const { return first_ != nullptr; }
  CObserverLink* FirstObserver() const { return first_; }
  static CObserverLink* NextObserver(const CObserverLink* link) { return link->next_; }

 private:
  // A walk in progress; walks nest on the call stack.
  struct Walk {
    CObserverLink* next;
    Walk* outer;
    bool subjectGone;
  };

  CObserverLink* first_ = nullptr;
  Walk* walks_ = nullptr;
};

// An observable that also observes one subject through its embedded link; the game-object
// base is built on it and watches its parent this way.
class CObservableObserver : public CObservable, public CObserverLink {
 public:
  CObservableObserver() = default;
  // Stops observing first, so the object's own observers are told after it has let go.
  ~CObservableObserver() override;

  CObserverLink& Link() { return *this; }
  const CObserverLink& Link() const { return *this; }
};
