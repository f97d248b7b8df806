// Whether the desktop build's user may change what is private to the machine (the preference
// CanModifyPrivate): outside the NT family always; on it for LocalSystem and administrators, and
// otherwise when the user can make a program group in the all-users program menu.
#pragma once

bool ProbeProgramMenu();

// The last step alone: makes a group of a name no one uses in the all-users program menu and
// removes it again; whether it could be made. A group the probe did not make is never touched.
bool ProbeAllUsersProgramGroup();
