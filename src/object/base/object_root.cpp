/*
 * Hands destruction to the deferred-release list and runs the intrusive, doubly linked list that
 * ties a subject to its observers. Joining and leaving both go through AddObserver and
 * RemoveObserver, which keep first_ and the links' pointers in step. A running Notify keeps a Walk
 * on the stack, chained from walks_; RemoveObserver and the destructor adjust those walks, so a
 * callback may unlink, delete or notify again.
 */
#include "object/base/object_root.h"

#include "object/base/deferred_release.h"

void CObjectRoot::Destroy(int32_t delayFrames) { DeferredRelease::Schedule(this, delayFrames); }

CObjectRoot::~CObjectRoot() { DeferredRelease::Forget(this); }

void CObjectRoot::OnReleased() {}

CObserverLink::~CObserverLink() {
  if (subject_ != nullptr) subject_->RemoveObserver(this);
}

void CObserverLink::OnNotify(CObservable*, int32_t) {}

void CObserverLink::SetSubject(CObservable* subject) {
  // Setting the same subject again still moves the link to the front of its list.
  if (subject_ != nullptr) subject_->RemoveObserver(this);
  if (subject != nullptr) subject->AddObserver(this);
}

CObservable::~CObservable() {
  Notify(kNotifyDeleted);
  while (first_ != nullptr) RemoveObserver(first_);
  // Walks still running below us on the stack must not touch this object again.
  for (Walk* walk = walks_; walk != nullptr; walk = walk->outer) walk->subjectGone = true;
  walks_ = nullptr;
}

void CObservable::Destroy(int32_t delayFrames) {
  CObjectRoot::Destroy(delayFrames);
  Notify(kNotifyDestroyed);
}

void CObservable::AddObserver(CObserverLink* link) {
  if (link == nullptr) return;
  if (link->subject_ != nullptr) link->subject_->RemoveObserver(link);
  link->previous_ = nullptr;
  link->next_ = first_;
  if (first_ != nullptr) first_->previous_ = link;
  first_ = link;
  link->subject_ = this;
}

void CObservable::RemoveObserver(CObserverLink* link) {
  if (link == nullptr || link->subject_ != this) return;
  // A walk about to visit this link goes on with the one after it.
  for (Walk* walk = walks_; walk != nullptr; walk = walk->outer) {
    if (walk->next == link) walk->next = link->next_;
  }
  if (link->previous_ != nullptr) {
    link->previous_->next_ = link->next_;
  } else {
    first_ = link->next_;
  }
  if (link->next_ != nullptr) link->next_->previous_ = link->previous_;
  link->next_ = nullptr;
  link->previous_ = nullptr;
  link->subject_ = nullptr;
}

void CObservable::Notify(int32_t code) {
  // A link added during the walk goes in front of the first_ read here, so this walk does not
  // reach it.
  Walk walk{first_, walks_, false};
  walks_ = &walk;
  while (CObserverLink* link = walk.next) {
    // Step on before the call: OnNotify may unlink this link, which clears its next_, or delete
    // it.
    walk.next = link->next_;
    link->OnNotify(this, code);
    if (walk.subjectGone) return;  // deleted by an observer: nothing of it may be touched
  }
  walks_ = walk.outer;
}

CObservableObserver::~CObservableObserver() { Link().SetSubject(nullptr); }
