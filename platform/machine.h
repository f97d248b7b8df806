// The machine root: the one directory that holds this machine's state.
//
// VELDRANE_ROOT names it; unset, it is /var/lib/veldrane when that can be written, else
// $HOME/.local/share/veldrane. Inside it live registry/, drive_c/, run/ and machine.conf, the
// layer's answers that Linux cannot give. Every path the layer uses derives from here, so a test
// points the whole machine into a temporary folder (see platform/testing/temp_root.h).
//
// machine.conf is a text file of "key = value" lines; '#' and ';' start comment lines, keys
// compare without regard to case, the last line naming a key wins. Keys read so far:
//   system_code_page   the ANSI code page (default 1252)
//   oem_code_page      the OEM code page (default 437)
//   os_version         the Windows version to report, major.minor (default 5.1)
//   os_build           its build number (default 2600)
//   os_platform        its platform id: 0 Win32s, 1 Windows 9x, 2 NT (default 2)
//   os_service_pack    the service pack, major[.minor] (default none); the CSD text follows
//                      ("Service Pack 3")
//   os_product_type    workstation, domain_controller or server, or 1-3 (default workstation)
//   os_suite_mask      the suite mask, decimal (default 0)
//   os_version_info_ex 0 when the version answers only the basic OSVERSIONINFO, as Windows NT
//                      4 before service pack 6 did (default 1)
//   locale             the locale of the user and of the system, a hexadecimal LCID (default
//                      0409); one the locale area does not know gives 0409 (platform/locale.h)
//   ui_language        the system's user-interface language, a hexadecimal LANGID (default 0409)
//   user_ui_language   the user's user-interface language (default: ui_language)
//   absent             modules and exports to treat as missing, for the branches that handle
//                      their absence: "kernel32.dll!GetNativeSystemInfo, psapi.dll" (see
//                      platform/module.h)
//   domain             the NT (flat) name of the domain the machine is joined to; without it the
//                      machine is in a workgroup (platform/security.h)
//   dns_domain         the domain's DNS name (default: domain in lower case)
//   domain_controller  the host name of the domain's controller (default dc)
//   workgroup          the workgroup of a machine outside a domain (default WORKGROUP)
//   site               the directory site of a joined machine (default Default-First-Site-Name)
//   administrators_group  the Linux group whose members are administrators besides root (default
//                      none: root alone); see platform/security.h
//   shadow_file        the file of the shadow password database's format that LogonUserW
//                      reads instead of /etc/shadow (tests give a user a password); see
//                      platform/process.h
//   hosts_file         a file in the format of /etc/hosts that host lookups read before the
//                      system's resolver; "hold MILLISECONDS NAME..." lines hold answers back
//                      (platform/net.h)
//   sessions           the Terminal Services sessions, "id:state[:user]" each (e.g. "0:connected,
//                      3:active:alice"); default: session 0 at the console with the foreground
//                      terminal's owner (platform/terminal_services.h)
//   console_session    the session at the console (default: the first listed), or "none"
//   workstation        active, locked or none: whether a user works at the console and the input
//                      desktop is "Default", or Winlogon's desktop is (locked), or there is no
//                      interactive station (platform/window_station.h); default: as the process's
//                      user's graphical session shows it (platform/ui.h)
//   display            the X display a process shows its windows on (default: that of the
//                      process's user's active graphical session; platform/ui.h)
//   logind_folder      the folder of the login manager's state files (sessions/, users/) that the
//                      user's graphical session is read from (default /run/systemd)
//   restart_command    the command a restart runs (/bin/sh -c); without it the request is only
//   shutdown_command   written to run/shutdown.journal; the same for a shutdown (platform/power.h)
//   wmi.<name>         a WMI instance added or changed, one line each under names of the
//                      writer's choice (platform/wmi.h)
//   tls_ca_file        a PEM file whose certificates are the only trusted roots of certificate
//                      chains (default: the system's CA store; platform/crypt32.h)
//   tls_crl_folder     a folder of CRL files (PEM or DER) that revocation checks read first; a
//                      certificate that none of them covers is checked against a list fetched
//                      from its http: CRL distribution points and kept in the machine's cache
//                      drive_c/ProgramData/CrlCache (default: none, so only fetched lists count;
//                      platform/crypt32.h)
//   help_viewer        the program (and its arguments) that opens HTML Help topics; without it
//                      there is no help engine (platform/help.h)
//   drive_<x>_type     removable, fixed, remote or cdrom: the type GetDriveTypeA gives a mapped
//                      drive (platform/fs.h)
//   ntlm_user_file     the NTLM package's logons: lines "DOMAIN:USER:PASSWORD", the line of
//                      the user the thread acts for read with its identity (platform/sspi.h)
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace plat {

// The root directory, without a trailing slash. Created on first use.
std::string MachineRoot();

// root + "/" + relative.
std::string MachinePath(std::string_view relative);

// A value of machine.conf, or nothing when the file or the key is absent.
std::optional<std::string> MachineConfValue(std::string_view key);

// Every key of machine.conf that starts with the prefix (without regard to case), in lower case
// and in the order of the keys, with its value.
std::vector<std::pair<std::string, std::string>> MachineConfEntries(std::string_view prefix);

// A decimal value of machine.conf, or the fallback when absent or not a number.
long MachineConfNumber(std::string_view key, long fallback);

// Points the machine at another root (empty: back to VELDRANE_ROOT and the defaults) and forgets
// what was read from machine.conf. For tests; see plat::testing::TempMachineRoot.
void SetMachineRootOverride(std::string root);

// Forgets what was read from machine.conf, so that the next query reads the file again.
void ReloadMachineConf();

// A number that changes whenever what was read from machine.conf is forgotten (a reload, another
// root): what a caller derived from the file's values stays right while the number stays.
std::uint64_t MachineConfGeneration();

}  // namespace plat
