/*
 * Keeps observers in an intrusive doubly linked list where each link stores the address of the
 * pointer leading to it, first_ or a neighbour's next_, so RemoveObserver needs no walk and no
 * special case for the front.
 */
#include "system/observable.h"

CObserverLink::~CObserverLink() {
  if (list_ != nullptr) list_->RemoveObserver(this);
}

CObservable::~CObservable() {
  while (first_ != nullptr) RemoveObserver(first_);
}

void CObservable::AddObserver(CObserverLink* link) {
  if (link == nullptr) return;
  // This also covers a link already in this list, which simply moves to the front.
  if (link->list_ != nullptr) link->list_->RemoveObserver(link);
  link->next_ = first_;
  link->previous_ = &first_;
  if (first_ != nullptr) first_->previous_ = &link->next_;
  first_ = link;
  link->list_ = this;
}

void CObservable::RemoveObserver(CObserverLink* link) {
  if (link == nullptr || link->list_ != this) return;
  *link->previous_ = link->next_;
  if (link->next_ != nullptr) link->next_->previous_ = link->previous_;
  link->next_ = nullptr;
  link->previous_ = nullptr;
  link->list_ = nullptr;
}

void CObservable::NotifyObservers(int32_t code, uint32_t flags) {
  // The next link is taken before the notice, which may unlink the current one.
  for (CObserverLink* link = first_; link != nullptr;) {
    CObserverLink* next = link->next_;
    link->Notify(code, flags);
    link = next;
  }
}
