/*
 * Asks the user whether to install a described package and, after a Yes, downloads the package's
 * license agreement and asks for agreement to it, marking the license step on the progress
 * display. It also downloads, moves or finds a splash image and publishes its path through the
 * "SplashScreenFile" preference. Both downloads use a file retriever that writes into a temporary
 * file, and the progress activity is shown as busy while each one runs. The member interactions
 * and the string manager are shared by all of the methods. Text shown in a question is given CR LF
 * line ends by ToCrLf or ReadTextFileCrLf. The path that RetrieveSplashScreen returns is the one
 * PlaceSplashScreen moves.
 */
#include "agent/install/installer/install_question.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "agent/describe/osd/osd_objects.h"
#include "agent/download/client/base_url.h"
#include "agent/download/client/base_url_interaction.h"
#include "agent/download/client/file_retriever.h"
#include "agent/driver_base/command_line_processor.h"
#include "agent/driver_base/move_strategies.h"
#include "agent/install/installer/pkg_installer.h"
#include "agent/install/records/install_text.h"
#include "common/files/file_service.h"
#include "common/foundation/arg_list.h"
#include "common/foundation/encoding_names.h"
#include "common/interact_api/interaction_manager.h"
#include "common/interact_api/interactions.h"
#include "common/kit/file_helpers.h"
#include "common/netlib/url_record.h"
#include "common/prefs/env_environment.h"
#include "common/prefs/env_param.h"
#include "common/prefs/env_preferences.h"
#include "common/prefs/kit_context.h"
#include "common/runtime/error_report.h"
#include "common/runtime/file_queries.h"
#include "platform/fs.h"

namespace {

// Install and cancel reuse the query's own answer codes, so an answer from the query can be
// returned unchanged; install is also the answer whenever no question is asked.
constexpr std::int32_t kAnswerInstall = QueryAnswerYes;
constexpr std::int32_t kAnswerCancel = QueryAnswerCancel;
// The values passed to SetActivityState; the tests expect idle (0) after every download.
constexpr std::int32_t kActivityBusy = 1;
constexpr std::int32_t kActivityIdle = 0;
// License step states: the tests read 1 after the license is accepted and 0 after it is refused or
// cancelled.
constexpr std::uint8_t kStepSucceeded = 1;
constexpr std::uint8_t kStepFailed = 0;

StringC Sys(const char* text) { return StringC::FromText(text, kEncSystem8); }

// Compares without regard to case, one byte at a time, after checking that the lengths match, so
// "Applications" does not equal "Application". Each byte is cast to unsigned char because
// std::tolower is undefined for negative values.
bool EqualsNoCase(const std::string& a, const char* b) {
  const std::size_t length = std::strlen(b);
  if (a.size() != length) return false;
  for (std::size_t i = 0; i < length; ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// The description's text, null when absent.
const char* DocumentText(const osd_DocumentI* description,
                         bool (osd_DocumentI::*getter)(const char**) const) {
  const char* text = nullptr;
  // A null description and a getter that reports failure both give null, so callers only have to
  // test for null and empty.
  if (description == nullptr || !(description->*getter)(&text)) return nullptr;
  return text;
}

// The location made absolute against the failover's current base for the target name (none:
// the base as it is), with its credentials.
std::string AbsoluteLocation(const char* location, const char* target_name) {
  const UrlTargetC target(target_name, nullptr);
  const std::string base = zud_BaseUrlC().GetCurrentBase(&target);
  URLRecordC record(location, base.empty() ? nullptr : base.c_str());
  std::unique_ptr<char[]> text = record.ToText(true);
  return text != nullptr ? std::string(text.get()) : std::string(location);
}

std::string FormattedLabel(ngi_StringManagerI* strings, std::uint32_t id, const char* text) {
  ngi_OutputStringC label;
  FormatMessageById(strings, &label, 0, id, text);
  return label.GetText();
}

std::unique_ptr<char[]> NewText(const std::string& text) {
  // One extra byte holds the terminating NUL, which memcpy copies together with the text.
  auto copy = std::make_unique<char[]>(text.size() + 1);
  std::memcpy(copy.get(), text.c_str(), text.size() + 1);
  return copy;
}

// The path of the name in the directory: a '\' between them unless the directory ends in one.
std::string JoinPath(const std::string& directory, const char* name) {
  // A '/' also counts as an ending separator, and an empty directory gives the name alone. For
  // example, "C:\apps\app" and "tmp.bmp" give "C:\apps\app\tmp.bmp", while "C:\apps\app\" and
  // "pkg.bmp" add no second backslash.
  if (directory.empty() || directory.back() == '\\' || directory.back() == '/') {
    return directory + name;
  }
  return directory + "\\" + name;
}

void DeleteFile(const std::string& path) {
  const FileNameC name(Sys(path.c_str()));
  GetFileService()->Delete(&name, false, false);
}

void ShowSplashScreen(ngi_ProgressInteractionI* progress, const std::string& path) {
  // The preference is written before RefreshLogo so that the refresh reads the new path. An empty
  // path leaves the preference empty, which is how a failed download is shown.
  SetRawPreference("SplashScreenFile", path.c_str());
  if (progress != nullptr) progress->RefreshLogo();
}

// Shows the download as busy with an empty detail line while it runs.
void ShowDownloadActivity(ngi_ProgressInteractionI* progress, bool busy) {
  if (progress == nullptr) return;
  progress->SetActivityState(busy ? kActivityBusy : kActivityIdle);
  // Going idle only changes the state; the heading and the progress are left as they are.
  if (!busy) return;
  const ngi_OutputStringC empty("");
  progress->SetHeadingText(&empty);
  progress->RefreshProgress(true);
}

}  // namespace

// Returns install without asking when the interaction level is exactly "Auto" or "Quiet" (the
// comparison is case-sensitive, so "quiet" still asks). It does the same when a package type is
// set and is neither Application nor Package, compared without case; an empty type asks. After a
// Yes, the license answer replaces the install answer.
std::int32_t lod_PkgInstallerC::AskInstallQuestion(const osd_DocumentI* description,
                                                   const ngi_OutputStringI* question,
                                                   const ngi_OutputStringI* heading) {
  const std::string level = RawPreferenceValue("UserInteractionLevel");
  if (level == "Auto" || level == "Quiet") return kAnswerInstall;
  const std::string type = RawPreferenceValue("PkgType");
  if (!type.empty() && !EqualsNoCase(type, "Application") && !EqualsNoCase(type, "Package")) {
    return kAnswerInstall;
  }

  const char* abstract = DocumentText(description, &osd_DocumentI::GetAbstract);
  // A missing abstract becomes empty text. For example, "Line one\nLine two" is shown as "Line
  // one\r\nLine two".
  std::unique_ptr<char[]> abstract_text = ToCrLf(abstract != nullptr ? abstract : "");
  const ngi_OutputStringC explanation(abstract_text.get());
  const char* href = DocumentText(description, &osd_DocumentI::GetHref);
  std::string link;
  // The link is resolved only when the description has a non-empty HREF; otherwise the question
  // receives a null link.
  if (href != nullptr && href[0] != '\0') link = AbsoluteLocation(href, nullptr);

  // The query is fetched once, used for both questions, and released at the single return below,
  // so every path hands it back.
  auto* query = interaction_manager_ != nullptr
                    ? static_cast<ngi_QueryInteractionI*>(
                          interaction_manager_->GetInteraction(InteractionIdQuery))
                    : nullptr;
  // Without a query interaction every question takes its default answer.
  std::int32_t answer = kAnswerInstall;
  if (query != nullptr) {
    answer = query->AskScrollableText(kInstallQuestionStyle, kAnswerInstall, question, heading,
                                      &explanation, link.empty() ? nullptr : link.c_str(), nullptr,
                                      nullptr);
  }

  // No and Cancel are returned at once; the license step is then never selected and no license is
  // downloaded.
  if (answer == kAnswerInstall) {
    ngi_ProgressInteractionI* progress = progress_interaction_;
    bool step_shown = false;
    if (progress != nullptr) {
      // SelectStep reports whether the step exists in the list; its state is set and finished only
      // in that case.
      step_shown = progress->SelectStep(kLicenseStepList, kLicenseStepKey);
      progress->RefreshProgress(true);
    }
    std::unique_ptr<char[]> license;
    const std::int32_t result = RetrieveLicenseText(description, &license);
    // According to the tests, a failed or cancelled download ends in Cancel, while "no license"
    // continues with the install answer still Yes.
    if (!IsContinuingResult(result)) {
      answer = kAnswerCancel;
    } else if (license != nullptr && license[0] != '\0') {
      ngi_OutputStringC license_heading;
      FormatMessageById(string_manager_, &license_heading, 0, kLicenseQuestion,
                        kLicenseQuestionText);
      const ngi_OutputStringC license_text(license.get());
      // The license question defaults to No, and without a query interaction No is the answer, so
      // a license is never accepted unasked.
      answer = query != nullptr ? query->AskScrollableText(kLicenseQuestionStyle, QueryAnswerNo,
                                                           nullptr, &license_heading, &license_text,
                                                           nullptr, nullptr, nullptr)
                                : QueryAnswerNo;
    }
    license.reset();
    if (progress != nullptr) {
      if (step_shown) {
        // Only a Yes marks the step succeeded; No and Cancel both mark it failed.
        progress->SetCurrentStepState(kLicenseStepList,
                                      answer == kAnswerInstall ? kStepSucceeded : kStepFailed);
        progress->FinishCurrentStep(kLicenseStepList);
      }
      progress->RefreshProgress(true);
    }
  }
  if (query != nullptr) interaction_manager_->ReleaseInteraction(query);
  return answer;
}

// The caller's buffer is emptied first, so it stays null on every path that does not read a file.
// It returns kNoLicense when there is no license HREF or when the run installs without staging.
// Otherwise it downloads the license into a temporary file prefixed "TMP", reads that file back
// with CR LF line ends, and deletes it.
std::int32_t lod_PkgInstallerC::RetrieveLicenseText(const osd_DocumentI* description,
                                                    std::unique_ptr<char[]>* text) {
  if (text != nullptr) text->reset();
  const char* license = DocumentText(description, &osd_DocumentI::GetLicense);
  if (license == nullptr || license[0] == '\0') return kNoLicense;
  const std::uint32_t flags = GetCurrentContext()->GetRunFlags();
  // For example, the install flag alone gives kNoLicense; install together with stage, or no
  // install flag at all, downloads the license.
  if ((flags & KRContextC::kRunFlagStage) == 0 && (flags & KRContextC::kRunFlagInstall) != 0) {
    return kNoLicense;
  }

  auto retriever = std::make_unique<zud_FileRetrieverC>(interaction_manager_);
  ShowDownloadActivity(progress_interaction_, true);
  std::unique_ptr<char[]> temporary = MakeTempFileName(nullptr, "TMP");
  RetrievalOptionsC options;
  options.SetLabel(FormattedLabel(string_manager_, kLicenseLabel, kLicenseLabelText).c_str());
  const std::string url = AbsoluteLocation(license, nullptr);
  // The filter is given the inform interaction; in the tests, a missing file is reported through
  // it before this method adds its own error.
  zud_BaseUrlInteractionC filter(inform_interaction_, true);
  const int retrieved = retriever->Retrieve(url.c_str(), temporary.get(), &filter, options);
  // The activity is set back to idle before any error is reported.
  ShowDownloadActivity(progress_interaction_, false);
  retriever.reset();

  std::int32_t result = kLicenseRetrieved;
  // Only a failure is reported and shown to the user; a cancelled download ends just as quietly
  // but with the same result.
  if (retrieved == kRetrieveFailed) {
    ReportErrorNoArgs(kLicenseNotRetrieved, kLicenseNotRetrievedText);
    ShowReportedErrors();
    result = kLicenseNotObtained;
  } else if (retrieved == kRetrieveCancelled) {
    result = kLicenseNotObtained;
  } else if (text != nullptr && temporary != nullptr) {
    *text = ReadTextFileCrLf(temporary.get());
  }
  // The temporary file is deleted on every path once the download has been tried.
  if (temporary != nullptr) DeleteFile(temporary.get());
  return result;
}

std::unique_ptr<char[]> ReadCrLfText(std::FILE* file, std::uint64_t size) {
  // Each byte can grow to at most two, so size * 2 + 3 leaves room. Example: a size of 10 gives 23
  // bytes. If the file has grown to 100 line feeds, the loop stops once length + 2 reaches 23,
  // after 11 CR LF pairs (22 bytes), and the NUL goes into byte 23.
  const std::size_t capacity = static_cast<std::size_t>(size) * 2 + 3;
  auto text = std::make_unique<char[]>(capacity);
  std::size_t length = 0;
  for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) {
    const std::size_t needed = c == '\n' ? 2 : 1;
    if (length + needed >= capacity) break;  // one byte stays for the NUL
    // The file is opened in text mode, so a stored CR LF arrives as LF and is written back as CR
    // LF. The tests show "a\r\nb\r\n" coming through unchanged and a lone CR kept.
    if (c == '\n') text[length++] = '\r';
    text[length++] = static_cast<char>(c);
  }
  // The loop keeps length below capacity, so the NUL always fits, even for an empty file.
  text[length] = '\0';
  return text;
}

std::unique_ptr<char[]> lod_PkgInstallerC::ReadTextFileCrLf(const char* path) {
  std::uint64_t size = 0;
  // A missing path, a directory and a null path all give null (see the tests).
  if (path == nullptr || !GetRegularFileSize(path, &size)) return nullptr;
  std::FILE* file = plat::crt::fopen(path, "rt");
  if (file == nullptr) return nullptr;
  std::unique_ptr<char[]> text = ReadCrLfText(file, size);
  std::fclose(file);
  return text;
}

// Every CR is dropped and then every LF is written as CR LF, so a lone CR disappears ("a\rb"
// becomes "ab"), unlike in ReadTextFileCrLf. A null input gives an empty string, never null.
std::unique_ptr<char[]> lod_PkgInstallerC::ToCrLf(const char* text) {
  std::string converted;
  if (text != nullptr) {
    converted.reserve(std::strlen(text) * 2);
    for (const char* c = text; *c != '\0'; ++c) {
      if (*c == '\r') continue;
      if (*c == '\n') converted.push_back('\r');
      converted.push_back(*c);
    }
  }
  return NewText(converted);
}

// Without a splash HREF it returns empty and leaves the preference and the logo alone. Otherwise
// it downloads the image into a temporary file prefixed "BMP". The path it publishes and returns
// is empty when the download failed or was cancelled. The logo is refreshed in both cases.
QVTStringC lod_PkgInstallerC::RetrieveSplashScreen(const osd_DocumentI* description,
                                                   ngi_ProgressInteractionI* progress) {
  const char* splash = DocumentText(description, &osd_DocumentI::GetSplash);
  if (splash == nullptr || splash[0] == '\0') return QVTStringC();

  std::unique_ptr<char[]> temporary = MakeTempFileName(nullptr, "BMP");
  auto retriever = std::make_unique<zud_FileRetrieverC>(interaction_manager_);
  ShowDownloadActivity(progress, true);
  RetrievalOptionsC options;
  options.SetLabel(FormattedLabel(string_manager_, kSplashLabel, kSplashLabelText).c_str());
  // The last path segment names the target for the base lookup: "images/splash.bmp" gives
  // "splash.bmp", and a location without '/' is used whole.
  const char* slash = std::strrchr(splash, '/');
  const std::string url = AbsoluteLocation(splash, slash != nullptr ? slash + 1 : splash);
  // Unlike the license download, no base URL interaction filter is passed here.
  const int retrieved = retriever->Retrieve(url.c_str(), temporary.get(), nullptr, options);
  ShowDownloadActivity(progress, false);
  retriever.reset();

  // With no temporary name, the path is empty and there is nothing to delete.
  std::string path = temporary != nullptr ? temporary.get() : "";
  if (retrieved == kRetrieveFailed || retrieved == kRetrieveCancelled) {
    // What a failed or cancelled download left behind is of no use to anyone.
    if (!path.empty()) DeleteFile(path);
    path.clear();
  }
  ShowSplashScreen(progress, path);
  return QVTStringC::FromText(path.c_str());
}

// Moves the downloaded image to "tmp.bmp" in the request's application directory and republishes
// it from there, which refreshes the logo a second time. An empty path does nothing at all.
void lod_PkgInstallerC::PlaceSplashScreen(const QVTStringC& path, const LaunchRequestC* request,
                                          ngi_ProgressInteractionI* progress) {
  if (path.IsEmpty()) return;
  // Without an application directory there is no place for the image; it stays where it is.
  const char* directory = request != nullptr ? request->GetApplicationDirectory() : nullptr;
  if (directory == nullptr || directory[0] == '\0') return;
  const std::string destination = JoinPath(directory, "tmp.bmp");
  zud_SimpleMoveC move(nullptr, nullptr);
  (void)move.Move(path.CStr(), destination.c_str());
  ShowSplashScreen(progress, destination);
}

// Looks in the application directory for an image that is already there. The name is the
// "StagedPrefix" preference plus ".bmp" when the source is the cache (for example "staged.bmp"),
// and "pkg.bmp" otherwise. It returns true whenever that file exists, but publishes the path only
// when a progress interaction is given.
bool lod_PkgInstallerC::UseCachedSplashScreen(const LaunchRequestC* request,
                                              ngi_ProgressInteractionI* progress) {
  const char* directory = request != nullptr ? request->GetApplicationDirectory() : nullptr;
  if (directory == nullptr || directory[0] == '\0') return false;
  const std::string name =
      source_from_cache_ ? PreferenceValue("StagedPrefix") + ".bmp" : std::string("pkg.bmp");
  const std::string path = JoinPath(directory, name.c_str());
  if (!IsExistingRegularFile(path.c_str())) return false;
  if (progress != nullptr) ShowSplashScreen(progress, path);
  return true;
}
