// The allocation registry of the description parser: every object and text the parser makes
// while tracking is on belongs to the registry and is released in one sweep after the load, so
// the parser's own destructors release nothing. What is made while tracking is off (the
// process-wide tables) is an ordinary allocation that lives for the whole process.
//
// The registry is an arena: objects and texts are carved out of large blocks, and the records of
// the objects that need a destructor are kept in allocation order. The sweep runs those
// destructors oldest first and then frees the blocks. One thread at a time, no lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

namespace descparser {

// What a tracked object is; the sweep releases each record by its code.
enum ParserTypeCode : std::int32_t {
  kAttDefCode = 0,
  kAttributeCode = 1,
  kAttributesCode = 2,
  kBitSetCode = 3,
  kBitSetArrayCode = 4,
  kTextCode = 6,
  kChoiceCode = 7,
  kClosureCode = 8,
  kContentModelCode = 9,
  kContextCode = 10,
  kDocumentCode = 11,
  kElementDeclCode = 12,
  kElementFactoryImplCode = 13,
  kElementImplCode = 14,
  kElementVectorEnumCode = 15,
  kEntityCode = 16,
  kEntityReaderCode = 17,
  kEnumWrapperCode = 18,
  kIdCheckCode = 19,
  kStateCellCode = 20,
  kTransitionRowCode = 21,
  kMemoryStreamCode = 22,
  kBitSetKeyMapCode = 23,
  kNameCode = 24,
  kNameArrayCode = 25,
  kNameToValueEnumCode = 26,
  kNodeCode = 27,
  kNotationCode = 28,
  kParseExceptionCode = 30,
  kParserCode = 31,
  kSequenceCode = 32,
  kTerminalCode = 33,
  kLoadArgumentCode = 34,
  kWorkListCode = 35,
};

namespace registry_internal {
// The free space of the newest block of the arena and what the registry counts.
struct ArenaT {
  bool tracking = false;
  std::byte* next = nullptr;
  std::size_t left = 0;
  std::size_t count = 0;
};
extern constinit ArenaT g_arena;
inline constexpr std::size_t kAlignment = alignof(std::max_align_t);
void* AllocSlow(std::size_t size);
}  // namespace registry_internal

// Raw memory of the size, aligned for any object; recorded (with its code, for the count) while
// tracking is on, memory for the rest of the process otherwise.
inline void* ParserAlloc(std::size_t size, ParserTypeCode) {
  using namespace registry_internal;
  ArenaT& arena = g_arena;
  const std::size_t aligned = (size + kAlignment - 1) & ~(kAlignment - 1);
  if (arena.tracking && aligned != 0 && aligned <= arena.left) {
    void* memory = arena.next;
    arena.next += aligned;
    arena.left -= aligned;
    ++arena.count;
    return memory;
  }
  return AllocSlow(size);
}
// Null for null; otherwise a NUL-terminated copy (code 6).
char* ParserStrDup(const char* text);
// A copy of the first `length` bytes with a NUL after them (code 6).
char* ParserStrDupN(const char* text, std::size_t length);
void SetAllocationTracking(bool on);
bool IsAllocationTracking();
// Releases every tracked allocation, oldest first, and empties the registry; returns true. The
// last recorded parse error is forgotten first, since its exception is one of them.
bool FreeTrackedAllocations();
// The number of tracked allocations not yet swept.
std::size_t TrackedAllocationCount();

namespace registry_internal {
// Records a destructor to run at the sweep for an object made in tracked memory.
void RecordDestructor(void* object, void (*destroy)(void*));
}  // namespace registry_internal

// True for classes whose destructor releases nothing (a polymorphic class without owning
// members declares `static constexpr bool kReleasesNothing = true;`): the sweep need not run it.
template <class T, class = void>
struct ReleasesNothingM : std::is_trivially_destructible<T> {};
template <class T>
struct ReleasesNothingM<T, std::void_t<decltype(T::kReleasesNothing)>>
    : std::bool_constant<T::kReleasesNothing> {};

// A new T made in registry memory. Tracked objects with a destructor that releases something have
// it run at the sweep; untracked ones are never released.
template <class T, class... Args>
T* ParserNew(ParserTypeCode code, Args&&... args) {
  void* memory = ParserAlloc(sizeof(T), code);
  T* object = new (memory) T(std::forward<Args>(args)...);
  if constexpr (!ReleasesNothingM<T>::value) {
    if (IsAllocationTracking()) {
      registry_internal::RecordDestructor(object, [](void* p) { static_cast<T*>(p)->~T(); });
    }
  }
  return object;
}

// Suspends tracking for a scope: what is made inside it lives for the whole process.
class UntrackedScopeC {
 public:
  UntrackedScopeC() : was_on_(IsAllocationTracking()) { SetAllocationTracking(false); }
  ~UntrackedScopeC() { SetAllocationTracking(was_on_); }
  UntrackedScopeC(const UntrackedScopeC&) = delete;
  UntrackedScopeC& operator=(const UntrackedScopeC&) = delete;

 private:
  bool was_on_;
};

}  // namespace descparser
