// Reference counting shared by every object the library hands out: a new object has no
// references, ref() adds one, and the release that takes the count to zero frees the object.
#pragma once

#include "audiere_abi.h"

namespace adr_impl {

template <typename Interface>
class TRefCounted : public Interface {
 public:
  TRefCounted() = default;
  TRefCounted(const TRefCounted&) = delete;
  TRefCounted& operator=(const TRefCounted&) = delete;

  void ADR_CALL ref() override { ++Count; }
  void ADR_CALL unref() override {
    if (--Count == 0) delete this;
  }

 protected:
  virtual ~TRefCounted() = default;

 private:
  int Count = 0;
};

// Holds one reference to an object (not null) for as long as it lives (the library's own
// references to inner objects).
template <typename T>
class TRefHold {
 public:
  explicit TRefHold(T* object) : Object(object) { Object->ref(); }
  ~TRefHold() { Object->unref(); }
  TRefHold(const TRefHold&) = delete;
  TRefHold& operator=(const TRefHold&) = delete;
  T* operator->() const { return Object; }
  T* Get() const { return Object; }

 private:
  T* Object;
};

}  // namespace adr_impl
