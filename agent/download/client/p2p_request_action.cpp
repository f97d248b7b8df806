/*
 * Implements the peer-to-peer request action and its digest and escape helpers. Initialize takes
 * the logger from the task owner's context and reads the stall time-out and
 * IgnoreConnectionWindows. Execute builds the request path from the base URL's relative part and
 * the component's "href", parses the expected MD5 and size, and sends a check or get through the
 * download service client. It then turns the outcome into the stop flag. During a sync get the
 * client calls OnActivity, which can end the get as stalled and leaves timed_out_ for Execute;
 * errors the request added to the thread's error buffer are presented through the inform
 * interaction.
 */
#include "agent/download/client/p2p_request_action.h"

#include <cstdarg>

#include "agent/download/client/base_url.h"
#include "agent/objectmodel/objects/context.h"
#include "agent/objectmodel/objects/task.h"
#include "common/files/file_name.h"
#include "common/foundation/arrays.h"
#include "common/foundation/encoding_names.h"
#include "common/foundation/text_conversions.h"
#include "common/kitcore_api/error_buffer.h"
#include "common/log/log_manager.h"
#include "common/prefs/env_opts.h"
#include "common/runtime/com_string.h"
#include "common/runtime/error_report.h"
#include "common/runtime/timestamp.h"

namespace {

// Log passes its variadic arguments after each text, and they fill the numbered specifiers in
// order; each text goes with one message id from the header.
constexpr char kCheckRequestText[] = "\1\1i\1P2P check request for URL %1$S";
constexpr char kGetRequestText[] = "\1\1i\1P2P get (sync=%2$d) request for URL %1$S";
constexpr char kExpectedDigestText[] = "\1\1i\1P2P expected MD5 digest is %1$S";
constexpr char kExpectedSizeText[] =
    "\1\1i\1P2P expected transfer size is %1$lld (compression=%2$d)";
constexpr char kRequestErrorText[] = "\1\1e\1P2P request returned error %1$#lx";
constexpr char kRequestWarningText[] = "\1\1e\1P2P request returned warning %1$#lx";
constexpr char kSyncTimedOutText[] = "\1\1e\1P2P sync request timed out";

constexpr std::int32_t kP2PLogCategory = 'N';
constexpr std::int32_t kP2PLogLevel = 3;

struct DigestNameT {
  std::int32_t algorithm;
  const char* name;
};
// One table serves both directions, name to number and number to name.
constexpr DigestNameT kDigestNames[] = {
    {kDlDigestMd5, "md5"}, {kDlDigestSha1, "sha1"}, {kDlDigestSha256, "sha256"}};

// The value of a hexadecimal digit, or -1.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The range check comes before the cast to char, so a code point such as 0x130, which narrows to
// '0', is not taken for a digit.
bool IsHexDigit(std::uint32_t code_point) {
  return code_point < 0x80 && HexValue(static_cast<char>(code_point)) >= 0;
}

// The collection's item; the empty text when it cannot be read.
StringC Item(QVTAttributeCollectionI* collection, const char* name) {
  const BSTRHolderC key(FromAscii(name), false);
  plat::BSTR value = nullptr;
  // A failed read, for example of an attribute the component lacks, gives the empty text, which
  // the callers treat as "not given".
  if (plat::FAILED(collection->get_Item(key.Get(), &value))) return StringC();
  StringC text = StringC::FromWideText(value);
  plat::SysFreeString(value);
  return text;
}

// A number of the text with the prefix-chosen radix; 0 when the text is no number.
std::int32_t Int32Of(const StringC& text) {
  // Radix 0 lets the prefix choose: "0x10" gives 16, while "60s" fails and gives 0.
  std::uint32_t status = 0;
  const std::int32_t value = text.ToInt32(&status, 0);
  return status == 0 ? value : 0;
}

std::int64_t Int64Of(const StringC& text) {
  std::uint32_t status = 0;
  const std::int64_t value = text.ToInt64(&status, 0);
  return status == 0 ? value : 0;
}

DateTimeC SystemNow() { return DateTimeC::Now(false); }

}  // namespace

// ---- Digests and escapes

StringC DigestTypeName(std::int32_t algorithm) {
  for (const DigestNameT& entry : kDigestNames) {
    if (entry.algorithm == algorithm) return FromAscii(entry.name);
  }
  return FromAscii("unknown");
}

std::int32_t DigestTypeFromName(const StringC& name) {
  for (const DigestNameT& entry : kDigestNames) {
    if (name.Compare(FromAscii(entry.name)) == 0) return entry.algorithm;
  }
  return 0;
}

// The text is split at the first ':', so "md5:a:b" gives the name "md5" and the digits "a:b".
void DigestSpecC::Parse(const StringC& text) {
  StringC digits = text;
  const std::int32_t colon = text.FindChar(':');
  if (colon >= 0) {
    algorithm_ = DigestTypeFromName(text.Left(colon));
    digits = text.Substring(colon + 1);
  }
  const std::string bytes = ToUtf8(digits);
  // Two characters make one byte, so "abc" gives length 1 and the trailing 'c' is dropped.
  length_ = static_cast<std::uint32_t>(bytes.size() / 2);
  // At least one byte is allocated, so Bytes() is never null after a parse, even for "sha256:".
  // ForRequest sends null in that case.
  bytes_ = std::make_unique<std::uint8_t[]>(length_ == 0 ? 1 : length_);
  for (std::uint32_t i = 0; i < length_; ++i) {
    const int high = HexValue(bytes[2 * i]);
    const int low = HexValue(bytes[2 * i + 1]);
    // A pair with a non-hex character gives 0, so "zz11" gives the bytes 00 11.
    bytes_[i] = high < 0 || low < 0 ? 0 : static_cast<std::uint8_t>(high * 16 + low);
  }
}

DlDigestC DigestSpecC::ForRequest() const {
  DlDigestC digest;
  digest.algorithm = static_cast<std::uint16_t>(algorithm_);
  // The bytes point into this object, so the result is valid only while the DigestSpecC lives and
  // is not parsed again.
  digest.bytes = length_ != 0 ? bytes_.get() : nullptr;
  digest.length = length_;
  return digest;
}

StringC DecodePercentEscapes(const StringC& text) {
  StringC result = FromAscii("");
  const std::int32_t length = text.Length();
  // Starting at -1 makes the first copied run begin at index 0.
  std::int32_t position = -1;  // the last character taken
  for (;;) {
    const std::int32_t percent = text.FindChar('%', position);
    // A '%' in the last two positions lacks two following characters and is left for the tail
    // append: in "a%2" (length 3) the '%' sits at 1, and 1 >= 1.
    if (percent < 0 || percent >= length - 2) break;
    // Copies the text between the previous escape and this '%'.
    result.Append(text.Substring(position + 1, percent - position - 1));
    const std::uint32_t high = text.CharAt(percent + 1);
    const std::uint32_t low = text.CharAt(percent + 2);
    if (IsHexDigit(high) && IsHexDigit(low)) {
      const char byte = static_cast<char>(HexValue(static_cast<char>(high)) * 16 +
                                          HexValue(static_cast<char>(low)));
      // The byte is read in the system 8-bit encoding, so "%41" gives 'A' and "%e9" gives that
      // code page's character.
      result.Append(StringC::FromBytes(&byte, 1, kEncSystem8));
    } else {
      // Keeps the '%' and both following characters as they are, so "a%zzb" stays unchanged.
      result.Append(text.Substring(percent, 3));
    }
    // The search resumes after both characters, so in "%%41" the second '%' is copied as part of
    // "%%4" and not decoded; "%2541" gives "%41" and stops.
    position = percent + 2;
  }
  result.Append(text.Substring(position + 1));
  return result;
}

// ---- KrlP2PRequestActionC

KrlP2PRequestActionC::KrlP2PRequestActionC()
    : KrlUIActionC(false), client_(std::make_unique<DownloadServiceClientC>()), now_(&SystemNow) {}

// Releases whatever Terminate did not already release.
KrlP2PRequestActionC::~KrlP2PRequestActionC() {
  if (logger_ != nullptr) logger_->Release();
  if (owner_ != nullptr) owner_->Release();
}

// Forwarding to the action base gives the same answers through every base, including the
// P2PRequestActionI view.
plat::HRESULT KrlP2PRequestActionC::QueryInterface(plat::REFIID iid, void** object) {
  return KrlUIActionC::QueryInterface(iid, object);
}

plat::ULONG KrlP2PRequestActionC::AddRef() { return KrlUIActionC::AddRef(); }

plat::ULONG KrlP2PRequestActionC::Release() { return KrlUIActionC::Release(); }

void* KrlP2PRequestActionC::QueryOther(plat::REFIID iid) {
  // P2PRequestActionI is the only interface this class adds. DLClientActivityI is never handed
  // out.
  if (iid == IID_P2PRequestActionI) return static_cast<P2PRequestActionI*>(this);
  return KrlUIActionC::QueryOther(iid);
}

// The base's status is kept and returned at the end, unless the context or its preferences fail
// first.
plat::HRESULT KrlP2PRequestActionC::Initialize(QVTKRLTaskI* task, QVTKRContextI* context) {
  const plat::HRESULT status = KrlUIActionC::Initialize(task, context);
  // A second Initialize without Terminate lets go of what the first one took.
  if (logger_ != nullptr) logger_->Release();
  if (owner_ != nullptr) owner_->Release();
  logger_ = nullptr;
  owner_ = nullptr;
  // The logger comes from the task owner's context, not from the context passed in. Without a
  // task, an owner or the service, logger_ stays null and Log writes nothing.
  if (task != nullptr && plat::SUCCEEDED(task->get_Owner(&owner_)) && owner_ != nullptr) {
    QVTKRContextI* owner_context = nullptr;
    if (plat::SUCCEEDED(owner_->GetContext(&owner_context)) && owner_context != nullptr) {
      void* logger = nullptr;
      if (plat::SUCCEEDED(owner_context->GetService(IID_log_LogManagerI, &logger))) {
        logger_ = static_cast<log_LogManagerI*>(logger);
      }
      // Only the owner's context is released here; owner_ and logger_ are held until Terminate or
      // the destructor.
      owner_context->Release();
    }
  }
  // Owner and logger have already been taken at this point, so a later Terminate still has to
  // release them.
  if (context == nullptr) return plat::E_POINTER;
  QVTAttributeCollectionI* preferences = nullptr;
  const plat::HRESULT got = context->get_Preferences(&preferences);
  if (plat::FAILED(got)) return got;
  const StringC timeout = Item(preferences, "NetworkTimeout");
  const StringC ignore_windows = Item(preferences, "IgnoreConnectionWindows");
  preferences->Release();
  // "60" gives a 60-second stall time-out; a non-number such as "60s" gives 0, which means no
  // time-out.
  stall_timeout_ = Int32Of(timeout);
  ignore_connection_windows_ = ParseBoolText(ignore_windows, false);
  return status;
}

// *stop is set to 1 before any other check, so every early return also stops the task. Only a null
// stop pointer skips that.
plat::HRESULT KrlP2PRequestActionC::Execute(QVTKRLComponentI* component, std::int32_t* stop) {
  if (stop == nullptr) return plat::E_INVALIDARG;
  *stop = 1;
  if (component == nullptr) return plat::E_POINTER;
  QVTAttributeCollectionI* attributes = nullptr;
  const plat::HRESULT got = component->get_Attributes(&attributes);
  if (plat::FAILED(got)) return got;
  const StringC href = Item(attributes, "href");
  const StringC md5 = Item(attributes, "MD5");
  const StringC size_text = Item(attributes, "xferSize");
  const StringC encoding = Item(attributes, "encoding");
  attributes->Release();

  // Keeps the base URL's part up to and including its last '/': "pkgs/app/old.osd" plus the href
  // "new%20one.cab" gives "pkgs/app/new one.cab". Without a '/', as in "base", the whole text is
  // kept, giving "basenew.cab".
  StringC relative = zud_BaseUrlC().GetRelative();
  const std::int32_t slash = relative.FindLastChar('/');
  if (slash >= 0) relative = relative.Left(slash + 1);
  // Decoding runs after the concatenation, so escapes in the relative part are decoded as well.
  const StringC path = DecodePercentEscapes(relative.Concat(href));

  // A missing or non-numeric size gives 0, which is neither logged nor checked by the service.
  const std::int64_t expected_size = Int64Of(size_text);
  DigestSpecC digest;
  if (!md5.IsEmpty()) {
    Log(kP2PExpectedDigest, kExpectedDigestText, &md5);
    // The "md5:" prefix makes Parse set algorithm 1. Without an MD5 attribute the digest keeps
    // algorithm 0 and no bytes.
    digest.Parse(DigestTypeName(kDlDigestMd5).ConcatChar(':').Concat(md5));
  }
  const bool gzip = StringEqualsIgnoreCase(encoding, FromAscii("gzip"));
  if (expected_size != 0) {
    Log(kP2PExpectedSize, kExpectedSizeText, static_cast<long long>(expected_size), gzip ? 1 : 0);
  }

  ErrBufI* errors = GetThreadErrorBuffer(2);
  // The mark taken here lets Execute tell errors this request added from ones already in the
  // buffer.
  const std::uint32_t mark = errors->GetMark();
  // A time-out belongs to the get that met it: no later request of the action reports it.
  timed_out_ = false;
  std::uint32_t result = 0;
  const FileNameC request_path(path);
  switch (mode_) {
    case kP2PModeCheck:
      Log(kP2PCheckRequest, kCheckRequestText, &path);
      result = client_->Check(request_path, digest.ForRequest(), expected_size);
      break;
    case kP2PModeGet:
    case kP2PModeSyncGet: {
      const bool sync = mode_ == kP2PModeSyncGet;
      Log(kP2PGetRequest, kGetRequestText, &path, sync ? 1 : 0);
      // Only a sync get passes this action as the activity sink, so only a sync get is watched for
      // a stall.
      result = client_->Get(request_path, digest.ForRequest(), expected_size, 0, gzip,
                            ignore_connection_windows_, sync ? this : nullptr);
      break;
    }
    // Any other mode sends nothing and leaves result at 0.
    default:
      break;
  }
  if (errors->GetMark() != mark) result = PresentErrors(result);
  *stop = timed_out_ || result != 0 ? 1 : 0;
  return plat::S_OK;
}

// Without an interaction manager or an inform interaction, the status comes back unchanged and
// nothing is presented.
std::uint32_t KrlP2PRequestActionC::PresentErrors(std::uint32_t status) {
  ngi_InteractionManagerI* manager = InteractionManager();
  if (manager == nullptr) return status;
  auto* inform = static_cast<ngi_InformInteractionI*>(manager->GetInteraction(InteractionIdInform));
  if (inform == nullptr) return status;
  // The inform interaction presents the buffered errors, and its answer is the kind they were
  // presented as.
  const std::int32_t answer = inform->ReportThreadError(nullptr, 0, nullptr, nullptr, nullptr);
  if (answer == InformKindWarning) {
    Log(kP2PRequestWarning, kRequestWarningText, static_cast<unsigned long>(status));
  } else if (answer == InformKindError) {
    Log(kP2PRequestError, kRequestErrorText, static_cast<unsigned long>(status));
    // The log line shows the status before it is replaced, so an error after a successful request
    // logs "error 0" and then returns kP2PRequestError.
    if (status == 0) status = kP2PRequestError;
  }
  manager->ReleaseInteraction(inform);
  return status;
}

plat::HRESULT KrlP2PRequestActionC::Terminate() {
  if (logger_ != nullptr) logger_->Release();
  if (owner_ != nullptr) owner_->Release();
  logger_ = nullptr;
  owner_ = nullptr;
  return KrlUIActionC::Terminate();
}

plat::HRESULT KrlP2PRequestActionC::IsServiceAvailable() {
  if (client_ == nullptr) return plat::E_POINTER;
  return client_->IsConnected() ? plat::S_OK : plat::E_FAIL;
}

plat::HRESULT KrlP2PRequestActionC::SetRequestMode(std::int32_t mode) {
  mode_ = mode;
  return plat::S_OK;
}

plat::HRESULT KrlP2PRequestActionC::SetRootUrls(const StringArrayC& urls) {
  if (client_ == nullptr) return plat::E_POINTER;
  return static_cast<plat::HRESULT>(client_->SetRootUrls(urls));
}

bool KrlP2PRequestActionC::OnActivity(const DownloadActivityC& activity) {
  // A time-out of 0 or less never stops a get.
  if (stall_timeout_ <= 0) return true;
  // A zero count means the activity carries no second time, so there is nothing to measure.
  if (activity.second_time.Value().Count() == 0) return true;
  const TimeValueC age = now_().Difference(activity.second_time);
  // The boundary goes on: with a 60-second time-out, an age of 60 s continues and an age of 61 s
  // stops.
  if (age <= SecondsToTimeValue(static_cast<std::uint32_t>(stall_timeout_))) return true;
  // The flag tells Execute about the stall, because the get can still return 0 after it is
  // stopped.
  timed_out_ = true;
  ReportErrorNoArgs(kP2PSyncTimedOut, kSyncTimedOutText);
  return false;
}

void KrlP2PRequestActionC::Log(std::uint32_t id, const char* text, ...) {
  if (logger_ == nullptr) return;
  va_list arguments;
  va_start(arguments, text);
  // The id is split into two fields: 0xE0990032 gives 0x099 (bits 16 to 27) and 0x0032 (the low 16
  // bits).
  logger_->LogMessageVa(kP2PLogCategory, kP2PLogLevel,
                        static_cast<std::int32_t>((id >> 16) & 0xFFF),
                        static_cast<std::int32_t>(id & 0xFFFF), text, arguments);
  va_end(arguments);
}

plat::IUnknown* KrlP2PRequestActionFactoryC::Create() {
  // Both the action base and P2PRequestActionI derive from QVTKRLActionI, so a direct cast would
  // be ambiguous. Going through KrlUIActionC picks the base's copy, the same pointer
  // QueryInterface gives for IUnknown.
  return static_cast<QVTKRLActionI*>(static_cast<KrlUIActionC*>(new KrlP2PRequestActionC()));
}
