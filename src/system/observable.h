#pragma once

// The least observer list that weak references need: an observable object keeps the links of
// those that watch it; notices walk the list. The world-object model builds on it later.

#include <cstdint>

class CObservable;

// Flags of a notice: the observed object is being deleted.
constexpr uint32_t kObserverFlagDeleting = 0x8;
// The notice code of an object's destruction (as opposed to its deletion).
constexpr int32_t kObserverCodeDestroyed = 4;

// One observer's place in an observable's list.
class CObserverLink {
 public:
  CObserverLink() = default;
  // A link is its owner's: copies make their own links.
  CObserverLink(const CObserverLink&) : CObserverLink() {}
  CObserverLink& operator=(const CObserverLink&) { return *this; }
  // A link ended while still listed leaves the list, so no walk reaches it.
  virtual ~CObserverLink();
  virtual void Notify(int32_t code, uint32_t flags) = 0;

  bool linked() const { return list_ != nullptr; }

 private:
  friend class CObservable;
  CObserverLink* next_ = nullptr;
  CObserverLink** previous_ = nullptr;  // the word that points at this link
  CObservable* list_ = nullptr;
};

class CObservable {
 public:
  CObservable() = default;
  CObservable(const CObservable&) = delete;
  CObservable& operator=(const CObservable&) = delete;
  // Links still in the list are let go (they are not notified), so none points here after.
  virtual ~CObservable();

  // At the front of the list; a link already in a list leaves that one first.
  void AddObserver(CObserverLink* link);
  // A link not in this list is left alone.
  void RemoveObserver(CObserverLink* link);
  // Every link in the list, front first. A link may unlink itself from its notice.
  void NotifyObservers(int32_t code, uint32_t flags);

  bool HasObservers() const { return first_ != nullptr; }

 private:
  CObserverLink* first_ = nullptr;
};
