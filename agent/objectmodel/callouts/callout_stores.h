// The four keyed stores of a callout registry: the (event, action class) pairs in both directions,
// the live action instances by class and the built multi-actions by event. Each sits on a
// string-keyed hash map; a class id used as a key is its brace text (upper-case hexadecimal).
// Values of one key come back in the order in which the map yields equal keys (newest first).
#pragma once

#include <cstdint>
#include <memory>

#include "agent/objectmodel/callouts/callout_action.h"
#include "common/foundation/string_handle.h"
#include "common/foundation/string_hash.h"
#include "platform/com.h"

// Log lines of the activated-action store (category 'C').
inline constexpr std::uint32_t kCalloutActionCreatedLog = 0xE008000F;
inline constexpr std::uint32_t kCalloutActionReleasedLog = 0xE0080010;

// The brace text of a class id, the key under which the stores keep it.
StringC CalloutClassKey(const plat::CLSID& clsid);

// A multimap from a text key to values of type V: several values per key, no equal pair twice.
// It also owns the array its last GetAll returned.
template <typename V>
class CalloutMultiMapM {
 public:
  CalloutMultiMapM() = default;
  virtual ~CalloutMultiMapM() = default;
  CalloutMultiMapM(const CalloutMultiMapM&) = delete;
  CalloutMultiMapM& operator=(const CalloutMultiMapM&) = delete;

  // 1 when the pair is present already; else adds it and returns 0.
  virtual std::int32_t Add(const StringC& key, const V& value) {
    if (Contains(key, value) != 0) return 1;
    map_.Insert(new ElementT(key, value));
    return 0;
  }
  // Removes every element with the key and the value: 0 when one was removed, else 1.
  virtual std::int32_t Remove(const StringC& key, const V& value) {
    std::int32_t result = 1;
    ElementT* element = map_.FindElement(key);
    while (element != nullptr) {
      ElementT* next = Next(element, key);
      if (element->GetValue() == value) {
        delete element;  // unlinks itself
        result = 0;
      }
      element = next;
    }
    return result;
  }
  // 1 when the pair is present, else 0.
  virtual std::int32_t Contains(const StringC& key, const V& value) {
    for (ElementT* element = map_.FindElement(key); element != nullptr;
         element = Next(element, key)) {
      if (element->GetValue() == value) return 1;
    }
    return 0;
  }
  // The number of values under the key.
  virtual std::int32_t Count(const StringC& key) {
    std::int32_t count = 0;
    for (ElementT* element = map_.FindElement(key); element != nullptr;
         element = Next(element, key)) {
      ++count;
    }
    return count;
  }
  // Frees the previous array, then gives the number of values under the key and, in *values, a
  // new array of them in the map's order, owned by the map until the next GetAll (null and 0
  // when there is none).
  virtual std::int32_t GetAll(const StringC& key, const V** values) {
    last_.reset();
    if (values != nullptr) *values = nullptr;
    const std::int32_t count = Count(key);
    if (count == 0) return 0;
    last_ = std::make_unique<V[]>(static_cast<std::size_t>(count));
    std::int32_t filled = 0;
    for (ElementT* element = map_.FindElement(key); element != nullptr && filled < count;
         element = Next(element, key)) {
      last_[static_cast<std::size_t>(filled++)] = element->GetValue();
    }
    if (values != nullptr) *values = last_.get();
    return filled;
  }

  // The number of pairs of every key.
  std::uint32_t PairCount() const { return map_.Count(); }

 private:
  using MapT = StringMapM<V>;
  using ElementT = typename MapT::ElementT;
  ElementT* Next(ElementT* element, const StringC& key) {
    return static_cast<ElementT*>(map_.FindNext(element, &key));
  }

  MapT map_;
  std::unique_ptr<V[]> last_;
};

// Event name to the class ids of the actions registered for it.
class CalloutActionIdsByEventMapC : public CalloutMultiMapM<plat::CLSID> {};
// Action class (brace text) to the event names it is registered for.
class CalloutEventIdsByClsidsMapC : public CalloutMultiMapM<StringC> {};

// One live action instance per class, with the store's reference.
class ActivatedCalloutActionStoreC {
 public:
  ActivatedCalloutActionStoreC() = default;
  // Releases every stored instance.
  virtual ~ActivatedCalloutActionStoreC();
  ActivatedCalloutActionStoreC(const ActivatedCalloutActionStoreC&) = delete;
  ActivatedCalloutActionStoreC& operator=(const ActivatedCalloutActionStoreC&) = delete;

  // 0 when an instance is stored for the class. Otherwise creates one through the process
  // registry and logs kCalloutActionCreatedLog with its address (0 when none): stored, 0; none,
  // E_UNEXPECTED (nothing stored, so the next Activate tries again).
  virtual plat::HRESULT Activate(const plat::CLSID& clsid);
  // Releases and forgets the stored instance, logging kCalloutActionReleasedLog; 0 either way.
  virtual plat::HRESULT ReleaseInstance(const plat::CLSID& clsid);
  // The stored instance (no new reference), or null.
  virtual QVTKRLCalloutActionI* Find(const plat::CLSID& clsid);

  std::uint32_t InstanceCount() const { return map_.Count(); }

 private:
  StringMapM<QVTKRLCalloutActionI*> map_;
};

// One built multi-action per event, with the store's reference.
class CalloutMultiActionStoreC {
 public:
  CalloutMultiActionStoreC() = default;
  // Releases every stored multi-action.
  virtual ~CalloutMultiActionStoreC();
  CalloutMultiActionStoreC(const CalloutMultiActionStoreC&) = delete;
  CalloutMultiActionStoreC& operator=(const CalloutMultiActionStoreC&) = delete;

  // 1 when one is stored under the event already; else stores it with a reference of its own, 0.
  virtual std::int32_t Add(const StringC& event, KrlCalloutMultiActionC* actions);
  // Releases and forgets the stored one: 0, or 1 when there is none.
  virtual std::int32_t Remove(const StringC& event);
  // The stored one (no new reference), or null.
  virtual KrlCalloutMultiActionC* Find(const StringC& event);

 private:
  StringMapM<KrlCalloutMultiActionC*> map_;
};
