// The peer-to-peer request action: the object model's way of asking the local download service
// (through its own DownloadServiceClientC) to check whether it can provide a package file, or to
// fetch it, with or without watching the service's activity for a stall. A task runs it over its
// archives, whose attributes "href", "MD5", "xferSize" and "encoding" describe the file; the
// run-time set-up hands it the root URLs of the package's download locations.
//
// The outcome of a request reaches the task through Execute's stop flag: Execute itself returns
// 0 once it could read the component. Errors the request left in the thread's error buffer are
// presented through the inform interaction, whose answer decides whether they count.
#pragma once

#include <cstdint>
#include <memory>

#include "agent/download/client/download_service_client.h"
#include "agent/objectmodel/objects/archive_launcher.h"
#include "agent/objectmodel/objects/class_server.h"
#include "agent/objectmodel/objects/ui_action.h"
#include "common/foundation/string_handle.h"
#include "common/runtime/timestamp.h"
#include "platform/com.h"

class StringArrayC;
class log_LogManagerI;

// {7DE9D6D5-AA90-487D-AB5A-5D60E8FD109F}
inline constexpr plat::IID IID_P2PRequestActionI = {
    0x7DE9D6D5, 0xAA90, 0x487D, {0xAB, 0x5A, 0x5D, 0x60, 0xE8, 0xFD, 0x10, 0x9F}};
// {EB903EC2-BC93-44D3-AD11-795D9FA9B6F3}
inline constexpr plat::CLSID CLSID_KrlP2PRequestAction = {
    0xEB903EC2, 0xBC93, 0x44D3, {0xAD, 0x11, 0x79, 0x5D, 0x9F, 0xA9, 0xB6, 0xF3}};
inline constexpr char16_t kP2PRequestActionClassName[] = u"QVT.kR.Launcher.p2preqact";
inline constexpr char16_t kP2PRequestActionClassProgId[] = u"QVT.kR.Launcher.p2preqact.1";

// Messages of the action: logged under category 'N', level 3, except the time-out, which is
// recorded in the thread's error buffer.
inline constexpr std::uint32_t kP2PCheckRequest = 0xE0990032;
inline constexpr std::uint32_t kP2PGetRequest = 0xE0990033;
inline constexpr std::uint32_t kP2PExpectedDigest = 0xE0990034;
inline constexpr std::uint32_t kP2PExpectedSize = 0xE0990035;
inline constexpr std::uint32_t kP2PRequestError = 0xE0990036;
inline constexpr std::uint32_t kP2PRequestWarning = 0xE0990037;
inline constexpr std::uint32_t kP2PSyncTimedOut = 0xE099003C;

// Request modes: a check, a get, a get whose activity is watched for a stall. Any other mode
// asks nothing.
inline constexpr std::int32_t kP2PModeCheck = 0;
inline constexpr std::int32_t kP2PModeGet = 1;
inline constexpr std::int32_t kP2PModeSyncGet = 2;

class P2PRequestActionI : public QVTKRLActionI {
 public:
  // S_OK when the client is connected, E_FAIL when not, E_POINTER without a client.
  virtual plat::HRESULT IsServiceAvailable() = 0;
  // The mode of the next requests. S_OK.
  virtual plat::HRESULT SetRequestMode(std::int32_t mode) = 0;
  // Hands the root URLs to the service; the client's status.
  virtual plat::HRESULT SetRootUrls(const StringArrayC& urls) = 0;

 protected:
  ~P2PRequestActionI() = default;
};

// The digest names: "md5" (1), "sha1" (2), "sha256" (3); "unknown" for any other number.
StringC DigestTypeName(std::int32_t algorithm);
// Exact, case-sensitive: 1, 2 or 3 for those names, 0 for any other text.
std::int32_t DigestTypeFromName(const StringC& name);

// A digest as the request sends it: an algorithm and its bytes.
class DigestSpecC {
 public:
  DigestSpecC() = default;

  // "name:hex" sets the algorithm from the name and the bytes from the hexadecimal digits; a
  // text without ':' keeps the algorithm and reads the whole text as digits. Two characters make
  // one byte (an odd last character is dropped); a pair that is not two hexadecimal digits gives
  // the byte 0.
  void Parse(const StringC& text);

  std::int32_t Algorithm() const { return algorithm_; }
  const std::uint8_t* Bytes() const { return bytes_.get(); }
  std::uint32_t Length() const { return length_; }
  // The digest in the client's form, pointing into this object.
  DlDigestC ForRequest() const;

 private:
  std::int32_t algorithm_ = 0;
  std::unique_ptr<std::uint8_t[]> bytes_;
  std::uint32_t length_ = 0;
};

// Every "%" followed by two hexadecimal digits becomes the byte of that value, read as a
// character of the system code page; any other "%" stays as it is, and so do the two
// characters after it.
StringC DecodePercentEscapes(const StringC& text);

class KrlP2PRequestActionC final : public KrlUIActionC,
                                   public P2PRequestActionI,
                                   public DLClientActivityI {
 public:
  // Mode check, no time-out; the client connects to the service now.
  KrlP2PRequestActionC();
  KrlP2PRequestActionC(const KrlP2PRequestActionC&) = delete;
  KrlP2PRequestActionC& operator=(const KrlP2PRequestActionC&) = delete;

  // IUnknown and QVTKRLActionI give the action, P2PRequestActionI its own view, IDispatch and
  // QVTAttributeCollectionI as the action base gives them. DLClientActivityI is not handed out.
  plat::HRESULT QueryInterface(plat::REFIID iid, void** object) override;
  plat::ULONG AddRef() override;
  plat::ULONG Release() override;

  // The action base's set-up, the logger of the task owner's context, and the preferences
  // NetworkTimeout (the stall time-out in seconds; 0 or less: none) and IgnoreConnectionWindows
  // read through the context's preference collection. The base's status, or the collection's
  // failure.
  plat::HRESULT Initialize(QVTKRLTaskI* task, QVTKRContextI* context) override;
  // One request for the component as the mode says; *stop is 1 when it failed, timed out or its
  // errors were presented as errors. 0, or the failure to read the component's attributes.
  plat::HRESULT Execute(QVTKRLComponentI* component, std::int32_t* stop) override;
  // Lets go of the logger and the task owner, then the action base's Terminate.
  plat::HRESULT Terminate() override;

  plat::HRESULT IsServiceAvailable() override;
  plat::HRESULT SetRequestMode(std::int32_t mode) override;
  plat::HRESULT SetRootUrls(const StringArrayC& urls) override;

  // A sync get goes on while the activity's second time is no older than the stall time-out;
  // past it the get ends with kP2PSyncTimedOut in the thread's error buffer.
  bool OnActivity(const DownloadActivityC& activity) override;

  // The clock OnActivity measures the stall with (the system's UTC time unless a test gives
  // another).
  void SetClock(DateTimeC (*now)()) { now_ = now; }

 private:
  ~KrlP2PRequestActionC() override;
  void* QueryOther(plat::REFIID iid) override;
  // The request's log line, when there is a logger.
  void Log(std::uint32_t id, const char* text, ...);
  // Presents the errors the request recorded; the request's status, made an error when they
  // were presented as one.
  std::uint32_t PresentErrors(std::uint32_t status);

  std::int32_t mode_ = kP2PModeCheck;
  ArchiveLauncherI* owner_ = nullptr;
  log_LogManagerI* logger_ = nullptr;
  std::unique_ptr<DownloadServiceClientC> client_;
  bool ignore_connection_windows_ = false;
  bool timed_out_ = false;
  std::int32_t stall_timeout_ = 0;
  DateTimeC (*now_)();
};

// The class object: every creation makes a new action and answers with its P2PRequestActionI.
class KrlP2PRequestActionFactoryC : public ComFactoryC {
 public:
  KrlP2PRequestActionFactoryC()
      : ComFactoryC(kP2PRequestActionClassName, kP2PRequestActionClassProgId) {}
  plat::IUnknown* Create() override;
};
