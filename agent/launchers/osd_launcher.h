// The launcher of package descriptions ("QVT.kR.Launcher.osd"): it brings the description into
// its stage file, loads it, and has the run's installer install the package it describes.
#pragma once

#include "agent/launchers/launcher_base.h"

class osd_DocumentFactoryC;
class osd_DocumentI;

// {6A4E1C52-3B7F-4D29-8E10-5C2B9F7A0D41}
inline constexpr plat::CLSID CLSID_KrlOsdLauncher = {
    0x6A4E1C52, 0x3B7F, 0x4D29, {0x8E, 0x10, 0x5C, 0x2B, 0x9F, 0x7A, 0x0D, 0x41}};

class KrlOsdLauncherC final : public KrlLauncherBaseC {
 public:
  KrlOsdLauncherC();

  // The description loaded by Initialize, or null.
  osd_DocumentI* GetDocument() const { return document_; }

 private:
  ~KrlOsdLauncherC() override;

  // Loads the stage file as a description; E_FAIL (summary failed) when it is none.
  plat::HRESULT Prepare() override;
  // Install: hands the description to the current installer (lod_PkgInstallerI::Install) with
  // the summary and a fresh launch request. S_OK when the installer's result is a completed one,
  // else E_FAIL; the summary's flags tell the rest. Without an installer, or before a description
  // was loaded, the summary is marked failed. An archive run on behalf of another launcher (a
  // parent given to Initialize: the installer fetching the descriptions that a package refers
  // to) only fetches the description: S_OK once it is loaded, and nothing is installed; unless
  // the archive carries "adjustURL", which the callout manager sets on the archive of a callout
  // package that it installs into the callout cache.
  plat::HRESULT InstallFile() override;
  void ReleaseDocument();

  osd_DocumentFactoryC* factory_ = nullptr;
  osd_DocumentI* document_ = nullptr;
};
