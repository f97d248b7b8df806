// Callout packages: packages whose description carries CALLOUT elements inside an IMPLEMENTATION
// and which register callout actions with the object model's callout manager. Before the agent
// works on a package its callout package is activated; afterwards the actions registered under
// the package's name are run. The installer also fetches the descriptions of callout packages and
// of dependencies ahead of time, so that a peer cache holds them.
#pragma once

#include <cstdint>
#include <functional>

#include "common/runtime/com_string.h"

class ArchiveLauncherI;
class QVTKRContextI;
class osd_BaseI;
class osd_CalloutC;

inline constexpr std::uint32_t kCalloutManagerActivationFailed = 0xE0080001;
inline constexpr char kCalloutManagerActivationFailedText[] =
    "\1\1e\1Callout manager activation failed";
inline constexpr std::uint32_t kCalloutPackageRequiredTitle = 0xE0750196;
inline constexpr char kCalloutPackageRequiredTitleText[] = "\1\1e\1Callout package required";
inline constexpr std::uint32_t kCalloutPackageRequired = 0xE0750197;
inline constexpr char kCalloutPackageRequiredText[] =
    "\1\1e\1A callout package needed for this application is not properly installed. Parcel "
    "Steward cannot continue.";

// The names under which the object model serves the description launcher and its context.
inline constexpr char16_t kDescriptionLauncherName[] = u"QVT.kR.Launcher.osd";
inline constexpr char16_t kObjectContextName[] = u"QVT.kR.Launcher.Context";

// True when an IMPLEMENTATION of the description file has a CALLOUT child; false when the file
// does not load.
bool DescriptionHasCallout(const QVTStringC& path);
// Calls the visitor with every CALLOUT child of every IMPLEMENTATION child of the document, in
// document order, until it answers false; false when it did.
bool ForEachImplementationCallout(const osd_BaseI* document,
                                  const std::function<bool(const osd_CalloutC&)>& visit);

// Has the callout manager process the callout package (a description file when from_file, else
// an installed package's name); true when it answered 0. Without a manager the activation failure
// is logged through the context's log manager. A false answer is shown to the user
// (ReportCalloutPackageRequired).
bool ActivateCalloutPackage(const QVTStringC& reference, QVTKRContextI* context, bool from_file);
// The installed package's callout package: from its "pkg.osd" when that has a callout, else by
// name.
bool ActivateInstalledCalloutPackage(const QVTStringC& name, QVTKRContextI* context);
// The callout package of a description file; true without activation when the file is no
// description or has no callout.
bool ActivateCalloutPackageFile(const QVTStringC& path, QVTKRContextI* context);
// Runs the callout actions registered under the name; false without a callout manager.
bool InvokeCalloutActions(const QVTStringC& name, QVTKRContextI* context);
// Shows "Callout package required" with its message (the name is not part of it).
void ReportCalloutPackageRequired(const QVTStringC& name);

// The description launcher through the registry's name space, with one reference; null when it
// cannot be made.
ArchiveLauncherI* CreateDescriptionLauncher();
// A fresh object-model context through the registry's name space, with one reference; null when
// none can be made.
QVTKRContextI* CreateObjectModelContext();
