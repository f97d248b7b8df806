// A handle owning one reference to an object of the RefCountI shape (AddRef, Release).
#pragma once

#include <utility>

#include "common/foundation/refcount.h"

template <typename T>
class CountedPtrM {
 public:
  CountedPtrM() = default;
  // Takes a new reference on the object (which may be a fresh object with count 0). A handle
  // under construction is not yet visible to another thread, so the constructors store plainly;
  // only assignment to a live handle exchanges atomically.
  explicit CountedPtrM(T* object) : ptr_(object) {
    if (object) object->AddRef();
  }
  CountedPtrM(const CountedPtrM& other) { CopyHandle(other); }
  CountedPtrM(CountedPtrM&& other) noexcept : ptr_(other.ptr_) { other.ptr_ = nullptr; }
  CountedPtrM& operator=(const CountedPtrM& other) {
    AssignHandle(other);
    return *this;
  }
  CountedPtrM& operator=(CountedPtrM&& other) noexcept {
    if (this != &other) {
      T* old = AtomicExchangePointer<T>(&ptr_, AtomicExchangePointer<T>(&other.ptr_, nullptr));
      if (old) old->Release();
    }
    return *this;
  }
  ~CountedPtrM() {
    if (ptr_) ptr_->Release();
  }

  // Copy construction: shares the other's object.
  void CopyHandle(const CountedPtrM& other) {
    T* object = other.ptr_;
    if (object) object->AddRef();
    ptr_ = object;
  }
  // Assignment: reference the source first, exchange, then release the old object, so that
  // assigning a handle to itself is safe.
  void AssignHandle(const CountedPtrM& other) { Reset(other.ptr_); }

  // Holds the object (taking a reference) in place of the current one.
  void Reset(T* object) {
    if (object) object->AddRef();
    T* old = AtomicExchangePointer<T>(&ptr_, object);
    if (old) old->Release();
  }

  T* get() const { return ptr_; }
  T* operator->() const { return ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }

 private:
  T* ptr_ = nullptr;
};
