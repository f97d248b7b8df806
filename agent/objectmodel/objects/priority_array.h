// The priority-ordered arrays in which a task keeps its components and its sub-tasks, in the
// order the task runs them: highest priority first (priorities compared as unsigned 32-bit
// numbers, so a priority written as a negative offset sorts first), and among equal priorities
// in the order of insertion. The arrays hold one reference per element.
//
// Priorities are read once, when an element is inserted; the arrays do not re-sort when one
// changes later.
//
// KrlComponentArrayC holds components. KrlTaskArrayT<TaskInterface> holds tasks and also finds
// one by name; it is written for any interface with the task's get_Priority(std::uint32_t*) and
// get_Name(BSTR*).
#pragma once

#include <cstdint>

#include "agent/objectmodel/objects/component.h"
#include "common/foundation/arrays.h"
#include "common/runtime/com_string.h"
#include "platform/com.h"

template <typename Interface>
class PriorityArrayT : public ObjArrayC {
 public:
  PriorityArrayT() = default;
  PriorityArrayT(const PriorityArrayT&) = delete;
  PriorityArrayT& operator=(const PriorityArrayT&) = delete;
  // Releases every element in index order, then frees the storage.
  ~PriorityArrayT() override {
    for (std::uint32_t i = 0; i < Count(); ++i) ReleaseElement(ObjectAt(i));
    FreeStorage();
  }

  void ReleaseElement(void* element) override {
    if (element != nullptr) static_cast<Interface*>(element)->Release();
  }

  // AddRefs the element and puts it after every element whose priority is at least its own.
  // A null element is ignored.
  void Insert(Interface* element) {
    if (element == nullptr) return;
    const std::uint32_t priority = PriorityOf(element);
    std::uint32_t i = Count();
    while (i > 0 && PriorityOf(At(i - 1)) < priority) --i;
    element->AddRef();
    InsertAtCursor(i, element);
  }

  // The index of the first element that is the same pointer, or -1.
  std::int32_t IndexOf(Interface* element) const {
    for (std::uint32_t i = 0; i < Count(); ++i) {
      if (ObjectAt(i) == element) return static_cast<std::int32_t>(i);
    }
    return -1;
  }

  // The element at the index without a reference; null outside the array.
  Interface* At(std::uint32_t i) const { return static_cast<Interface*>(ObjectAt(i)); }

 protected:
  // Removes and releases the first occurrence; false when the element is not in the array.
  bool RemoveElement(Interface* element) {
    const std::int32_t index = IndexOf(element);
    if (index < 0) return false;
    RemoveAt(static_cast<std::uint32_t>(index));
    return true;
  }

 private:
  static std::uint32_t PriorityOf(Interface* element) {
    std::uint32_t priority = 0;
    element->get_Priority(&priority);
    return priority;
  }
};

class KrlComponentArrayC : public PriorityArrayT<QVTKRLComponentI> {
 public:
  // Removes and releases the component; false (nothing released) when it is not in the array.
  bool Remove(QVTKRLComponentI* component) { return RemoveElement(component); }
};

template <typename TaskInterface>
class KrlTaskArrayT : public PriorityArrayT<TaskInterface> {
 public:
  // Removes and releases the task when it is in the array.
  void Remove(TaskInterface* task) { (void)this->RemoveElement(task); }

  // The first task, in array order, whose name in the system code page has the same bytes as
  // the given one (letter case matters), with a reference; null when none has.
  TaskInterface* FindByName(const QVTStringC& name) const {
    for (std::uint32_t i = 0; i < this->Count(); ++i) {
      TaskInterface* task = this->At(i);
      plat::BSTR task_name = nullptr;
      if (plat::FAILED(task->get_Name(&task_name))) continue;
      const bool equal = QVTStringC::FromWideText(task_name).Equals(name);
      FreeBSTR(task_name);
      if (equal) {
        task->AddRef();
        return task;
      }
    }
    return nullptr;
  }
};
