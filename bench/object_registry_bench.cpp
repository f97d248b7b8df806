// Creating and releasing an object of the model by name through the component registry (own name
// space lookup, COM's class-object table, the class factory) against the same factory's
// CreateInstance called directly, in the same run. Two classes: the context of the object model,
// as the launchers create it, and a bare object of the model's conventions, where the registry's
// share of the work is largest.
#include <benchmark/benchmark.h>

#include "agent/objectmodel/objects/class_server.h"
#include "agent/objectmodel/objects/com_registry.h"
#include "agent/objectmodel/objects/context.h"
#include "bench/bench_run.h"
#include "common/foundation/com_object.h"

namespace {

// {5C1A7E20-4B3D-4F6E-9A81-2B3C4D5E6F01}
constexpr plat::CLSID kBareClass = {
    0x5C1A7E20, 0x4B3D, 0x4F6E, {0x9A, 0x81, 0x2B, 0x3C, 0x4D, 0x5E, 0x6F, 0x01}};
constexpr char16_t kBareName[] = u"QVT.kR.Launcher.BenchBare";

class BareObjectC final
    : public ComObjectT<ComLiveCountT, ComIfT<plat::IUnknown, plat::IID_IUnknown>> {
 private:
  ~BareObjectC() override = default;
};

class BareFactoryC final : public ComFactoryC {
 public:
  BareFactoryC() : ComFactoryC(kBareName, u"QVT.kR.Launcher.BenchBare.1") {}
  plat::IUnknown* Create() override { return new BareObjectC(); }
};

// The two classes registered with the process registry and bound to their names, for the run.
struct RegisteredClassesT {
  RegisteredClassesT() {
    registry = GetComRegistry();
    registry->QueryInterface(IID_ComNameRegistryI, reinterpret_cast<void**>(&names));
    plat::DWORD cookie = 0;
    registry->RegisterClassObject(CLSID_KrlContext, context, &cookie);
    registry->RegisterClassObject(kBareClass, bare, &cookie);
    names->RegisterName(kContextClassName, CLSID_KrlContext);
    names->RegisterName(kBareName, kBareClass);
  }
  ~RegisteredClassesT() { names->Release(); }  // the factories stay with COM's table

  ComRegistryC* registry = nullptr;
  ComNameRegistryI* names = nullptr;
  ComFactoryC* context = new KrlContextFactoryC();
  ComFactoryC* bare = new BareFactoryC();
};

void CreateByName(benchmark::State& state, const char16_t* name) {
  RegisteredClassesT& classes = bench::ForTheRun<RegisteredClassesT>();
  for (auto _ : state) {
    void* object = nullptr;
    if (classes.names->CreateInstanceByName(name, plat::IID_IUnknown, &object) != plat::S_OK) {
      state.SkipWithError("not created by name");
      break;
    }
    static_cast<plat::IUnknown*>(object)->Release();
  }
}

void CreateDirectly(benchmark::State& state, ComFactoryC* RegisteredClassesT::*factory) {
  RegisteredClassesT& classes = bench::ForTheRun<RegisteredClassesT>();
  for (auto _ : state) {
    void* object = nullptr;
    if ((classes.*factory)->CreateInstance(nullptr, plat::IID_IUnknown, &object) != plat::S_OK) {
      state.SkipWithError("not created");
      break;
    }
    static_cast<plat::IUnknown*>(object)->Release();
  }
}

void BM_Context_ByName(benchmark::State& state) { CreateByName(state, u"qvt.kr.launcher.CONTEXT"); }
void BM_Context_Factory(benchmark::State& state) {
  CreateDirectly(state, &RegisteredClassesT::context);
}
void BM_Bare_ByName(benchmark::State& state) { CreateByName(state, u"qvt.kr.launcher.benchbare"); }
void BM_Bare_Factory(benchmark::State& state) { CreateDirectly(state, &RegisteredClassesT::bare); }

BENCHMARK(BM_Context_ByName);
BENCHMARK(BM_Context_Factory);
BENCHMARK(BM_Bare_ByName);
BENCHMARK(BM_Bare_Factory);

}  // namespace

BENCH_MAIN();
