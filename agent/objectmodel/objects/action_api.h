// The action a task runs over its components: the task initialises it once with itself and its
// context, hands it each component in turn, and terminates it at the end of the run.
#pragma once

#include <cstdint>

#include "platform/com.h"

class QVTKRContextI;
class QVTKRLComponentI;
class QVTKRLTaskI;

// {3D599131-6998-11D3-9BF5-004005E12D13}
inline constexpr plat::IID IID_QVTKRLActionI = {
    0x3D599131, 0x6998, 0x11D3, {0x9B, 0xF5, 0x00, 0x40, 0x05, 0xE1, 0x2D, 0x13}};

class QVTKRLActionI : public plat::IUnknown {
 public:
  // Once per run, before the first component; a non-zero result marks the run failed.
  virtual plat::HRESULT Initialize(QVTKRLTaskI* task, QVTKRContextI* context) = 0;
  // The work on one component; *stop becomes 1 when the run must end with failure.
  virtual plat::HRESULT Execute(QVTKRLComponentI* component, std::int32_t* stop) = 0;
  // Once per run that initialised the action, whatever happened since.
  virtual plat::HRESULT Terminate() = 0;

 protected:
  ~QVTKRLActionI() = default;
};
