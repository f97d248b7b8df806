// Host addresses: a host text (a name or a dotted IPv4 text) with its IPv4 address, its
// canonical name and the state of its lookup. Lookups never block the thread: they are
// asynchronous Winsock requests (platform/net.h) whose answers arrive as messages on the thread's
// queue, served while loop steps run (net_library.h). A dotted text gives its address at once and
// still asks for its name. Answers are kept in a process-wide name cache for an hour.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/netlib/event_stream.h"
#include "platform/net.h"

// The message that carries the answers of asynchronous requests.
inline constexpr std::uint32_t kNetAsyncAnswerMessage = 0x0400 + 1;  // WM_USER + 1
// How long an answer of the name cache is good for.
inline constexpr std::uint32_t kNameCacheSeconds = 3600;

// The class of the hidden windows that receive asynchronous answers.
inline constexpr char kNetAsyncWindowClass[] = "QVTNetlib";

// Where asynchronous answers go: a hidden window of class kNetAsyncWindowClass, made while a
// request is pending, whose window word 0 points back to this object. The answers wait in the
// thread's message queue until PumpMessages hands them to the window's procedure, which calls
// OnAsyncMessage. An object without a window has no answers to wait for.
class WinAsyncNotifyC {
 public:
  WinAsyncNotifyC() = default;
  WinAsyncNotifyC(const WinAsyncNotifyC&) = delete;
  WinAsyncNotifyC& operator=(const WinAsyncNotifyC&) = delete;
  // Destroys the window.
  virtual ~WinAsyncNotifyC();
  // Dispatches every message queued for the window; true when at least one was handled (false at
  // once without a window).
  virtual bool PumpMessages();
  // The answer to a request: non-zero when it was this object's.
  virtual std::intptr_t OnAsyncMessage(plat::HANDLE request, plat::LPARAM result) = 0;

  plat::HWND GetWindow() const { return window_; }

 protected:
  // Makes the window when there is none (registering the class when needed); false, with the
  // thread's last error, when none could be made.
  bool EnsureWindow();
  void DestroyAsyncWindow();

 private:
  plat::HWND window_ = nullptr;
};

// One asynchronous request, reported through its event-stream part (kNetEventError with the
// request's status when it ends). Its event-stream part is inactive from the start.
class WinAsyncTaskC : public WinAsyncNotifyC, public EventStreamC {
 public:
  WinAsyncTaskC();
  // Cancels a pending request.
  void OnDispose() override;
  // Cancels a pending request and destroys the window: true when one was pending and the cancel
  // succeeded; false when nothing was pending.
  bool Cancel();
  bool IsPending() const { return request_ != nullptr; }

 protected:
  plat::HANDLE request_ = nullptr;
};

// A host lookup by name or by address.
class WinAsyncGetHostC : public WinAsyncTaskC {
 public:
  // The answer buffer starts at buffer_size bytes (Winsock's MAXGETHOSTSTRUCT by default).
  explicit WinAsyncGetHostC(int buffer_size = plat::MAXGETHOSTSTRUCT);
  // Cancels a pending request.
  ~WinAsyncGetHostC() override;

  void StartByName(const char* name);
  void StartByAddress(const char* address, int length, int type);
  // An answer that did not fit is asked for again into a buffer of the size Winsock names (a
  // buffer that cannot grow fails the request with kNetNoMemory); otherwise the request ends with
  // its status, reported through SetError while the answer can still be read.
  std::intptr_t OnAsyncMessage(plat::HANDLE request, plat::LPARAM result) override;

  // The answer while the ending request is reported, when it ended well; else null.
  const plat::HOSTENT* GetAnswer() const;
  int GetBufferSize() const { return buffer_size_; }

 private:
  // Makes the window and issues the request by its kind; failures are reported as the end.
  void Issue();
  // The request ends with the status: no window, the status reported, the buffer freed.
  void End(std::uint32_t status);

  std::unique_ptr<char[]> buffer_;
  int buffer_size_ = 0;
  std::string argument_;  // the name, or the address bytes
  int address_length_ = 0;
  int address_type_ = 0;
  bool by_name_ = true;
  bool answered_ = false;  // the request ended well and its answer is being reported
};

class InetAddressC : public EventStreamC, public StreamWatcherC {
 public:
  // From a host text: a cached answer when there is a fresh one, else a lookup started. An
  // empty or null text has nothing to look up.
  explicit InetAddressC(const char* text);
  ~InetAddressC() override;

  // The address in network order; waits for a pending lookup first when it is still unknown.
  std::uint32_t GetAddress();
  // "unknown" for kInaddrNone, "unspecified" for 0, else the dotted text.
  std::string GetDottedText();
  // The canonical name (waiting for a pending lookup; a dotted text's name looked up at once
  // when the lookup gave none); the host text while the lookup has not succeeded.
  const char* GetHostName();
  std::int32_t GetFamily() const { return family_; }
  const char* GetHostText() const { return host_ ? host_->c_str() : nullptr; }
  // 0 pending, 1 done, 2 failed or nothing to look up.
  std::int32_t GetLookupState() const { return state_; }
  bool IsDotted() const { return dotted_; }
  // Runs loop steps while the lookup is pending and the loop's done flag is clear.
  void WaitForLookup();

  // EventStreamC: wants to be asked while pending; checks the time-out and pumps the answers.
  std::uint32_t GetWantedEvents() override;
  std::intptr_t GetSocket(std::uint32_t wanted) override;
  void SetActive(bool on) override;
  void Dispatch(std::uint32_t, std::uint32_t) override {}

  // StreamWatcherC of its own lookup task.
  void OnStreamEvent(EventStreamC* stream, std::uint32_t event, std::uint32_t code) override;
  std::uint32_t GetWantedEvents(EventStreamC* stream) override;

 private:
  bool TryNameCache(const char* text);
  void StartLookup();
  void InsertIntoCache();
  const char* LookupKind() const { return dotted_ ? "reverse lookup" : "lookup"; }

  std::optional<std::string> host_;
  std::int32_t family_ = 0;
  std::uint32_t address_ = plat::kInaddrNone;
  std::optional<std::string> canonical_;  // none while unknown
  bool canonical_is_host_ = false;        // the answer's name is the host text (case ignored)
  std::uint32_t seconds_ = 0;
  bool dotted_ = false;
  std::int32_t state_ = 2;
  std::unique_ptr<WinAsyncGetHostC> task_;
};

// Forgets every cached answer (for tests).
void ClearNameCache();
