/*
 * Handles "vmachine msi record [--user SID] PACKAGE". The arguments are checked, the package
 * argument becomes a Windows path, and the package's product facts are read. The facts are
 * recorded, for the given user when --user is present, and the code, name and version are printed.
 * Argument errors give 2; errors of the package or of the recording give 1.
 */
#include "programs/vmachine/msi_command.h"

#include <optional>

#include "platform/fs.h"
#include "platform/msi.h"
#include "platform/security.h"
#include "platform/text.h"
#include "programs/vmachine/reg_command.h"

namespace vmachine {
namespace {

constexpr char kUsageText[] = "usage: vmachine msi record [--user SID] PACKAGE\n";

// A buffer of size + 1 code units is enough, because UTF-8 never needs fewer bytes than UTF-16
// needs units. With length -1 the count written includes the NUL, which the resize drops; a failed
// conversion gives an empty text.
std::u16string WideOf(const std::string& utf8) {
  std::u16string wide(utf8.size() + 1, u'\0');
  const int written = plat::MultiByteToWideChar(plat::CP_UTF8, 0, utf8.c_str(), -1, wide.data(),
                                                static_cast<int>(wide.size()));
  wide.resize(written > 0 ? static_cast<std::size_t>(written) - 1 : 0);
  return wide;
}

// A Windows path ("C:\...", "\\server\share\...", "\\?\...") as it is; anything else is a Linux
// path and is mapped back.
std::optional<std::u16string> PackagePath(const std::string& argument) {
  const std::u16string wide = WideOf(argument);
  // "C:..." and "\\..." count as Windows paths. "/tmp/a.msi" is mapped, and a path that cannot be
  // mapped is reported with ERROR_INSTALL_PACKAGE_OPEN_FAILED.
  const bool windows = (wide.size() >= 2 && wide[1] == u':') ||
                       (wide.size() >= 2 && wide[0] == u'\\' && wide[1] == u'\\');
  if (windows) return wide;
  std::u16string mapped;
  if (!plat::LinuxPathToWindows(argument, &mapped)) return std::nullopt;
  return mapped;
}

int Record(const std::string& package, std::optional<plat::UserId> user, std::ostream& out,
           std::ostream& err) {
  const std::optional<std::u16string> path = PackagePath(package);
  if (!path) {
    err << "vmachine msi: " << Escaped(WideOf(package)) << ": error "
        << plat::ERROR_INSTALL_PACKAGE_OPEN_FAILED << "\n";
    return 1;
  }
  plat::MsiProductFacts facts;
  if (const plat::UINT error = plat::ReadPackageProduct(path->c_str(), &facts)) {
    err << "vmachine msi: " << Escaped(*path) << ": error " << error << "\n";
    return 1;
  }
  if (const plat::LONG error = plat::RecordProduct(facts, user)) {
    err << "vmachine msi: recording " << facts.code << ": error " << error << "\n";
    return 1;
  }
  // The package's texts hold no control character or line separator (ReadPackageProduct).
  out << "ProductCode: " << facts.code << "\nProductName: " << facts.name
      << "\nProductVersion: " << facts.version << "\n";
  return 0;
}

}  // namespace

int RunMsiCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.empty() || args[0] != "record") {
    err << kUsageText;
    return 2;
  }
  std::optional<plat::UserId> user;
  std::size_t at = 1;
  // --user is accepted only right after record.
  if (at < args.size() && args[at] == "--user") {
    if (at + 1 >= args.size()) {
      err << kUsageText;
      return 2;
    }
    user = plat::UidOfSidText(args[at + 1]);
    if (!user) {
      err << "vmachine msi: " << Escaped(WideOf(args[at + 1])) << " is no user's SID\n";
      return 2;
    }
    at += 2;
  }
  // Exactly one argument must remain: {record, --user, SID, a.msi} leaves at at 3 of 4 and passes,
  // while a second package name, or none, gives the usage text.
  if (at + 1 != args.size()) {
    err << kUsageText;
    return 2;
  }
  return Record(args[at], user, out, err);
}

}  // namespace vmachine
