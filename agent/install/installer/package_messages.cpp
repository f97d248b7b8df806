/*
 * Chooses and shows the progress title for a package action. The two public functions read the run
 * flags and the PkgChanged preference from the current context to pick a message id and its
 * default text. ShowTitle then either formats that id directly or, for type-dependent titles,
 * splits it through MessageIdForPackageType so that the PkgType preference shifts the code. The
 * formatted title goes to the progress interaction. With a null progress interaction or string
 * manager nothing is shown.
 */
#include "agent/install/installer/package_messages.h"

#include <string_view>

#include "agent/describe/lines/web_line.h"
#include "common/foundation/encoding_names.h"
#include "common/interact_api/interactions.h"
#include "common/interact_api/output_string.h"
#include "common/prefs/env_preferences.h"
#include "common/prefs/kit_context.h"

namespace {

struct TypeOffsetT {
  std::string_view type;
  std::uint32_t offset;
};

// The types are matched case-insensitively in table order. The empty entry makes an unset PkgType
// behave like "Application".
constexpr TypeOffsetT kTypeOffsets[] = {
    {"", 0},        {"Application", 0}, {"Package", 0}, {"Policy", 2}, {"PolicyProfile", 2},
    {"Profile", 3}, {"Schedule", 4},
};
// Any type not listed, such as "ClientSettings", gets offset 1.
constexpr std::uint32_t kOtherTypeOffset = 1;

std::uint32_t OffsetOfType(const char* type) {
  for (const TypeOffsetT& entry : kTypeOffsets) {
    if (EqualsAsciiNoCase(type, entry.type)) return entry.offset;
  }
  return kOtherTypeOffset;
}

// True only when the stage flag is set and the install flag is not. In the tests, flags 0x1 only
// stage, while 0x3 and 0xFFFFFFCF do not.
bool StagesOnly() {
  const std::uint32_t flags = GetCurrentContext()->GetRunFlags();
  return (flags & KRContextC::kRunFlagStage) != 0 && (flags & KRContextC::kRunFlagInstall) == 0;
}

QVTStringC PackageType() {
  EnvPreferencesC preferences(GetCurrentContext()->GetEnvironment());
  return QVTStringC::FromStringC(
      preferences.GetValueByName(StringC::FromText("PkgType", kEncSystem8)));
}

void ShowTitle(ngi_ProgressInteractionI* progress, ngi_StringManagerI* strings, std::uint32_t id,
               const char* default_text, bool by_type, const QVTStringC& text) {
  ngi_OutputStringC title;
  if (by_type) {
    std::uint32_t facility = 0;
    std::uint32_t code = 0;
    QVTStringC type_text;
    // facility and code come from the id, and type_text gets a copy of the default text.
    MessageIdForPackageType(PackageType(), id, default_text, &facility, &code, &type_text);
    // Formatting by facility and code, rather than by id, is what makes the type shift take
    // effect.
    FormatMessageByFacility(strings, &title, 0, facility, code, type_text.CStr(), text.CStr());
  } else {
    FormatMessageById(strings, &title, 0, id, default_text, text.CStr());
  }
  progress->SetPackageTitle(&title);
}

}  // namespace

// For example, kTitleInstalling 0xE0750145 with "Policy" gives facility 0xE075 & 0xFFF = 0x075 and
// code 0x0145 + 2 = 0x0147. The sum is not masked, so a low half of 0xFFFE plus 4 gives 0x10002.
void MessageIdForPackageType(const QVTStringC& type, std::uint32_t id, const char* default_text,
                             std::uint32_t* facility, std::uint32_t* code, QVTStringC* text) {
  *facility = (id >> 16) & 0xFFF;
  *text = QVTStringC::FromText(default_text);
  *code = (id & 0xFFFF) + OffsetOfType(type.CStr());
}

void ShowPackageActionTitle(ngi_ProgressInteractionI* progress, ngi_StringManagerI* strings,
                            const QVTStringC& text) {
  if (progress == nullptr || strings == nullptr) return;
  EnvPreferencesC preferences(GetCurrentContext()->GetEnvironment());
  // PkgChanged defaults to false, so when it is unset the "checking" title is shown.
  if (!preferences.GetBoolByName(StringC::FromText("PkgChanged", kEncSystem8), false)) {
    ShowTitle(progress, strings, kTitleChecking, kTitleCheckingText, true, text);
  } else if (StagesOnly()) {
    ShowTitle(progress, strings, kTitleStaging, kTitleStagingText, false, text);
  } else {
    ShowTitle(progress, strings, kTitleInstalling, kTitleInstallingText, true, text);
  }
}

void ShowInstallOrStageTitle(ngi_ProgressInteractionI* progress, ngi_StringManagerI* strings,
                             const QVTStringC& text) {
  if (progress == nullptr || strings == nullptr) return;
  if (StagesOnly()) {
    ShowTitle(progress, strings, kTitleStage, kTitleStageText, false, text);
  } else {
    ShowTitle(progress, strings, kTitleInstall, kTitleInstallText, true, text);
  }
}
