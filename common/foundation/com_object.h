// ComObjectT: the IUnknown of every COM-shaped class of the system, written once. The class
// derives from ComObjectT<Options, ComIfT<Interface, ids...>...> and gets
//  - QueryInterface over the listed interfaces: each ComIfT names a base interface and the ids it
//    answers to; IUnknown answers with the first listed interface, so every QueryInterface for
//    IUnknown gives the same pointer; anything else goes to QueryOther (null: E_NOINTERFACE);
//  - AddRef and Release on a locked count; at 0 the object deletes itself (unless the options
//    say the references do not own it);
//  - with ComLiveCountT options, every AddRef and Release also moves the process's count of live
//    component-model objects (object_count.h).
// A new object has count 0: whoever keeps the first pointer takes the first reference.
// Header only: a component module that links nothing but the platform can use it as long as its
// options leave the live count out.
#pragma once

#include <atomic>
#include <cstdint>
#include <type_traits>

#include "common/foundation/object_count.h"
#include "platform/com.h"

// One interface of the list: the base that QueryInterface hands out and the ids it answers to.
template <typename Interface, const plat::IID&... kIids>
struct ComIfT {
  using Type = Interface;
  static bool Answers(plat::REFIID iid) { return ((iid == kIids) || ...); }
};

// The options of a ComObjectT: whether AddRef and Release move the live-object count, what a
// null out pointer gives, and whether the last Release deletes the object.
template <bool kLive, plat::HRESULT kNullOut = plat::E_INVALIDARG, bool kOwned = true>
struct ComOptionsT {
  static constexpr bool kLiveCount = kLive;
  static constexpr plat::HRESULT kNullOutResult = kNullOut;
  static constexpr bool kOwnedByReferences = kOwned;
};
// The object's own count only.
using ComOwnCountT = ComOptionsT<false>;
// The object's count and the process's count of live objects.
using ComLiveCountT = ComOptionsT<true>;

template <typename Options, typename First, typename... Rest>
class ComObjectT : public First::Type, public Rest::Type... {
 public:
  ComObjectT(const ComObjectT&) = delete;
  ComObjectT& operator=(const ComObjectT&) = delete;

  plat::HRESULT QueryInterface(plat::REFIID iid, void** object) override {
    if (object == nullptr) return Options::kNullOutResult;
    *object = FindInterface(iid);
    if (*object == nullptr) return plat::E_NOINTERFACE;
    AddRef();
    return plat::S_OK;
  }

  plat::ULONG AddRef() override {
    if constexpr (Options::kLiveCount) IncrementObjectCount();
    return static_cast<plat::ULONG>(count_.fetch_add(1, std::memory_order_relaxed) + 1);
  }

  plat::ULONG Release() override {
    if constexpr (Options::kLiveCount) DecrementObjectCount();
    const std::int32_t left = count_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if constexpr (Options::kOwnedByReferences) {
      if (left == 0) delete this;
    }
    return static_cast<plat::ULONG>(left);
  }

 protected:
  ComObjectT() = default;
  virtual ~ComObjectT() = default;

  // The interface of the id without a reference: IUnknown and the listed ones, then QueryOther;
  // null when the object has none.
  void* FindInterface(plat::REFIID iid) {
    if (iid == plat::IID_IUnknown) return static_cast<typename First::Type*>(this);
    void* found = nullptr;
    (void)(Match<First>(iid, &found) || (Match<Rest>(iid, &found) || ...));
    return found != nullptr ? found : QueryOther(iid);
  }

  // An interface outside the list (a member's, or one the object has only at times), without a
  // reference; null when there is none.
  virtual void* QueryOther(plat::REFIID /*iid*/) { return nullptr; }

  std::int32_t RefCount() const { return count_.load(std::memory_order_acquire); }

 private:
  template <typename Entry>
  bool Match(plat::REFIID iid, void** found) {
    if (!Entry::Answers(iid)) return false;
    *found = static_cast<typename Entry::Type*>(this);
    return true;
  }

  std::atomic<std::int32_t> count_{0};
};
