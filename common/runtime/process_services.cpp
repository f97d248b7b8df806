/*
 * Process objects form a chain through one atomic pointer: each new object swaps itself in and
 * keeps the one it replaced, and its destructor ends its services and restores that one. Services
 * sit in a vector of key and service pairs under a mutex, matched by the key's address, and are
 * ended from the back. ExitProgram ends every object in the chain, innermost first, before the
 * process exits.
 */
#include "common/runtime/process_services.h"

#include <atomic>

#include "platform/process.h"

namespace {

constinit std::atomic<ProcessServicesC*> g_current{nullptr};
constinit std::atomic<bool> g_program_ended{false};

}  // namespace

ProcessServicesC::ProcessServicesC() : previous_(g_current.exchange(this)) {
  // Only the outermost object clears the ended flag, so a new outermost object made after the last
  // one ended makes the program live again.
  if (previous_ == nullptr) g_program_ended.store(false);
}

ProcessServicesC::ProcessServicesC(StandingT) {}

ProcessServicesC::~ProcessServicesC() {
  EndServices();
  ProcessServicesC* expected = this;
  // The previous object is restored only while this one is still current.
  g_current.compare_exchange_strong(expected, previous_);
  if (previous_ == nullptr) g_program_ended.store(true);
}

void ProcessServicesC::EndServices() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    ending_ = true;
  }
  // One at a time and without the lock: a service's destructor may still ask for the services
  // made before it, which are destroyed after it.
  for (;;) {
    std::unique_ptr<ProcessServiceI> last;
    {
      std::lock_guard<std::mutex> hold(lock_);
      // A destructor that runs in this loop may make services, which are pushed at the back. Later
      // rounds end them too, so the loop stops only on an empty list.
      if (services_.empty()) break;
      last = std::move(services_.back().service);
      services_.pop_back();
    }
    last.reset();
  }
}

bool ProcessServicesC::ProgramEnded() { return g_program_ended.load(); }

ProcessServicesC* ProcessServicesC::Current() { return g_current.load(); }

ProcessServicesC& ProcessServicesC::CurrentOrStanding() {
  if (ProcessServicesC* current = Current()) return *current;
  // Never destroyed: it serves whatever still runs when no process object is current.
  static ProcessServicesC* const standing = new ProcessServicesC(StandingT{});
  return *standing;
}

ProcessServiceI* ProcessServicesC::Find(const ProcessServiceKeyT& key) {
  std::lock_guard<std::mutex> hold(lock_);
  for (const EntryT& entry : services_) {
    if (entry.key == &key) return entry.service.get();
  }
  return nullptr;
}

ProcessServiceI* ProcessServicesC::Store(const ProcessServiceKeyT& key,
                                         std::unique_ptr<ProcessServiceI> service) {
  // Declared before the guard, so a rejected service is destroyed after the mutex is released. Its
  // destructor may then call Find without blocking on the non-recursive mutex.
  std::unique_ptr<ProcessServiceI> lost;
  std::lock_guard<std::mutex> hold(lock_);
  for (const EntryT& entry : services_) {
    if (entry.key != &key) continue;
    lost = std::move(service);
    return entry.service.get();
  }
  services_.push_back({&key, std::move(service)});
  return services_.back().service.get();
}

bool ProcessServicesC::Ending() const {
  std::lock_guard<std::mutex> hold(lock_);
  return ending_;
}

void ExitProgram(unsigned code) {
  for (ProcessServicesC* services = ProcessServicesC::Current(); services != nullptr;
       services = services->Outer()) {
    services->EndServices();
  }
  plat::ExitProcess(code);
}
