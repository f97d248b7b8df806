// The candidate roots of a package: the root part of its URL found by the kind folder the
// suite's servers use for each kind of content, and the other places the same relative path can
// be fetched from (the download roots of DownloadRootURL, the download server locations and the
// peer cache), fed into the base-URL failover or handed to the peer-to-peer download service.
//
// Candidates keep any password their URL holds, since the retrieval needs it; the failover's log
// and trace lines show them without it.
#include <algorithm>
#include <cstddef>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "agent/download/client/base_url.h"
#include "agent/download/client/server_location.h"
#include "agent/download/client/server_manager.h"
#include "common/confvar/conf_var.h"
#include "common/confvar/conf_var_schema.h"
#include "common/files/file_name.h"
#include "common/files/file_service.h"
#include "common/foundation/arrays.h"
#include "common/foundation/text_codec.h"
#include "common/foundation/text_conversions.h"
#include "common/netlib/url_record.h"
#include "common/prefs/env_preferences.h"
#include "common/prefs/preference_names.h"
#include "common/runtime/com_string.h"
#include "common/runtime/os_version.h"
#include "common/runtime/process_services.h"

namespace {

namespace N = PreferenceNames;

struct KindFolderT {
  const char* folder;
  const char* kinds[3];
};

// In the order they are searched when PkgType is empty.
constexpr KindFolderT kKindFolders[] = {
    {"/packages/", {"Application", "Package", nullptr}},
    {"/schedules/", {"Schedule", nullptr, nullptr}},
    {"/policies/", {"Policy", "PolicyProfile", "Profile"}},
    {"/clientsettings/", {"ClientSettings", "UploadSettings", nullptr}},
    {"/clientconfiguration/", {"ClientConfiguration", nullptr, nullptr}},
};

bool BeginsWithIgnoringCase(const StringC& text, const StringC& prefix) {
  return text.Length() >= prefix.Length() &&
         text.Left(prefix.Length()).CompareIgnoreCase(prefix) == 0;
}

// The "file" URL of the local path, or empty when the path gives none.
StringC FileUrlOf(const StringC& path) {
  URLRecordC record;
  record.SetFromFilePath(ToSystem8(path).c_str());
  std::unique_ptr<char[]> text = record.ToText(true);
  return text ? FromSystem8(text.get()) : StringC();
}

// Whether the location's "Priority" attribute holds an integer in any radix ("12", "-1",
// "0x10"); its value does not matter here. A location of this module keeps the answer until an
// attribute changes.
bool HasNumericPriority(QVTLKIServerLocationI* location, const BSTRHolderC& priority_name) {
  auto* own = dynamic_cast<ZudServerLocationC*>(location);
  bool numeric = false;
  if (own != nullptr && own->RecallNumericPriority(&numeric)) return numeric;
  plat::BSTR text = nullptr;
  if (plat::SUCCEEDED(location->get_Item(priority_name.Get(), &text)) && text != nullptr) {
    std::uint32_t status = 0;
    (void)StringC::FromWideText(text).ToInt32(&status, 0);
    numeric = status == 0;
  }
  FreeBSTR(text);
  if (own != nullptr) own->KeepNumericPriority(numeric);
  return numeric;
}

// The pieces of a DownloadRootURL value as SplitString(value, ";,", true, true) gives them: cut at
// every ';' and ',', blanks and tabs trimmed from both ends, empty pieces kept, none for an empty
// value. They are views of the value's text in the system code page, where these characters are
// never part of another one (no code page uses a byte below 0x40 as a trail byte), so that a long
// list is converted once and cut in one pass.
std::vector<std::string_view> DownloadRootPieces(std::string_view text) {
  constexpr std::string_view kBlanks = " \t";
  std::vector<std::string_view> pieces;
  if (text.empty()) return pieces;
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find_first_of(";,", start);
    std::string_view piece = text.substr(start, end == std::string_view::npos ? end : end - start);
    const std::size_t first = piece.find_first_not_of(kBlanks);
    piece = first == std::string_view::npos
                ? std::string_view()
                : piece.substr(first, piece.find_last_not_of(kBlanks) - first + 1);
    pieces.push_back(piece);
    if (end == std::string_view::npos) return pieces;
    start = end + 1;
  }
}

// The download roots of a DownloadRootURL value resolved against the URL of a directory, as
// candidates' texts. Every package resolves the same value against the same directory, so the
// last resolution is kept by the process object with what it was made from: the value, the
// directory and the system code page settings that the conversions follow.
class ResolvedRootsC {
 public:
  std::shared_ptr<const std::vector<StringC>> Get(const StringC& value,
                                                  const std::string& base_text) {
    const UTF8StringBufC value_bytes(value);
    const std::string_view value_text =
        value_bytes.Text() != nullptr ? std::string_view(value_bytes.Text(), value_bytes.Length())
                                      : std::string_view();
    const SettingsT settings{Sys8DecoderCodePage(), Sys8EncoderCodePage(), Sys8EncoderFlags()};
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (resolved_ && value_ == value_text && base_ == base_text && settings_ == settings) {
        return resolved_;
      }
    }
    auto resolved = std::make_shared<std::vector<StringC>>(Resolve(value, base_text));
    const std::lock_guard<std::mutex> lock(mutex_);
    value_.assign(value_text);
    base_ = base_text;
    settings_ = settings;
    resolved_ = resolved;
    return resolved;
  }

 private:
  struct SettingsT {
    std::uint32_t decoder_page;
    std::uint32_t encoder_page;
    std::uint32_t encoder_flags;
    bool operator==(const SettingsT&) const = default;
  };

  // Each root with '/' appended, resolved against the directory's URL, in the value's order; a
  // root that gives no URL is left out.
  static std::vector<StringC> Resolve(const StringC& value, const std::string& base_text) {
    std::vector<StringC> resolved;
    const Sys8StringBufC roots(value);
    const std::string_view roots_text = roots.Text() != nullptr
                                            ? std::string_view(roots.Text(), roots.Length())
                                            : std::string_view();
    std::string root;
    for (const std::string_view piece : DownloadRootPieces(roots_text)) {
      root.assign(piece);
      if (root.empty() || root.back() != '/') root.push_back('/');
      const URLRecordC record(root.c_str(), base_text.c_str());
      if (std::unique_ptr<char[]> text = record.ToText(true)) {
        resolved.push_back(FromSystem8(text.get()));
      }
    }
    return resolved;
  }

  std::mutex mutex_;
  std::string value_;
  std::string base_;
  SettingsT settings_{};
  std::shared_ptr<const std::vector<StringC>> resolved_;
};

constinit ProcessServiceKeyT kResolvedRootsKey{"resolved download roots"};

ResolvedRootsC& LastResolvedRoots() {
  return ProcessServicesC::Get<ResolvedRootsC>(kResolvedRootsKey);
}

}  // namespace

void zud_BaseUrlC::InitialiseRoots(const char* package_url, StringArrayC* list) {
  const StringC url = FromSystem8(package_url != nullptr ? package_url : "");
  bool ok = true;
  StringC root;
  StringC relative;
  RewriteWithDownloadRoot(root, url);
  if (!root.IsEmpty()) {
    relative = url.Substring(root.Length());
    ok = !relative.IsEmpty();
  } else if (IsURLText(package_url)) {
    ok = false;  // a URL whose root cannot be found
  } else {
    relative = url.StartsWith(FromAscii("/")) ? url.Substring(1) : url;
    ok = !relative.IsEmpty();
  }
  EnvPreferencesC prefs;
  if (ok) {
    relative = prefs.ExpandText(relative);
  } else {
    relative = StringC();
  }
  prefs.SetValueByName(N::BaseURL_Relative, relative);
  prefs.SetValueByName(N::BaseURL_Current, prefs.GetValueByName(N::BaseURL_Root) + relative);

  // The peer cache is a candidate whatever became of the package URL; the download service
  // fills it, so the list for that service does not get it.
  const bool peer_to_peer = prefs.GetBoolByName(N::AllowPeerToPeer, false);
  if (peer_to_peer && OsVersionC().PlatformCode() >= OsVersionC::kWin32Nt) {
    const StringC directory = prefs.ExpandText(BuildConfVarSchema().downloader_CacheDir.GetValue());
    const StringC cache = FileUrlOf(directory);
    if (!cache.IsEmpty()) AddRoot(cache + FromAscii("/"));
  }
  if (!ok) return;

  // Relative download roots are taken below the current directory.
  ZudServerManagerI* servers = GetServerManager();
  FileServiceI* files = GetFileService();
  std::unique_ptr<FileNameC> directory = files != nullptr ? files->GetCurrentDirectory(0) : nullptr;
  if (servers == nullptr || !directory) return;
  const StringC base = FileUrlOf(directory->GetText() + FromAscii("\\"));
  if (base.IsEmpty()) return;
  const std::string base_text = ToSystem8(base);

  const std::shared_ptr<const std::vector<StringC>> roots =
      LastResolvedRoots().Get(prefs.GetValueByName(N::DownloadRootURL), base_text);
  const AddLinesT lines = AddLines();
  for (const StringC& root : *roots) OfferRoot(root, list, peer_to_peer, lines);

  const BSTRHolderC priority_name(FromAscii("Priority"), false);
  const StringC server_path = FromAscii("/");

  for (std::uint32_t i = 0; i < servers->GetLocationCount(); ++i) {
    QVTLKIServerLocationI* location = servers->GetLocation(i);
    if (location == nullptr) continue;
    if (HasNumericPriority(location, priority_name)) {
      ZudServerEntryC* entry = servers->GetServerForPath(server_path, location);
      if (entry != nullptr) {
        if (std::unique_ptr<char[]> text = entry->GetUrlText()) {
          OfferRoot(FromSystem8(text.get()), list, peer_to_peer, lines);
        }
        servers->FreeServer(entry);
      }
    }
    location->Release();
  }
}

void zud_BaseUrlC::OfferRoot(const StringC& root, StringArrayC* list, bool peer_to_peer,
                             AddLinesT lines) {
  if (!peer_to_peer) {
    if (AddRoot(root, lines) && list != nullptr) list->Add(root);
  } else if (list != nullptr) {
    list->Add(root);
  }
}

void RewriteWithDownloadRoot(StringC& out, const StringC& url) {
  out = StringC();
  const StringC reference = FromAscii("$(") + N::DownloadRootURL.Get() + FromAscii(")");
  if (BeginsWithIgnoringCase(url, reference + FromAscii("/"))) {
    out = url.Left(reference.Length() + 1);
    return;
  }
  if (BeginsWithIgnoringCase(url, reference)) {
    out = url.Left(reference.Length());
    return;
  }
  const std::string url_text = ToSystem8(url);
  if (!IsURLText(url_text.c_str())) return;
  const StringC lower = url.ToLower();
  std::int32_t position = -1;
  EnvPreferencesC prefs;
  if (prefs.IsEmptyByName(N::PkgType)) {
    for (const KindFolderT& kind : kKindFolders) {
      position = lower.Find(FromAscii(kind.folder));
      if (position >= 0) break;
    }
  } else {
    const StringC type = prefs.GetValueByName(N::PkgType);
    for (const KindFolderT& kind : kKindFolders) {
      const bool matches = std::any_of(
          std::begin(kind.kinds), std::end(kind.kinds),
          [&](const char* k) { return k != nullptr && type.CompareIgnoreCase(FromAscii(k)) == 0; });
      if (matches) {
        position = lower.Find(FromAscii(kind.folder));
        break;
      }
    }
  }
  if (position < 0) {
    const URLRecordC record(ToSystem8(lower).c_str(), nullptr);
    if (record.Path() != nullptr && record.Path()[0] != '\0') {
      // The path is looked for after the scheme's "//": the first '/' of "http://host/" is not
      // where the path begins.
      const std::int32_t authority = lower.Find(FromAscii("://"));
      position = lower.Find(FromSystem8(record.Path()), authority >= 0 ? authority + 2 : -1);
      // A drive path ("file:///Z:/dir/a.osd") is given without its leading '/': the root still
      // ends at that '/', not after the drive letter.
      if (position > 0 && url.CharAt(position) != '/' && url.CharAt(position - 1) == '/') {
        --position;
      }
    }
  }
  if (position >= 0) out = url.Left(position + 1);
}
