// Named kernel objects (mutexes, semaphores, events), waits, the per-thread message queue and
// thread-local storage, with the semantics of the Windows calls the system relies on.
//
// Names. As on Windows, a name lives in a namespace: "Global\" (in any letter case) in front of
// it names the machine's global namespace, anything else (and "Local\") the namespace of the
// calling process's session. A session is a logon session (platform/security.h): one per user;
// root's processes, the services, run in session 0, whose namespace is the global one, so for
// root "x", "Local\x" and "Global\x" are one name. Only an administrator (platform/security.h;
// also the user who owns the machine root, who administers that machine) creates a global name:
// anyone else's Create of one fails with ERROR_ACCESS_DENIED, as does its Open of an existing
// one. No user can create, remove or plant anything in another user's namespace, so a name of
// one session never collides with another's. The machine's folders of the namespaces are made by
// an administrator's first use of a name; before that, other users' names fail with
// ERROR_ACCESS_DENIED. Names are case-sensitive, as on Windows. A name longer than MAX_PATH
// (260) characters fails with ERROR_FILENAME_EXCED_RANGE; after the prefix it must not be empty
// (ERROR_INVALID_NAME) nor hold "\" (ERROR_PATH_NOT_FOUND; "Session\N\" names are not offered).
// A null or empty name makes an unnamed object, private to the process. A name that belongs to
// an object of another kind fails with ERROR_INVALID_HANDLE; OpenX of a name that no object has
// fails with ERROR_FILE_NOT_FOUND. An object belongs to the user whose process made it:
// processes of other users (the administrator included) get ERROR_ACCESS_DENIED for its name.
// An object lives while some process has a handle to it (or, for a mutex, while a thread owns
// it); when the last one goes, the name is free again, also when processes ended without closing
// their handles. Only the waits and GetMessage block; nothing else waits for another process.
//
// Mutexes are owned by a thread and recursive for it: each successful wait by the owner counts
// and needs its own ReleaseMutex. A mutex whose owner ended (thread exit or process death)
// without releasing it is abandoned: the next thread to acquire it owns it and its wait returns
// WAIT_ABANDONED (+ index) instead of WAIT_OBJECT_0, once. A release wakes waiters at once; the
// death of an owning process is noticed by waiting threads within about 50 milliseconds.
//
// Handles are those of platform/fs.h: CloseHandle closes every kind. A handle is not passed on to
// a child process (fork included: in a forked child the parent's handles fail with
// ERROR_INVALID_HANDLE; the child opens the objects by name).
//
// Every call sets the last error (plat::GetLastError) on failure. The Create calls set it to
// ERROR_ALREADY_EXISTS when they opened an existing object and to ERROR_SUCCESS when they
// created one. Text of the "A" calls is in the system code page (CP_ACP).
#pragma once

#include <cstdint>

#include "platform/error.h"
#include "platform/fs.h"
#include "platform/text.h"

namespace plat {

using LONG = std::int32_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;

// ---- Objects ----------------------------------------------------------------------------------

// Access rights of the Open calls. Any combination is accepted: every handle may wait, signal
// and release.
inline constexpr DWORD MUTEX_ALL_ACCESS = 0x001F0001;
inline constexpr DWORD SEMAPHORE_ALL_ACCESS = 0x001F0003;
inline constexpr DWORD SEMAPHORE_MODIFY_STATE = 0x0002;
inline constexpr DWORD EVENT_ALL_ACCESS = 0x001F0003;
inline constexpr DWORD EVENT_MODIFY_STATE = 0x0002;

// CreateMutex: a new mutex, owned by the calling thread when initial_owner is set; an existing
// one (initial_owner ignored, last error ERROR_ALREADY_EXISTS). Null on failure. The security
// attributes are not used (see Names for who may open an object).
HANDLE CreateMutexW(const SECURITY_ATTRIBUTES* attributes, BOOL initial_owner, const WCHAR* name);
HANDLE CreateMutexA(const SECURITY_ATTRIBUTES* attributes, BOOL initial_owner, const char* name);
// OpenMutex, OpenSemaphore, OpenEvent: the existing object of that name. inherit must be FALSE:
// handles are not passed on, so TRUE fails with ERROR_INVALID_PARAMETER. The access rights are
// not checked.
HANDLE OpenMutexW(DWORD access, BOOL inherit, const WCHAR* name);
HANDLE OpenMutexA(DWORD access, BOOL inherit, const char* name);
// ReleaseMutex: gives up one level of the calling thread's ownership; FALSE with ERROR_NOT_OWNER
// when the thread does not own it, ERROR_INVALID_HANDLE for anything but a mutex.
BOOL ReleaseMutex(HANDLE mutex);

// CreateSemaphore: a semaphore counting from initial (0 <= initial <= maximum, maximum > 0, else
// ERROR_INVALID_PARAMETER); an existing one keeps its counts (ERROR_ALREADY_EXISTS).
HANDLE CreateSemaphoreW(const SECURITY_ATTRIBUTES* attributes, LONG initial, LONG maximum,
                        const WCHAR* name);
HANDLE CreateSemaphoreA(const SECURITY_ATTRIBUTES* attributes, LONG initial, LONG maximum,
                        const char* name);
HANDLE OpenSemaphoreW(DWORD access, BOOL inherit, const WCHAR* name);
HANDLE OpenSemaphoreA(DWORD access, BOOL inherit, const char* name);
// ReleaseSemaphore: raises the count by release (> 0, else ERROR_INVALID_PARAMETER) and stores
// the count before it in *previous (when not null). A count that would pass the maximum is left
// as it is: FALSE with ERROR_TOO_MANY_POSTS.
BOOL ReleaseSemaphore(HANDLE semaphore, LONG release, LONG* previous);

// CreateEvent: a manual-reset event (stays signalled until ResetEvent) or an auto-reset one (a
// wait that it satisfies resets it, so one waiter goes per SetEvent), signalled at once when
// initial_state is set. An existing event keeps its kind and state (ERROR_ALREADY_EXISTS).
HANDLE CreateEventW(const SECURITY_ATTRIBUTES* attributes, BOOL manual_reset, BOOL initial_state,
                    const WCHAR* name);
HANDLE CreateEventA(const SECURITY_ATTRIBUTES* attributes, BOOL manual_reset, BOOL initial_state,
                    const char* name);
HANDLE OpenEventW(DWORD access, BOOL inherit, const WCHAR* name);
HANDLE OpenEventA(DWORD access, BOOL inherit, const char* name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

// ---- Waits ------------------------------------------------------------------------------------

inline constexpr DWORD INFINITE = 0xFFFFFFFF;
inline constexpr DWORD WAIT_OBJECT_0 = 0;
inline constexpr DWORD WAIT_ABANDONED = 0x80;
inline constexpr DWORD WAIT_ABANDONED_0 = 0x80;
inline constexpr DWORD WAIT_TIMEOUT = 0x102;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;
inline constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;

// WaitForSingleObject: waits up to milliseconds (INFINITE: no limit; 0: only looks) until the
// object is signalled and, for a mutex, a semaphore or an auto-reset event, takes it. Returns
// WAIT_OBJECT_0, WAIT_ABANDONED (the mutex was abandoned; the caller owns it now), WAIT_TIMEOUT,
// or WAIT_FAILED with ERROR_INVALID_HANDLE for a handle that cannot be waited on.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);

// WaitForMultipleObjects: 1..MAXIMUM_WAIT_OBJECTS handles (else WAIT_FAILED with
// ERROR_INVALID_PARAMETER). Waiting for any: WAIT_OBJECT_0 + the lowest index that was signalled
// (and taken) or WAIT_ABANDONED_0 + that index. Waiting for all (the same handle twice is
// ERROR_INVALID_PARAMETER): returns when every object is signalled at once and then takes them
// all: WAIT_OBJECT_0, or WAIT_ABANDONED_0 + the index of an abandoned mutex among them.
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL wait_all, DWORD milliseconds);

// Wake masks of MsgWaitForMultipleObjects. The queue here holds posted messages only, so the
// bits that matter are QS_POSTMESSAGE and QS_ALLPOSTMESSAGE (QS_ALLINPUT includes both).
inline constexpr DWORD QS_KEY = 0x0001;
inline constexpr DWORD QS_MOUSEMOVE = 0x0002;
inline constexpr DWORD QS_MOUSEBUTTON = 0x0004;
inline constexpr DWORD QS_POSTMESSAGE = 0x0008;
inline constexpr DWORD QS_TIMER = 0x0010;
inline constexpr DWORD QS_PAINT = 0x0020;
inline constexpr DWORD QS_SENDMESSAGE = 0x0040;
inline constexpr DWORD QS_HOTKEY = 0x0080;
inline constexpr DWORD QS_ALLPOSTMESSAGE = 0x0100;
inline constexpr DWORD QS_RAWINPUT = 0x0400;
inline constexpr DWORD QS_ALLINPUT = 0x04FF;

// MsgWaitForMultipleObjects: as WaitForMultipleObjects for 0..MAXIMUM_WAIT_OBJECTS - 1 handles,
// and it also returns WAIT_OBJECT_0 + count when the calling thread's message queue has new
// input of a kind in wake_mask: a message posted (or a quit requested) since the thread last
// looked at its queue. Any PeekMessage or GetMessage clears QS_POSTMESSAGE; one without a filter
// (null window, range 0, 0) also clears QS_ALLPOSTMESSAGE. Input already seen does not count,
// even when it is still queued. An object signalled at the same time comes first. Waiting for
// all returns WAIT_OBJECT_0 when every object is signalled and new input has come.
DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL wait_all,
                                DWORD milliseconds, DWORD wake_mask);

// ---- The message queue ------------------------------------------------------------------------

// Every thread has a queue of posted messages, made when the thread first uses one of the calls
// below (or MsgWaitForMultipleObjects) and gone when the thread ends. Thread ids are the kernel's
// (GetCurrentThreadId). A message goes to a thread, or to a window (platform/ui.h), whose
// messages wait in the queue of the thread that made it; a window handle that names no window is
// not valid (ERROR_INVALID_WINDOW_HANDLE).

struct HWND__;
using HWND = HWND__*;

struct POINT {
  LONG x;
  LONG y;
};

struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;  // GetTickCount when posted
  POINT pt;    // always 0, 0: there is no pointer
};

inline constexpr UINT WM_NULL = 0x0000;
inline constexpr UINT WM_QUIT = 0x0012;
inline constexpr UINT WM_TIMER = 0x0113;
inline constexpr UINT WM_USER = 0x0400;
inline constexpr UINT WM_APP = 0x8000;

inline constexpr UINT PM_NOREMOVE = 0x0000;
inline constexpr UINT PM_REMOVE = 0x0001;
inline constexpr UINT PM_NOYIELD = 0x0002;

// The most messages a queue holds; posting more fails with ERROR_NOT_ENOUGH_QUOTA.
inline constexpr DWORD kMessageQueueLimit = 10000;

// PostThreadMessage: appends the message to the queue of a thread of this process; FALSE with
// ERROR_INVALID_THREAD_ID when that thread has no queue (it has not used one yet, or it ended).
// Any thread may post, at any time.
BOOL PostThreadMessageW(DWORD thread_id, UINT message, WPARAM wparam, LPARAM lparam);
BOOL PostThreadMessageA(DWORD thread_id, UINT message, WPARAM wparam, LPARAM lparam);
// PostMessage with a null window posts to the calling thread's own queue; with a window, to the
// queue of the window's thread (ERROR_INVALID_WINDOW_HANDLE when that thread has ended). A window
// that is destroyed takes its queued messages with it.
BOOL PostMessageW(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
BOOL PostMessageA(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
// PostQuitMessage: asks the calling thread's loop to end. The WM_QUIT (wParam = exit_code) comes
// once no posted message that the filter takes is left (also those posted after the request); a
// second request before it is taken replaces the code.
void PostQuitMessage(int exit_code);

// PeekMessage: the first queued message that passes the filter, removed with PM_REMOVE; FALSE
// when there is none. Filter: window null takes any message of the thread, (HWND)-1 those posted
// with a null window, a window those posted to it; min and max both 0 take every message number,
// otherwise min..max (inclusive; when min > max, the numbers from min up and from max down). A
// pending WM_QUIT passes any range. Every call marks the queue's input as seen (see
// MsgWaitForMultipleObjects). null message: FALSE with ERROR_INVALID_PARAMETER.
BOOL PeekMessageW(MSG* message, HWND window, UINT filter_min, UINT filter_max, UINT remove);
BOOL PeekMessageA(MSG* message, HWND window, UINT filter_min, UINT filter_max, UINT remove);
// GetMessage: waits for and removes a message as PeekMessage would find it: 0 for WM_QUIT, -1
// for bad arguments (a null message or a window handle that is not valid), otherwise nonzero.
BOOL GetMessageW(MSG* message, HWND window, UINT filter_min, UINT filter_max);
BOOL GetMessageA(MSG* message, HWND window, UINT filter_min, UINT filter_max);

// TranslateMessage: see platform/ui.h. Messages of the thread (null window) are not dispatched to
// anything (0) unless they are WM_TIMER of a thread timer with a procedure, which is called; a
// window's go to its procedure, whose answer DispatchMessage returns (0 with
// ERROR_INVALID_WINDOW_HANDLE when the window is gone).
BOOL TranslateMessage(const MSG* message);
LRESULT DispatchMessageW(const MSG* message);
LRESULT DispatchMessageA(const MSG* message);

// ---- Thread-local storage ---------------------------------------------------------------------

// TlsAlloc: a slot index, null in every thread; TLS_OUT_OF_INDEXES with ERROR_NO_MORE_ITEMS when
// all kTlsSlots are taken. TlsFree clears the slot in every thread and frees it. TlsGetValue
// returns the calling thread's value (null when never set) and sets the last error to
// ERROR_SUCCESS, so that a stored null can be told from a failure. A slot that is not allocated
// fails with ERROR_INVALID_PARAMETER (FALSE, or null).
inline constexpr DWORD TLS_OUT_OF_INDEXES = 0xFFFFFFFF;
inline constexpr DWORD kTlsSlots = 1088;
DWORD TlsAlloc();
BOOL TlsFree(DWORD index);
void* TlsGetValue(DWORD index);
BOOL TlsSetValue(DWORD index, void* value);

// Fiber-local storage (one fiber per thread here): slots with a clean-up callback, which gets a
// thread's non-null value when the thread ends and, on the freeing thread, every thread's
// non-null value when the slot is freed. The value is cleared before its callback runs.
inline constexpr DWORD FLS_OUT_OF_INDEXES = 0xFFFFFFFF;
inline constexpr DWORD kFlsSlots = 128;
using PFLS_CALLBACK_FUNCTION = void (*)(void* value);
DWORD FlsAlloc(PFLS_CALLBACK_FUNCTION callback);
BOOL FlsFree(DWORD index);
void* FlsGetValue(DWORD index);
BOOL FlsSetValue(DWORD index, void* value);

}  // namespace plat
