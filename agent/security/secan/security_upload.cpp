// The upload of the result document: the temporary and local files, the compression, the upload
// directory of the rule "SecurityAnalysis", and the hand-over to the suite's uploader library.
//
// The agent runs as root while users may set most preferences, so the files of an upload are
// made where no other user can reach them: the document and its compressed form are written as
// new private files (0600, created exclusively) in a folder made fresh for the upload, which no
// other user can enter (0700); and emptying the upload directory only removes result files of the
// analysis from a protected directory below the machine's upload directory.
#include <zlib.h>

#include <cstdio>
#include <memory>
#include <string>

#include "agent/download/client/upload_directory.h"
#include "agent/download/client/uploader.h"
#include "agent/objectmodel/objects/context.h"
#include "agent/security/secan/security_patch_information.h"
#include "common/files/file_lister.h"
#include "common/files/file_name.h"
#include "common/files/file_service.h"
#include "common/foundation/text_conversions.h"
#include "common/prefs/env_msw_preferences.h"
#include "common/prefs/env_preferences.h"
#include "common/prefs/preference_names.h"
#include "common/prefs/registry_locations.h"
#include "common/runtime/iso_date_time.h"
#include "platform/com.h"
#include "platform/fs.h"
#include "platform/module.h"
#include "platform/security.h"

namespace {

constexpr std::int32_t kUploadFail = static_cast<std::int32_t>(plat::E_FAIL);
constexpr std::int32_t kUploadInvalidArg = static_cast<std::int32_t>(plat::E_INVALIDARG);
constexpr std::int32_t kUploadAccessDenied = static_cast<std::int32_t>(0x80070005u);

constexpr char kUploadRuleName[] = "SecurityAnalysis";
// The preferences an upload leaves for the uploader, and the two it sets before the rule is
// expanded.
constexpr char kSourceFile[] = "SourceFile";
constexpr char kSourceRemove[] = "SourceRemove";
constexpr char kUploadRule[] = "UploadRule";
constexpr char kDateTime[] = "DateTime";
constexpr char kServerLocation[] = "ServerLocation";

// The result files of an analysis, the only files emptying the upload directory removes.
constexpr char kResultSuffix[] = ".msa";
constexpr char kCompressedSuffix[] = ".gz";
// The names of the two temporary files inside the upload's private folder.
constexpr char kTemporaryPrefix[] = "VLD";
constexpr char kTemporaryResult[] = "VLD.msa";
constexpr char kTemporaryCompressed[] = "VLD.msa.gz";
// Attempts at a fresh folder name before giving up.
constexpr int kFolderAttempts = 100;
// The block of the compressor's copy.
constexpr std::size_t kCopyBlock = 256;

// The uploader library and its entry.

bool EndsWithIgnoringCase(const StringC& text, const char* suffix) {
  const StringC end = FromAscii(suffix);
  if (text.Length() < end.Length()) return false;
  return StringEqualsIgnoreCase(text.Substring(static_cast<std::int32_t>(text.Length() -
                                                                         end.Length())),
                                end);
}

// A result file of the analysis: "x.msa" or "x.msa.gz" (any letter case).
bool IsResultFileName(const StringC& name) {
  if (EndsWithIgnoringCase(name, kResultSuffix)) return name.Length() > 4;
  const std::string both = std::string(kResultSuffix) + kCompressedSuffix;
  return EndsWithIgnoringCase(name, both.c_str()) && name.Length() > static_cast<std::int32_t>(both.size());
}

bool IsLink(const FileNameC& path) {
  const WideStringBufC text(path.GetText());
  const plat::DWORD attributes = plat::GetFileAttributesW(text.Text());
  return attributes != plat::INVALID_FILE_ATTRIBUTES &&
         (attributes & plat::FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// A directory (not a link) owned by root or by the caller that neither its group nor others may
// write: nobody else can have put or renamed anything in it.
bool IsProtectedDirectory(const FileNameC& path) {
  if (IsLink(path)) return false;
  const WideStringBufC text(path.GetText());
  plat::FileOwnerAndMode owner{};
  if (!plat::GetFileOwnerAndMode(text.Text(), &owner)) return false;
  const bool trusted_owner = owner.owner == 0 || owner.owner == plat::CurrentTokenUid();
  return trusted_owner && (owner.mode & 022) == 0;
}

// A new folder for the upload's temporary files, made by this call (so nobody else put it
// there) in the temporary directory, which only the agent's user may enter, list or write: "VLD"
// followed by a random number.
std::unique_ptr<FileNameC> MakeUploadFolder(FileServiceI* files) {
  char16_t temp[plat::MAX_PATH + 1] = {};
  const plat::DWORD length = plat::GetTempPathW(plat::MAX_PATH + 1, temp);
  if (length == 0 || length > plat::MAX_PATH) return nullptr;
  const FileNameC temp_directory(StringC::FromWideText(temp));
  for (int attempt = 0; attempt < kFolderAttempts; ++attempt) {
    // CreateUniqueFile without creating only proposes a free name; the folder is then made,
    // and a name someone takes in between fails the creation and is tried again.
    std::unique_ptr<FileNameC> folder = files->CreateUniqueFile(
        &temp_directory, FromAscii(kTemporaryPrefix), StringC(), false);
    if (!folder) return nullptr;
    const WideStringBufC text(folder->GetText());
    if (plat::CreatePrivateDirectoryW(text.Text())) return folder;
    if (plat::GetLastError() != plat::ERROR_ALREADY_EXISTS) return nullptr;
  }
  return nullptr;
}

// Makes the file as a new private file (0600), so that a writer that replaces it keeps that
// mode and nobody else can have placed it.
bool CreatePrivateEmptyFile(const FileNameC& path) {
  const Sys8StringBufC text(path.GetText());
  std::FILE* file = plat::crt::OpenPrivateFile(text.Text(), "wbx");
  if (file == nullptr) return false;
  return std::fclose(file) == 0;
}

// The rule "SecurityAnalysis" expanded. The suite's default rule names the upload's time as
// "$(DataTime)", which no preference defines: unless one does, it is read as the "$(DateTime)"
// that the upload sets.
StringC ExpandedUploadRule(EnvPreferencesC* preferences) {
  if (!preferences->ExistsByName(PreferenceNames::SecurityAnalysis)) return StringC();
  StringC raw = preferences->GetValueByName(PreferenceNames::SecurityAnalysis, false);
  if (!preferences->ExistsByName(FromAscii("DataTime"))) {
    raw = raw.Replace(FromAscii("$(DataTime)"), FromAscii("$(DateTime)"));
  }
  return preferences->ExpandText(raw);
}

// The uploader's hand-over: the suite's uploader library is given the context and its status is
// passed on.
std::int32_t HandToUploader(KrlContextC* context) {
  if (context == nullptr) return kUploadInvalidArg;
  return static_cast<std::int32_t>(UploadWithContext(context, nullptr));
}

}  // namespace

std::int32_t SecurityPatchInformationC::UploadResults() {
  FileServiceI* files = GetFileService();
  if (files == nullptr) return kUploadFail;
  std::unique_ptr<FileNameC> folder = MakeUploadFolder(files);
  if (!folder) return kUploadFail;
  FileNameC temporary = FileNameC::FromParentAndChild(folder.get(), FromAscii(kTemporaryResult));
  std::int32_t status = CreatePrivateEmptyFile(temporary) ? WriteResultDocument(temporary) : kUploadFail;
  if (status < 0) {
    (void)files->Delete(folder.get(), true, true);
    return status;
  }

  EnvMSWPreferencesC preferences;
  IsoDateTimeC now;
  now.SetNow(kZoneKindLocal);
  StringC now_text;
  if (now.ToString(&now_text, false) == 0) {
    preferences.SetValueByName(FromAscii(kDateTime), now_text);
  }
  preferences.SetValueByName(FromAscii(kServerLocation), StringC());
  (void)preferences.LoadComponentValueByName(Components::Rules, true,
                                             FromAscii(kUploadRuleName), StringC());
  const StringC rule = ExpandedUploadRule(&preferences);

  FileNameC upload_directory;
  ResolveUploadDirectory(&upload_directory, FromAscii(kUploadKindMachine), rule);
  // The rule may be the user's: the file goes nowhere but into the upload directory's tree.
  FileNameC upload_base;
  ResolveUploadDirectory(&upload_base, FromAscii(kUploadKindMachine), StringC());
  if (!IsPathAtOrBelow(upload_directory, upload_base)) {
    (void)files->Delete(folder.get(), true, true);
    return kUploadAccessDenied;
  }
  const std::int32_t last_separator = rule.FindLastOf(FromAscii("\\/:"));
  StringC upload_name = last_separator < 0 ? rule : rule.Substring(last_separator + 1);
  (void)files->CreateDirectory(&upload_directory, true);
  if (preferences.GetValueByName(PreferenceNames::UploadDirectory).IsEmpty()) {
    (void)ClearUploadDirectory();
  }

  // The local copy: failures change nothing of the upload.
  const FileNameC copy_directory(
      preferences.GetValueByName(PreferenceNames::MachineSecurityAnalysisDirectory));
  const FileNameC local_copy = FileNameC::FromParentAndChild(
      &copy_directory, preferences.GetValueByName(PreferenceNames::SecurityAnalysisFile));
  (void)files->CreateDirectory(&copy_directory, true);
  (void)files->Delete(&local_copy, true, false);
  (void)files->Copy(&temporary, &local_copy, nullptr, nullptr);

  if (preferences.GetBoolByName(PreferenceNames::CompressMSA, false)) {
    const FileNameC compressed =
        FileNameC::FromParentAndChild(folder.get(), FromAscii(kTemporaryCompressed));
    if (CompressResultFile(temporary, compressed) >= 0) {
      (void)files->Delete(&temporary, true, false);
      temporary = compressed;
      upload_name = upload_name.Concat(FromAscii(kCompressedSuffix));
    }
    // A failed compression uploads the document as it is.
  }

  const FileNameC upload_file = FileNameC::FromParentAndChild(&upload_directory, upload_name);
  status = static_cast<std::int32_t>(files->Rename(&temporary, &upload_file));
  if (status >= 0) {
    preferences.SetValueByName(FromAscii(kSourceFile), upload_file.GetText());
    preferences.SetValueByName(FromAscii(kSourceRemove), FromAscii("True"));
    preferences.SetValueByName(FromAscii(kUploadRule), FromAscii(kUploadRuleName));
    auto* context = new KrlContextC();
    context->AddRef();
    status = HandToUploader(context);
    context->Release();
  }
  // What the rename left behind, and the folder itself.
  (void)files->Delete(folder.get(), true, true);
  return status;
}

std::int32_t SecurityPatchInformationC::ClearUploadDirectory() {
  FileServiceI* files = GetFileService();
  if (files == nullptr) return kUploadFail;
  EnvPreferencesC preferences;
  FileNameC directory;
  ResolveUploadDirectory(&directory, FromAscii(kUploadKindMachine), ExpandedUploadRule(&preferences));
  const FileNameC machine_base(
      preferences.GetValueByName(PreferenceNames::MachineUploadDirectory));
  if (!IsPathAtOrBelow(directory, machine_base) || !IsProtectedDirectory(directory)) return 0;
  FileListerI* lister = files->CreateLister(&directory, 0);
  if (lister == nullptr) return kUploadFail;
  std::unique_ptr<FileNameC> path;
  bool is_directory = false;
  while (lister->NextEntry(&path, &is_directory) == 0) {
    if (path == nullptr || is_directory) continue;
    if (!IsResultFileName(path->GetLastComponent()) || IsLink(*path)) continue;
    (void)files->Delete(path.get(), false, false);
  }
  return 0;
}

std::int32_t SecurityPatchInformationC::CompressResultFile(const FileNameC& source,
                                                           const FileNameC& destination) {
  FileServiceI* files = GetFileService();
  if (files != nullptr) {
    const FileNameC parent = destination.GetParent();
    (void)files->CreateDirectory(&parent, true);
  }
  const Sys8StringBufC source_text(source.GetText());
  const Sys8StringBufC destination_text(destination.GetText());
  std::FILE* in = plat::crt::fopen(source_text.Text(), "rb");
  if (in == nullptr) return kUploadFail;
  std::FILE* out = plat::crt::OpenPrivateFile(destination_text.Text(), "wbx");
  if (out == nullptr) {
    std::fclose(in);
    return kUploadFail;
  }

  // The gzip form (windowBits 15 + 16) at the default level.
  z_stream stream{};
  std::int32_t status =
      deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) ==
              Z_OK
          ? 0
          : kUploadFail;
  unsigned char input[kCopyBlock];
  unsigned char output[4 * kCopyBlock];
  bool finished = status < 0;
  while (!finished) {
    const std::size_t read = std::fread(input, 1, sizeof(input), in);
    if (read < sizeof(input) && std::ferror(in) != 0) {
      status = kUploadFail;
      break;
    }
    const int flush = read == 0 ? Z_FINISH : Z_NO_FLUSH;
    stream.next_in = input;
    stream.avail_in = static_cast<uInt>(read);
    int result = Z_OK;
    do {
      stream.next_out = output;
      stream.avail_out = sizeof(output);
      result = deflate(&stream, flush);
      const std::size_t produced = sizeof(output) - stream.avail_out;
      if (result == Z_STREAM_ERROR ||
          (produced > 0 && std::fwrite(output, 1, produced, out) != produced)) {
        status = kUploadFail;
        break;
      }
    } while (stream.avail_out == 0 || (flush == Z_FINISH && result != Z_STREAM_END));
    finished = status < 0 || result == Z_STREAM_END;
  }
  (void)deflateEnd(&stream);
  std::fclose(in);
  // A failed close is a failed write: the file is not whole.
  if (std::fclose(out) != 0) status = kUploadFail;
  return status;
}
