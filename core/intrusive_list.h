// Doubly linked list threaded through a link member of its elements. Walks tolerate the
// removal of the current element: they continue with its successor.
#pragma once

#include <cstdint>

struct _link {
  _link* previous = nullptr;
  _link* next = nullptr;
  void* owner = nullptr;
  bool Linked() const { return previous != nullptr; }
};

template <class T, _link T::*Member>
class _intrusive_list {
public:
  _intrusive_list() { sentinel_.previous = sentinel_.next = &sentinel_; }
  _intrusive_list(const _intrusive_list&) = delete;
  _intrusive_list& operator=(const _intrusive_list&) = delete;

  void Append(T* element) {
    _link* l = &(element->*Member);
    if (l->Linked()) return;
    l->owner = element;
    l->previous = sentinel_.previous;
    l->next = &sentinel_;
    sentinel_.previous->next = l;
    sentinel_.previous = l;
    ++count_;
  }
  void Prepend(T* element) {
    _link* l = &(element->*Member);
    if (l->Linked()) return;
    l->owner = element;
    l->previous = &sentinel_;
    l->next = sentinel_.next;
    sentinel_.next->previous = l;
    sentinel_.next = l;
    ++count_;
  }
  void Remove(T* element) {
    _link* l = &(element->*Member);
    if (!l->Linked()) return;
    l->previous->next = l->next;
    l->next->previous = l->previous;
    l->previous = nullptr;  // next stays, so a walk standing here finds the successor
    --count_;
  }
  bool Contains(const T* element) const { return (element->*Member).Linked(); }
  T* First() const { return ElementOf(sentinel_.next); }
  T* Last() const { return ElementOf(sentinel_.previous); }
  T* Next(const T* element) const { return ElementOf((element->*Member).next); }
  uint32_t Count() const { return count_; }

  // f may remove the element it is given; elements appended meanwhile are visited too.
  template <class F>
  void ForEach(F&& f) {
    for (T* e = First(); e;) {
      f(e);
      e = Next(e);
    }
  }

private:
  T* ElementOf(_link* l) const {
    if (l == nullptr || l == &sentinel_) return nullptr;
    return static_cast<T*>(l->owner);
  }
  _link sentinel_;
  uint32_t count_ = 0;
};
