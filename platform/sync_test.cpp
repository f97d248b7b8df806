/*
 * Tests the named mutexes, semaphores and events of platform/sync.h, both between threads of one
 * process and between forked processes. Every test first makes a testing::TempMachineRoot, whose
 * run/objects folder holds the named objects, and wraps its own handles in Owned so they are
 * closed when the test ends. A child process started through Child reports its result as an exit
 * code: 0 for success, and a different number for each step that can fail. Parent and child take
 * turns by sending single characters over the Channel, and every receive has a timeout in
 * milliseconds so a stuck peer cannot hang the test. Two tests need root, because they switch a
 * child to another user with testing::BecomeUser.
 */
#include "platform/sync.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "platform/testing/sync_child.h"
#include "platform/testing/temp_root.h"

namespace plat {
namespace {

using sync_test::Channel;
using sync_test::Child;
using sync_test::FALSE;
using sync_test::TRUE;

// Closes a handle at the end of a scope.
class Owned {
 public:
  // Takes the handle over. A null handle (the default, or what a failed Create returns) is kept
  // but never closed, so a call's result can be wrapped first and tested through operator bool
  // afterwards.
  explicit Owned(HANDLE handle = nullptr) : handle_(handle) {}
  ~Owned() {
    if (handle_ != nullptr) CloseHandle(handle_);
  }
  // Copying is deleted: two copies would close one handle twice, and the second CloseHandle fails
  // with ERROR_INVALID_HANDLE (see ClosedHandlesAndWrongKindsAreInvalid).
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  HANDLE get() const { return handle_; }
  // Explicit, so ASSERT_TRUE(owned) works but an Owned never turns into an integer by accident.
  explicit operator bool() const { return handle_ != nullptr; }

 private:
  HANDLE handle_;
};

// ---- Mutexes ----------------------------------------------------------------------------------

TEST(SyncMutexTest, OwnerAcquiresRecursivelyAndReleasesEachLevel) {
  testing::TempMachineRoot root;
  // initial_owner TRUE gives the thread one level of ownership and the wait below adds a second.
  // So two releases succeed and the third fails with ERROR_NOT_OWNER.
  Owned mutex(CreateMutexW(nullptr, TRUE, u"Global\\recursive"));
  ASSERT_TRUE(mutex);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_EQ(WaitForSingleObject(mutex.get(), 0), WAIT_OBJECT_0);
  EXPECT_TRUE(ReleaseMutex(mutex.get()));
  EXPECT_TRUE(ReleaseMutex(mutex.get()));
  EXPECT_FALSE(ReleaseMutex(mutex.get()));
  EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
}

TEST(SyncMutexTest, AnotherThreadCanNeitherTakeNorReleaseIt) {
  testing::TempMachineRoot root;
  // The main thread owns this unnamed mutex. Ownership belongs to a thread, so the other thread's
  // 0 ms wait times out and its release fails.
  Owned mutex(CreateMutexW(nullptr, TRUE, nullptr));
  ASSERT_TRUE(mutex);
  DWORD wait = 0, release_error = 0;
  // Starts as TRUE, so EXPECT_FALSE passes only if the thread actually ran ReleaseMutex and got
  // FALSE.
  BOOL released = TRUE;
  std::thread other([&] {
    wait = WaitForSingleObject(mutex.get(), 0);
    released = ReleaseMutex(mutex.get());
    release_error = GetLastError();
  });
  other.join();
  EXPECT_EQ(wait, WAIT_TIMEOUT);
  EXPECT_FALSE(released);
  EXPECT_EQ(release_error, ERROR_NOT_OWNER);
  // The main thread still holds the one level it got from initial_owner.
  EXPECT_TRUE(ReleaseMutex(mutex.get()));
}

TEST(SyncMutexTest, SecondCreateOpensTheExistingMutexWithoutOwningIt) {
  testing::TempMachineRoot root;
  Owned first(CreateMutexW(nullptr, TRUE, u"cache-lock"));
  ASSERT_TRUE(first);
  DWORD error = 0, wait = 0;
  std::thread other([&] {
    // The second Create returns the existing mutex and ignores its TRUE initial_owner, so this
    // thread owns nothing and its wait times out.
    Owned second(CreateMutexW(nullptr, TRUE, u"cache-lock"));
    error = GetLastError();
    wait = WaitForSingleObject(second.get(), 0);
  });
  other.join();
  EXPECT_EQ(error, ERROR_ALREADY_EXISTS);
  EXPECT_EQ(wait, WAIT_TIMEOUT);
  EXPECT_TRUE(ReleaseMutex(first.get()));
}

TEST(SyncMutexTest, ThreadThatEndsOwningItAbandonsIt) {
  testing::TempMachineRoot root;
  Owned mutex(CreateMutexW(nullptr, FALSE, u"abandoned-by-thread"));
  ASSERT_TRUE(mutex);
  // The thread takes the mutex and ends without releasing it. The EXPECT inside the thread still
  // records a failure for the test.
  std::thread owner([&] { EXPECT_EQ(WaitForSingleObject(mutex.get(), 0), WAIT_OBJECT_0); });
  owner.join();
  // The long timeout only puts a limit on a hang. The main thread takes over the abandoned mutex
  // and gets WAIT_ABANDONED instead of WAIT_OBJECT_0.
  EXPECT_EQ(WaitForSingleObject(mutex.get(), 120000), WAIT_ABANDONED);
  EXPECT_TRUE(ReleaseMutex(mutex.get()));
  // Reported once: the next owner finds it released normally.
  EXPECT_EQ(WaitForSingleObject(mutex.get(), 0), WAIT_OBJECT_0);
  EXPECT_TRUE(ReleaseMutex(mutex.get()));
}

TEST(SyncMutexTest, KilledOwnerProcessLeavesTheMutexAbandoned) {
  testing::TempMachineRoot root;
  Child child([](const Channel& parent) {
    HANDLE mutex = CreateMutexW(nullptr, TRUE, u"Global\\single-instance");
    if (mutex == nullptr || GetLastError() != ERROR_SUCCESS) return 1;
    parent.Send('r');
    char c;
    // Blocks for up to 60 s, so the child holds the mutex without ever releasing it; the parent
    // kills it well before that.
    parent.Receive(&c, 60000);  // holds the mutex until killed
    return 0;
  });
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.channel().Expect('r'));

  Owned mutex(OpenMutexW(MUTEX_ALL_ACCESS, FALSE, u"Global\\single-instance"));
  ASSERT_TRUE(mutex);
  // Both a 0 ms look and a 30 ms wait time out while the owning process is alive.
  EXPECT_EQ(WaitForSingleObject(mutex.get(), 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(mutex.get(), 30), WAIT_TIMEOUT);

  child.Kill();
  // Waiting threads notice the owner's death within about 50 ms. The 120 s timeout only bounds a
  // failure.
  EXPECT_EQ(WaitForSingleObject(mutex.get(), 120000), WAIT_ABANDONED);
  EXPECT_TRUE(ReleaseMutex(mutex.get()));
  // The abandonment is reported once: after the release, the same thread acquires the mutex
  // normally.
  EXPECT_EQ(WaitForSingleObject(mutex.get(), 0), WAIT_OBJECT_0);
  EXPECT_TRUE(ReleaseMutex(mutex.get()));
}

TEST(SyncMutexTest, ReleaseInAnotherProcessWakesTheWaiter) {
  testing::TempMachineRoot root;
  Child child([](const Channel& parent) {
    HANDLE mutex = CreateMutexA(nullptr, TRUE, "Global\\handover");
    if (mutex == nullptr) return 1;
    parent.Send('r');
    // The child releases only after 'g', so the parent's first look, below, finds the mutex held.
    if (!parent.Expect('g', 20000)) return 2;
    if (!ReleaseMutex(mutex)) return 3;
    // The child keeps its handle open until 'x', so the parent's release below happens while both
    // processes still have the mutex open.
    parent.Expect('x', 20000);
    return 0;
  });
  ASSERT_TRUE(child.channel().Expect('r'));
  Owned mutex(CreateMutexA(nullptr, TRUE, "Global\\handover"));
  ASSERT_TRUE(mutex);
  // The name exists, so the parent gets ERROR_ALREADY_EXISTS, and its TRUE initial_owner is
  // ignored.
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(WaitForSingleObject(mutex.get(), 0), WAIT_TIMEOUT);
  ASSERT_TRUE(child.channel().Send('g'));
  // Here the parent blocks, and it is the release in the other process that wakes it.
  EXPECT_EQ(WaitForSingleObject(mutex.get(), 120000), WAIT_OBJECT_0);
  EXPECT_TRUE(ReleaseMutex(mutex.get()));
  child.channel().Send('x');
  EXPECT_EQ(child.Wait(), 0);
}

TEST(SyncMutexTest, OtherProcessCannotTakeItWhileHeldAndCanAfterRelease) {
  testing::TempMachineRoot root;
  Owned mutex(CreateMutexW(nullptr, TRUE, u"held-by-parent"));
  ASSERT_TRUE(mutex);
  // Returns a new process that tries to take the mutex: exit 1 means it was held, 0 means the
  // probe got it (and released it), 10 and 11 mean a failure.
  auto probe = [] {
    return Child([](const Channel&) {
      HANDLE other = OpenMutexW(MUTEX_ALL_ACCESS, FALSE, u"held-by-parent");
      if (other == nullptr) return 10;
      DWORD wait = WaitForSingleObject(other, 0);
      // The probe releases before it exits so that the mutex is not left abandoned for the parent.
      if (wait == WAIT_OBJECT_0) ReleaseMutex(other);
      return wait == WAIT_TIMEOUT ? 1 : wait == WAIT_OBJECT_0 ? 0 : 11;
    });
  };
  {
    Child held = probe();
    EXPECT_EQ(held.Wait(), 1);
  }
  // Only after this release can a process that is not the owner take the mutex.
  EXPECT_TRUE(ReleaseMutex(mutex.get()));
  Child released = probe();
  EXPECT_EQ(released.Wait(), 0);
}

TEST(SyncMutexTest, ExcludesProcessesWhileTheNameIsMadeAndRemovedOverAndOver) {
  testing::TempMachineRoot root;
  const std::string inside = root.path() + "/inside";
  // Each of the four processes runs 300 rounds of create, wait, check, release and close. When
  // every handle happens to be closed between rounds, the name is removed and made again, which is
  // the race this test exercises.
  auto churn = [&inside](const Channel&) {
    for (int i = 0; i < 300; ++i) {
      // Every round makes the mutex anew when nobody else has it open.
      HANDLE mutex = CreateMutexW(nullptr, FALSE, u"Global\\churn");
      if (mutex == nullptr) return 10;
      if (WaitForSingleObject(mutex, 20000) != WAIT_OBJECT_0) return 11;
      // O_CREAT | O_EXCL fails when the file already exists. So if two processes ever held two
      // different mutexes of one name at the same moment, one of them would exit with 12.
      int marker = ::open(inside.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
      if (marker < 0) return 12;  // another process is inside: two mutexes of one name
      ::close(marker);
      ::unlink(inside.c_str());
      if (!ReleaseMutex(mutex) || !CloseHandle(mutex)) return 13;
    }
    return 0;
  };
  std::vector<std::unique_ptr<Child>> children;
  for (int i = 0; i < 4; ++i) children.push_back(std::make_unique<Child>(churn));
  // Each child gets at most 60 s to finish its 300 rounds.
  for (auto& child : children) EXPECT_EQ(child->Wait(60000), 0);
}

// ---- Semaphores -------------------------------------------------------------------------------

TEST(SyncSemaphoreTest, CountsHoldAcrossProcesses) {
  testing::TempMachineRoot root;
  Owned semaphore(CreateSemaphoreW(nullptr, 0, 3, u"Global\\slots"));
  ASSERT_TRUE(semaphore);
  Child child([](const Channel&) {
    HANDLE other = OpenSemaphoreW(SEMAPHORE_ALL_ACCESS, FALSE, u"Global\\slots");
    if (other == nullptr) return 10;
    LONG previous = -1;
    // The count starts at 0 with a maximum of 3. Releasing 2 reports the previous count 0 and
    // leaves 2; releasing 2 more would make 4 > 3, so that call fails and the count stays at 2.
    if (!ReleaseSemaphore(other, 2, &previous) || previous != 0) return 11;
    if (ReleaseSemaphore(other, 2, &previous) || GetLastError() != ERROR_TOO_MANY_POSTS) return 12;
    return 0;
  });
  EXPECT_EQ(child.Wait(), 0);
  // Taking one lowers the count from 2 to 1. Releasing 1 then reports 1 and raises it back to 2,
  // which is why exactly two more waits succeed and the third times out.
  EXPECT_EQ(WaitForSingleObject(semaphore.get(), 0), WAIT_OBJECT_0);
  LONG previous = -1;
  EXPECT_TRUE(ReleaseSemaphore(semaphore.get(), 1, &previous));
  EXPECT_EQ(previous, 1);
  EXPECT_EQ(WaitForSingleObject(semaphore.get(), 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(semaphore.get(), 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(semaphore.get(), 0), WAIT_TIMEOUT);
}

TEST(SyncSemaphoreTest, ReleaseAboveTheMaximumLeavesTheCount) {
  testing::TempMachineRoot root;
  Owned semaphore(CreateSemaphoreW(nullptr, 1, 2, nullptr));
  ASSERT_TRUE(semaphore);
  // The count is 1 with a maximum of 2, so a release of 2 would reach 3 and is refused. The next
  // release shows the count is still 1.
  EXPECT_FALSE(ReleaseSemaphore(semaphore.get(), 2, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_POSTS);
  LONG previous = -1;
  EXPECT_TRUE(ReleaseSemaphore(semaphore.get(), 1, &previous));
  EXPECT_EQ(previous, 1);
}

TEST(SyncSemaphoreTest, BadCountsAreRejected) {
  testing::TempMachineRoot root;
  struct Case {
    LONG initial, maximum;
  };
  // The bad cases in order: a maximum of 0, a negative initial count, an initial count above the
  // maximum, and a negative maximum.
  for (const Case& c : {Case{0, 0}, Case{-1, 1}, Case{3, 2}, Case{0, -5}}) {
    SCOPED_TRACE(::testing::Message() << c.initial << "/" << c.maximum);
    EXPECT_EQ(CreateSemaphoreW(nullptr, c.initial, c.maximum, u"bad"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
  Owned semaphore(CreateSemaphoreW(nullptr, 0, 1, nullptr));
  // A release count must be positive, so 0 and -1 are both ERROR_INVALID_PARAMETER.
  for (LONG release : {0, -1}) {
    EXPECT_FALSE(ReleaseSemaphore(semaphore.get(), release, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
}

// ---- Events -----------------------------------------------------------------------------------

TEST(SyncEventTest, ManualResetReleasesEveryWaitAutoResetOne) {
  testing::TempMachineRoot root;
  struct Case {
    BOOL manual;
    DWORD second_wait;
  };
  // A manual-reset event stays signalled after a wait, so the second wait also succeeds. An
  // auto-reset event is reset by the first wait, so the second one times out.
  for (const Case& c : {Case{TRUE, WAIT_OBJECT_0}, Case{FALSE, WAIT_TIMEOUT}}) {
    SCOPED_TRACE(c.manual ? "manual" : "auto");
    Owned event(CreateEventW(nullptr, c.manual, FALSE, nullptr));
    ASSERT_TRUE(event);
    EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_TIMEOUT);
    EXPECT_TRUE(SetEvent(event.get()));
    EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(event.get(), 0), c.second_wait);
    EXPECT_TRUE(ResetEvent(event.get()));
    EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_TIMEOUT);
  }
}

TEST(SyncEventTest, InitialStateAndExistingEventKeepTheirState) {
  testing::TempMachineRoot root;
  Owned event(CreateEventW(nullptr, TRUE, TRUE, u"Local\\ready"));
  ASSERT_TRUE(event);
  // Asks for an auto-reset, unsignalled event under the name without prefix. The existing event
  // keeps its kind and state, so both waits below succeed, which only a signalled manual-reset
  // event allows.
  Owned again(CreateEventW(nullptr, FALSE, FALSE, u"ready"));
  ASSERT_TRUE(again);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  // Still the manual-reset, signalled event.
  EXPECT_EQ(WaitForSingleObject(again.get(), 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(again.get(), 0), WAIT_OBJECT_0);
}

TEST(SyncEventTest, SignalsCrossProcessesBothWays) {
  testing::TempMachineRoot root;
  // to_child is auto-reset and the child's wait consumes it; to_parent is manual-reset and carries
  // the answer back.
  Owned to_child(CreateEventW(nullptr, FALSE, FALSE, u"Global\\to-child"));
  Owned to_parent(CreateEventW(nullptr, TRUE, FALSE, u"Global\\to-parent"));
  ASSERT_TRUE(to_child && to_parent);
  Child child([](const Channel& parent) {
    HANDLE in = OpenEventW(EVENT_ALL_ACCESS, FALSE, u"Global\\to-child");
    // Opens with a narrower access right and through the "A" call; the access rights are not
    // checked.
    HANDLE out = OpenEventA(EVENT_MODIFY_STATE, FALSE, "Global\\to-parent");
    if (in == nullptr || out == nullptr) return 10;
    parent.Send('r');
    if (WaitForSingleObject(in, 20000) != WAIT_OBJECT_0) return 11;
    return SetEvent(out) ? 0 : 12;
  });
  ASSERT_TRUE(child.channel().Expect('r'));
  EXPECT_TRUE(SetEvent(to_child.get()));
  EXPECT_EQ(WaitForSingleObject(to_parent.get(), 120000), WAIT_OBJECT_0);
  EXPECT_EQ(child.Wait(), 0);
}

// ---- Names and lifetime -----------------------------------------------------------------------

enum class ObjectKind { kMutex, kSemaphore, kEvent };

// Makes an object of the given kind with fixed settings: a mutex without an owner, a semaphore at
// 1 of 1, and an unsignalled manual-reset event.
HANDLE CreateOfKind(ObjectKind kind, const WCHAR* name) {
  switch (kind) {
    case ObjectKind::kMutex:
      return CreateMutexW(nullptr, FALSE, name);
    case ObjectKind::kSemaphore:
      return CreateSemaphoreW(nullptr, 1, 1, name);
    case ObjectKind::kEvent:
      return CreateEventW(nullptr, TRUE, FALSE, name);
  }
  // Reached only for a value outside the three enumerators.
  return nullptr;
}

// Opens by name with the kind's Open call and the kind's ALL_ACCESS right.
HANDLE OpenOfKind(ObjectKind kind, const WCHAR* name) {
  switch (kind) {
    case ObjectKind::kMutex:
      return OpenMutexW(MUTEX_ALL_ACCESS, FALSE, name);
    case ObjectKind::kSemaphore:
      return OpenSemaphoreW(SEMAPHORE_ALL_ACCESS, FALSE, name);
    case ObjectKind::kEvent:
      return OpenEventW(EVENT_ALL_ACCESS, FALSE, name);
  }
  return nullptr;
}

constexpr ObjectKind kKinds[] = {ObjectKind::kMutex, ObjectKind::kSemaphore, ObjectKind::kEvent};

// Covers all six ordered pairs of distinct kinds. The Open uses the name without prefix, which
// PrefixesNameTheSameObjectAndCaseMatters shows names the same object in this test process.
TEST(SyncNamesTest, NameOfAnotherKindGivesInvalidHandle) {
  testing::TempMachineRoot root;
  for (ObjectKind held : kKinds) {
    Owned object(CreateOfKind(held, u"Global\\shared-name"));
    ASSERT_TRUE(object);
    for (ObjectKind asked : kKinds) {
      if (asked == held) continue;
      SCOPED_TRACE(::testing::Message()
                   << static_cast<int>(held) << " vs " << static_cast<int>(asked));
      EXPECT_EQ(CreateOfKind(asked, u"Global\\shared-name"), nullptr);
      EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
      EXPECT_EQ(OpenOfKind(asked, u"shared-name"), nullptr);
      EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    }
  }
}

TEST(SyncNamesTest, NameHeldByAnotherProcessClashesAcrossKinds) {
  testing::TempMachineRoot root;
  Child child([](const Channel& parent) {
    if (CreateSemaphoreW(nullptr, 0, 1, u"Global\\clash") == nullptr) return 1;
    parent.Send('r');
    parent.Expect('x', 20000);
    return 0;
  });
  ASSERT_TRUE(child.channel().Expect('r'));
  // The child's semaphore owns the name, so a mutex of that name is the wrong kind.
  EXPECT_EQ(CreateMutexW(nullptr, TRUE, u"Global\\clash"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  child.channel().Send('x');
  EXPECT_EQ(child.Wait(), 0);
  // The child's semaphore went with it: the name is free.
  Owned mutex(CreateMutexW(nullptr, TRUE, u"Global\\clash"));
  EXPECT_TRUE(mutex);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
}

TEST(SyncNamesTest, MissingNameIsNotFoundForEveryKind) {
  testing::TempMachineRoot root;
  for (ObjectKind kind : kKinds) {
    EXPECT_EQ(OpenOfKind(kind, u"Global\\nobody"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  }
}

TEST(SyncNamesTest, BadNamesFailAsWindowsDoes) {
  testing::TempMachineRoot root;
  // MAX_PATH + 1 characters, one more than the longest name allowed.
  const std::u16string too_long(MAX_PATH + 1, u'n');
  struct Case {
    std::u16string name;
    DWORD error;
  };
  // An empty name after a prefix, a "Session\N\" name, a backslash inside the name, and a name
  // that is too long. Each case is tried for all three kinds.
  const Case cases[] = {
      {u"Global\\", ERROR_INVALID_NAME},           {u"Local\\", ERROR_INVALID_NAME},
      {u"Session\\1\\lock", ERROR_PATH_NOT_FOUND}, {u"dir\\lock", ERROR_PATH_NOT_FOUND},
      {too_long, ERROR_FILENAME_EXCED_RANGE},
  };
  for (const Case& c : cases) {
    for (ObjectKind kind : kKinds) {
      EXPECT_EQ(CreateOfKind(kind, c.name.c_str()), nullptr);
      EXPECT_EQ(GetLastError(), c.error);
    }
  }
}

TEST(SyncNamesTest, PrefixesNameTheSameObjectAndCaseMatters) {
  testing::TempMachineRoot root;
  // The plain name and both prefixed forms name one event, while "LOCK" is a separate object
  // because names are case-sensitive.
  Owned plain(CreateEventW(nullptr, TRUE, FALSE, u"lock"));
  ASSERT_TRUE(plain);
  for (const char16_t* same : {u"Global\\lock", u"Local\\lock", u"lock"}) {
    Owned again(CreateEventW(nullptr, TRUE, FALSE, same));
    EXPECT_TRUE(again);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  }
  Owned other(CreateEventW(nullptr, TRUE, FALSE, u"LOCK"));
  EXPECT_TRUE(other);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
}

TEST(SyncNamesTest, LongAndUnusualNamesWork) {
  testing::TempMachineRoot root;
  // Names of exactly MAX_PATH characters are accepted. Slashes, dots and percent signs are
  // ordinary characters here, not parts of a path. The two long names differ only in their last
  // character, and both must be created anew.
  const std::u16string names[] = {
      std::u16string(MAX_PATH, u'\u00e9'),  // stored under a hash
      std::u16string(MAX_PATH - 1, u'\u00e9') + u"x",
      u"../../escape",
      u".hidden",
      u"a/b",
      u"caf\u00e9 lock %41",
  };
  // Keeps every handle open, so the Opens in the second loop find live objects.
  std::vector<std::unique_ptr<Owned>> held;
  for (const std::u16string& name : names) {
    held.push_back(std::make_unique<Owned>(CreateMutexW(nullptr, FALSE, name.c_str())));
    ASSERT_TRUE(*held.back());
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  }
  for (const std::u16string& name : names) {
    Owned opened(OpenMutexW(MUTEX_ALL_ACCESS, FALSE, name.c_str()));
    EXPECT_TRUE(opened);
  }
}

// Expects the byte in the "A" name to convert, in the system code page, to the same name as the
// wide string, so the second Create opens the first mutex.
TEST(SyncNamesTest, AnsiNamesAreInTheSystemCodePage) {
  testing::TempMachineRoot root;
  Owned wide(CreateMutexW(nullptr, FALSE, u"caf\u00e9"));
  ASSERT_TRUE(wide);
  Owned ansi(CreateMutexA(nullptr, FALSE, "caf\xe9"));
  EXPECT_TRUE(ansi);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
}

TEST(SyncNamesTest, NameIsFreeAgainWhenTheLastHandleCloses) {
  testing::TempMachineRoot root;
  for (ObjectKind kind : kKinds) {
    // Two handles to one object. Closing the first must leave the object alive until the second
    // one is closed too.
    HANDLE first = CreateOfKind(kind, u"transient");
    ASSERT_NE(first, nullptr);
    HANDLE second = OpenOfKind(kind, u"transient");
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(CloseHandle(first));
    Owned still(OpenOfKind(kind, u"transient"));
    EXPECT_TRUE(still);
    EXPECT_TRUE(CloseHandle(second));
  }
  // The Owned of each round has closed the last handle by now, so every name is gone.
  for (ObjectKind kind : kKinds) {
    EXPECT_EQ(OpenOfKind(kind, u"transient"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  }
}

TEST(SyncNamesTest, ObjectsOfAKilledProcessAreGone) {
  testing::TempMachineRoot root;
  Child child([](const Channel& parent) {
    HANDLE event = CreateEventW(nullptr, TRUE, TRUE, u"Global\\orphan");
    HANDLE semaphore = CreateSemaphoreW(nullptr, 2, 2, u"Global\\orphan-slots");
    if (event == nullptr || semaphore == nullptr) return 1;
    parent.Send('r');
    char c;
    parent.Receive(&c, 60000);
    return 0;
  });
  ASSERT_TRUE(child.channel().Expect('r'));
  // Killed without closing anything. The process's handles still go away with it, and so do its
  // objects.
  child.Kill();
  EXPECT_EQ(OpenEventW(EVENT_ALL_ACCESS, FALSE, u"Global\\orphan"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // A new object of that name starts afresh.
  Owned semaphore(CreateSemaphoreW(nullptr, 0, 5, u"Global\\orphan-slots"));
  ASSERT_TRUE(semaphore);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_EQ(WaitForSingleObject(semaphore.get(), 0), WAIT_TIMEOUT);
}

TEST(SyncNamesTest, HandlesAreNotPassedToAForkedChild) {
  testing::TempMachineRoot root;
  Owned event(CreateEventW(nullptr, TRUE, TRUE, u"Global\\parents"));
  ASSERT_TRUE(event);
  HANDLE parents = event.get();
  // Captures the parent's handle value. In the forked child that value fails, while opening by
  // name reaches the same signalled event.
  Child child([parents](const Channel&) {
    if (WaitForSingleObject(parents, 0) != WAIT_FAILED) return 10;
    if (GetLastError() != ERROR_INVALID_HANDLE) return 11;
    HANDLE own = OpenEventW(EVENT_ALL_ACCESS, FALSE, u"Global\\parents");
    if (own == nullptr) return 12;
    return WaitForSingleObject(own, 0) == WAIT_OBJECT_0 ? 0 : 13;
  });
  EXPECT_EQ(child.Wait(), 0);
  // The child's wait did not reset the manual-reset event.
  EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_OBJECT_0);
}

TEST(SyncNamesTest, ObjectOfAnotherUserIsAccessDenied) {
  if (::geteuid() != 0) FAIL() << "needs root to act as a second user";
  testing::TempMachineRoot root;
  Owned mutex(CreateMutexW(nullptr, TRUE, u"Global\\service-lock"));
  ASSERT_TRUE(mutex);
  // Lets the other user reach the folders below the temporary root.
  ASSERT_EQ(::chmod(root.path().c_str(), 0755), 0);
  Child child([](const Channel&) {
    if (!testing::BecomeUser()) return 10;
    if (CreateMutexW(nullptr, TRUE, u"Global\\service-lock") != nullptr) return 11;
    if (GetLastError() != ERROR_ACCESS_DENIED) return 12;
    if (OpenMutexW(MUTEX_ALL_ACCESS, FALSE, u"Global\\service-lock") != nullptr) return 13;
    if (GetLastError() != ERROR_ACCESS_DENIED) return 14;
    // Its own objects, in its own session, are fine; a global name is not its to make.
    HANDLE own = CreateMutexW(nullptr, TRUE, u"user-lock");
    if (own == nullptr || GetLastError() != ERROR_SUCCESS) return 15;
    if (CreateMutexW(nullptr, TRUE, u"Global\\user-lock") != nullptr) return 16;
    return GetLastError() == ERROR_ACCESS_DENIED ? 0 : 17;
  });
  EXPECT_EQ(child.Wait(), 0);
}

TEST(SyncNamesTest, AnotherUsersObjectsAreNeitherSeenNorMappedByTheAdministrator) {
  if (::geteuid() != 0) FAIL() << "needs root to act as a second user";
  testing::TempMachineRoot root;
  ASSERT_EQ(::chmod(root.path().c_str(), 0755), 0);
  // Root's first global name makes the machine's folders before the other user uses any name.
  Owned folders(CreateEventW(nullptr, TRUE, FALSE, u"Global\\make-folders"));
  ASSERT_TRUE(folders);
  Child child([](const Channel& parent) {
    if (!testing::BecomeUser()) return 10;
    if (CreateEventW(nullptr, TRUE, TRUE, u"users-event") == nullptr) return 11;
    parent.Send('r');
    parent.Expect('x', 20000);
    // The process ends without closing its handle, so the event's file stays behind while the
    // parent checks.
    return 0;  // ends without closing: the file stays behind
  });
  ASSERT_TRUE(child.channel().Expect('r'));
  // The user's object lives in the user's session: the administrator's name is another object,
  // made afresh and never the user's file (whose owner could change it under a mapping).
  for (const char16_t* name : {u"users-event", u"Global\\users-event", u"Local\\users-event"}) {
    // Each of the three names is a new, unsignalled event of root's, never the user's signalled
    // one.
    Owned event(CreateEventW(nullptr, TRUE, FALSE, name));
    EXPECT_TRUE(event);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_TIMEOUT);
  }
  child.channel().Send('x');
  EXPECT_EQ(child.Wait(), 0);
}

TEST(SyncNamesTest, LastCloseLeavesNoFileBehind) {
  testing::TempMachineRoot root;
  for (ObjectKind kind : kKinds) {
    HANDLE first = CreateOfKind(kind, u"tidy");
    HANDLE second = CreateOfKind(kind, u"Global\\tidy");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    CloseHandle(first);
    CloseHandle(second);
  }
  // Only the namespaces' folders stay.
  std::size_t entries = 0;
  // After the last handles closed, only directories may remain; any file found is reported by its
  // path.
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(root.path() + "/run/objects")) {
    if (entry.is_directory()) continue;
    ADD_FAILURE() << "left behind: " << entry.path();
    ++entries;
  }
  EXPECT_EQ(entries, 0u);
}

TEST(SyncNamesTest, ClosedHandlesAndWrongKindsAreInvalid) {
  testing::TempMachineRoot root;
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  // An event handle is not a mutex or a semaphore, so releasing it as either fails with
  // ERROR_INVALID_HANDLE.
  EXPECT_FALSE(ReleaseMutex(event));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(ReleaseSemaphore(event, 1, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_TRUE(CloseHandle(event));
  // Once the handle is closed, closing it again, signalling it or waiting on it each fails with
  // ERROR_INVALID_HANDLE.
  EXPECT_FALSE(CloseHandle(event));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(SetEvent(event));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  // Handles are never inherited, so asking for inherit TRUE is ERROR_INVALID_PARAMETER.
  EXPECT_EQ(OpenMutexW(MUTEX_ALL_ACCESS, TRUE, u"x"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace
}  // namespace plat
