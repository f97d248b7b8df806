// The launcher of implementation archives ("QVT.kR.Launcher.krc"): it brings the archive into
// its stage file and installs its files into the application's folder in the application cache
// of the install profile, with the contents.krc through which the agent knows the application
// afterwards.
//
// The application's folder is the folder of the stage file when that lies directly in the cache
// (the installer stages the archive in the application's folder), else the cache's folder named
// by the archive's "Application" header. Either must be the application of the package that the
// installer runs (the name its install gives the summary; IsOwnApplication), and the header must
// name no other, whoever runs the install: else nothing is written ("names another application"). A
// link in the folder's place is refused as well. The install is all or nothing: every file is
// unpacked into a private folder and checked against its digest before any reaches its place, and a
// failure later on removes what the install put in place. Nothing is written anywhere but below
// the machine root (install_destination.h).
#pragma once

#include <string>

#include "agent/describe/archive/krc_archive.h"
#include "agent/describe/lines/web_app.h"
#include "agent/launchers/launcher_base.h"

// {6A4E1C52-3B7F-4D29-8E10-5C2B9F7A0D42}
inline constexpr plat::CLSID CLSID_KrlKrcLauncher = {
    0x6A4E1C52, 0x3B7F, 0x4D29, {0x8E, 0x10, 0x5C, 0x2B, 0x9F, 0x7A, 0x0D, 0x42}};

// The name of the application's description file in its folder.
inline constexpr char kContentsFileName[] = "contents.krc";

// The preference that names the application cache of the install profile: CalloutAppCache,
// PrivateAppCache, LauncherAppCache, else PublicAppCache (letter case of the profile ignored).
const char* AppCachePreferenceName(const std::string& profile);

class KrlKrcLauncherC final : public KrlLauncherBaseC {
 public:
  KrlKrcLauncherC();

 private:
  ~KrlKrcLauncherC() override = default;

  // Install: installs the archive's files (see above). S_OK with the summary marked succeeded, else
  // E_FAIL with the summary marked failed and the reason logged.
  plat::HRESULT InstallFile() override;
  // Launch: starts the program named by the "Execute" line of the application's contents.krc (the
  // stage file) from the application's folder, without waiting for it. S_OK when it started or
  // there is no such line. A program that is not a plain name inside the folder (a ".." or an
  // absolute path, or a link leading out) is refused, as is one that does not start: E_FAIL with
  // the reason logged.
  plat::HRESULT LaunchFile() override;
  // Uninstall: removes the installed application whose contents.krc is the stage file: the files
  // that it lists, the folders they lived in once they are empty, contents.krc, and the
  // application's folder once it is empty. What the package did not install stays, with its
  // folders. Only a folder directly in an application cache below the machine root is worked on,
  // and only plain names inside it whose folders lie inside it; a link in a listed file's place
  // goes itself, what it leads to stays. S_OK with the summary marked succeeded; else E_FAIL with
  // the summary marked failed and each reason logged, having removed what could be removed and kept
  // contents.krc, so that a later uninstall can finish the work.
  plat::HRESULT UninstallFile() override;

  // The stage file is there; the archive is read when it is installed.
  plat::HRESULT Prepare() override { return plat::S_OK; }
  // The application's folder (see above) of the package's archive, whose header section was
  // read and checked, in *folder; false, with the reason logged, when there is none, it is not
  // the package's own or it may not be written.
  bool ChooseApplicationFolder(const std::string& stage, const KrcPackageT& package,
                               const WebAppC& header, std::string* folder);
  // Whether the folder is one that Install may have chosen: directly in one of the application
  // caches, below the machine root, itself no link. Logs the refusal.
  bool IsApplicationFolder(const std::string& folder, const std::string& contents);
};
