// The process object: the owner of the process-wide services. Each program's main makes one
// first and destroys it last; the services are made in it on first use, in whatever order the
// program asks for them, and destroyed in the reverse order when it is destroyed, so that their
// end work (freeing a thread slot, closing the trace file, deleting registered temporary files,
// unloading a library) happens before main returns instead of after it.
//
// The library is shared, so a process has one current object, which libkitcore.so and the
// program both reach. A test may make a process object of its own over the program's: its
// services are fresh, and when it is destroyed the outer object is current again. Only one thread
// may make or destroy process objects, while no other thread asks for a service.
//
// Code that runs while no process object is current (a program that makes none, a thread or a
// thread's clean-up that outlives main's object) gets its services from a standing object that is
// made on first use and never destroyed: those services are never ended.
#pragma once

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

// A service that a process object owns.
class ProcessServiceI {
 public:
  virtual ~ProcessServiceI() = default;
};

// A value of any type held as a service.
template <class T>
class ProcessServiceM : public ProcessServiceI {
 public:
  template <class... ArgsT>
  explicit ProcessServiceM(ArgsT&&... args) : value_(std::forward<ArgsT>(args)...) {}
  T& Value() { return value_; }

 private:
  T value_;
};

// Names one service. The key's address tells services apart, so each key is one constinit
// object at namespace scope of the library that makes the service; the name is for a reader.
struct ProcessServiceKeyT {
  const char* name;
};

class ProcessServicesC {
 public:
  // Becomes the current process object.
  ProcessServicesC();
  // Destroys the services, the last made first, then makes the object that was current before
  // this one current again.
  ~ProcessServicesC();
  ProcessServicesC(const ProcessServicesC&) = delete;
  ProcessServicesC& operator=(const ProcessServicesC&) = delete;

  // The innermost process object not yet destroyed, or null.
  static ProcessServicesC* Current();
  // The object that was current when this one was made (null for the program's own).
  ProcessServicesC* Outer() const { return previous_; }
  // True once the program's process object (the outermost) has been destroyed.
  static bool ProgramEnded();
  // The current process object, or else the standing one.
  static ProcessServicesC& CurrentOrStanding();

  // The service of the key in the current process object (or the standing one), made by make()
  // on the first request: make returns a std::unique_ptr<ProcessServiceM<T>>. make runs without
  // the object's lock, so it may ask for other services; when two threads make the same service
  // at once, the first one stored is kept and the other destroyed.
  template <class T, class MakeF>
  static T& Get(const ProcessServiceKeyT& key, MakeF make) {
    ProcessServicesC& services = CurrentOrStanding();
    if (ProcessServiceI* found = services.Find(key)) {
      return static_cast<ProcessServiceM<T>*>(found)->Value();
    }
    return static_cast<ProcessServiceM<T>*>(services.Store(key, make()))->Value();
  }
  // As Get, the service made by T's default constructor.
  template <class T>
  static T& Get(const ProcessServiceKeyT& key) {
    return Get<T>(key, [] { return std::make_unique<ProcessServiceM<T>>(); });
  }

  // The service of the key if it has been made and not yet destroyed, else null.
  ProcessServiceI* Find(const ProcessServiceKeyT& key);
  // The value of the service of the key if it has been made and not yet destroyed, else null.
  template <class T>
  T* FindValue(const ProcessServiceKeyT& key) {
    ProcessServiceI* found = Find(key);
    return found == nullptr ? nullptr : &static_cast<ProcessServiceM<T>*>(found)->Value();
  }
  // Stores the service under the key unless one is there already; returns the one kept.
  ProcessServiceI* Store(const ProcessServiceKeyT& key, std::unique_ptr<ProcessServiceI> service);
  // Destroys the services, the last made first (the destructor does it too); later requests make
  // new ones. True from here on.
  void EndServices();
  // True once EndServices has started: a service made now is still destroyed with the rest.
  bool Ending() const;

 private:
  struct StandingT {};
  explicit ProcessServicesC(StandingT);

  struct EntryT {
    const ProcessServiceKeyT* key;
    std::unique_ptr<ProcessServiceI> service;
  };

  mutable std::mutex lock_;
  std::vector<EntryT> services_;
  bool ending_ = false;
  ProcessServicesC* previous_ = nullptr;
};

// Ends the process from anywhere in it: the services of every process object end first, the
// innermost object's first, as if main had returned; then the process exits with the code.
[[noreturn]] void ExitProgram(unsigned code);
