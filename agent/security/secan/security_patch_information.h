// SecurityPatchInformationC: the built-in security-analysis object, and GetSecurityAnalysis,
// which gives the process its analysis object: the external library's when a newer one is
// installed, else the built-in one.
//
// The built-in object keeps the patch records in three tables: the patch table owns every record
// (key BulletinId;PatchName, exact case), the Q-number table (BulletinId;QNumber) and the
// location table (BulletinId;PatchName;LocationPath) only point to them and ignore case.
//
// A load runs the scanner plug-ins (security_plugins.cpp) and reads the patches of installed
// security-patch packages back (installed_patch_packages.cpp). The result document is built and
// written in security_result_document.cpp, and uploaded in security_upload.cpp.
#pragma once

#include <cstdint>
#include <map>

#include "agent/security/secan/patch_tables.h"
#include "agent/security/secan/security_analysis.h"
#include "common/foundation/string_hash.h"
#include "common/runtime/calendar_date.h"
#include "common/runtime/iso_date_time.h"

// Logged (category 'S', level 0) when the external analysis library has been loaded.
inline constexpr std::uint32_t kLoadingAnalysisLibrary = 0xE16C000C;
inline constexpr char kLoadingAnalysisLibraryText[] =
    "\1\1i\1Loading \"%1$S\" for analyzing security patches";
inline constexpr std::int32_t kLogCategorySecurity = 'S';

// The scanner plug-ins: their directory below TOLVInstallDir, their export, and the log lines
// of a run (category 'G', level 0).
inline constexpr char kSecurityPluginDirectory[] = "SecurityAnalysis\\Plugins";
inline constexpr char kSecurityPluginExport[] = "VldSecurityPlugin";
using VldSecurityPluginF = std::int32_t (*)(KrlContextC* context, VldSecurityAnalysisI* analysis);
inline constexpr std::uint32_t kLoadingPlugin = 0xE16C000D;
inline constexpr char kLoadingPluginText[] = "\1\1i\1Loading plugin '%1$s'";
inline constexpr std::uint32_t kPluginFailed = 0xE16C000E;
inline constexpr char kPluginFailedText[] = "\1\1i\1Plugin '%1$s' returned failure code %2$#lx";
inline constexpr std::uint32_t kSkippedPlugin = 0xE16C000F;
inline constexpr char kSkippedPluginText[] = "\1\1i\1Skipped '%1$S' plugin";

// Reading installed security-patch packages back (category 'S', level 0), and the analysis text
// of a patch that only such a package is known to have applied.
inline constexpr std::uint32_t kReadingInstalledPatches = 0xE16C00C8;
inline constexpr char kReadingInstalledPatchesText[] =
    "\1\1i\1Loading patch information from security patch packages previously installed by "
    "Pellandry";
inline constexpr std::uint32_t kInstalledPatchRead = 0xE16C0064;
inline constexpr char kInstalledPatchReadText[] =
    "\1\1i\1  Security patch %S/%S previously installed from \"%S\"; Patch status: %S";
inline constexpr std::uint32_t kAppliedByAgent = 0xE16C00C9;
inline constexpr char kAppliedByAgentText[] = "\1\1i\1Applied by Pellandry";

// The external analysis library's file name, beside the agent or below the installation
// directory.
inline constexpr char kAnalysisLibraryName[] = "patchaudit.dll";
inline constexpr char kAnalysisLibraryInstallPath[] = "SecurityAnalysis\\patchaudit.dll";

class LaunchRequestC;
class XmlDocumentI;

class SecurityPatchInformationC : public VldSecurityAnalysisI {
 public:
  // Nothing loaded, no records, an invalid data-source date.
  SecurityPatchInformationC();
  // Clear with every kind first.
  ~SecurityPatchInformationC() override;
  SecurityPatchInformationC(const SecurityPatchInformationC&) = delete;
  SecurityPatchInformationC& operator=(const SecurityPatchInformationC&) = delete;

  SecurityPatchC* GetPatch(const StringC& bulletin_id, const StringC& patch_names,
                           const StringC& location_path) override;
  SecurityPatchC* FindPatch(const StringC& bulletin_id, const StringC& patch_name) override;
  SecurityPatchC* FindPatchByQNumber(const StringC& bulletin_id, const StringC& q_number) override;
  // The list stays valid until the next call with the same argument or the next Clear of the
  // patch kinds.
  SecurityPatchArrayC* GetPatches(bool analysed_only) override;
  SecurityPatchC* CreatePatch() override;
  // A record stored under the same BulletinId;PatchName that is another object is deleted with
  // all its keys; the same object stays and has its keys entered again. The keys a record was
  // entered under are remembered: the record's fields are the plug-ins' to change, so its old
  // entries are found again by those keys, not by what the fields say now.
  std::int32_t AddPatch(SecurityPatchC* patch) override;
  DateC* GetDataSourceDate() override;
  std::int32_t SetDataSourceDate(const DateC& date) override;
  StringC GetDataSourceVersion() override;
  std::int32_t SetDataSourceVersion(StringC version) override;
  std::int32_t Reset() override;
  std::int32_t ReloadPatchInformation(bool windows_patches, bool office_patches) override;
  VulnerabilityArrayC* GetVulnerabilities() override;
  VulnerabilityC* CreateVulnerability() override;
  std::int32_t AddVulnerability(VulnerabilityC* vulnerability) override;
  SecurityMalwareVariantArrayC* GetMalwareVariants() override;
  SecurityMalwareVariantC* CreateMalwareVariant() override;
  std::int32_t AddMalwareVariant(SecurityMalwareVariantC* variant) override;
  std::int32_t GetScannerStatus(const StringC& scanner) override;
  std::int32_t SetScannerStatus(const StringC& scanner, std::int32_t status) override;
  // The patch kinds delete every record; the vulnerability and malware kinds delete the records
  // of their lists (which the object took over when they were added).
  std::int32_t Clear(std::uint32_t kinds) override;
  // The loaded-kinds word is updated whether or not the load succeeded.
  std::int32_t LoadPatchInformation(std::uint32_t kinds, bool replace) override;
  std::uint32_t GetLoadedKinds() override { return loaded_kinds_; }
  // Builds the result document from the current records and writes it to the path: 0, E_FAIL
  // without a file service, or the writer's status (a run-time error number folded into
  // 0x8007xxxx). A section whose scanner status is missing or negative is left out.
  std::int32_t WriteResultDocument(const FileNameC& path) override;
  // Writes the document to a private temporary file, keeps a copy in
  // MachineSecurityAnalysisDirectory, compresses it when CompressMSA reads true, moves it into
  // the upload directory under the name the rule "SecurityAnalysis" gives, records SourceFile,
  // SourceRemove and UploadRule, and hands a new context to the uploader library, whose status is
  // the result.
  std::int32_t UploadResults() override;
  // Deletes the earlier result files (".msa", ".msa.gz") from the security-analysis upload
  // directory; only a directory at or below the machine's upload directory is emptied, and only
  // of regular files, never of links or sub-directories. E_FAIL without a file service or lister.
  std::int32_t ClearUploadDirectory();
  // Writes the gzip form of the source to a new private file at the destination (its folder
  // made first); a file already there is not replaced. 0, or E_FAIL when a file cannot be
  // opened, a read or write fails, or the destination cannot be closed whole.
  std::int32_t CompressResultFile(const FileNameC& source, const FileNameC& destination);

  // The parts of the result document, each appended to the root; 0.
  std::int32_t AddHeader(XmlDocumentI* document);
  std::int32_t AddBulletins(XmlDocumentI* document);
  std::int32_t AddVulnerabilities(XmlDocumentI* document);
  std::int32_t AddMalwareThreats(XmlDocumentI* document);

  // Runs the plug-ins of SecurityPlugins ("*": the ".dll" files of the plug-in directory and
  // its sub-directories, where the star stands) in order, with one new context, until one gives
  // a negative status, which is the result. A known plug-in ("mbsa", "office", "malware",
  // "ldevmgr") runs only when the kinds hold one of its own; others run on every load.
  std::int32_t RunPlugins(std::uint32_t kinds);
  // Walks the packages of the public and private caches of the current application store
  // (PkgCacheDirectory) with ReadPatchPackage; 0, or E_FAIL without a store.
  std::int32_t ReadInstalledPatchPackages();
  // For a package whose description has SecurityPatch "true" (ignoring case), a BulletinID and
  // a PatchName: the record of its first patch name the table holds becomes Applied when it was
  // Unknown; without one a NotApplicable record is added. The record learns the package's name,
  // version and object id. Always 0.
  std::int32_t ReadPatchPackage(LaunchRequestC* package);

  const IsoDateTimeC& ScanStart() const { return scan_start_; }
  const IsoDateTimeC& ScanEnd() const { return scan_end_; }

 private:
  // The keys under which a record was entered in the three tables.
  struct EnteredKeysT {
    StringC bulletin_id;
    StringC patch_name;
    StringC location_path;
    StringC q_number;
  };
  // Takes the record's entries out of the tables (those that still lead to it), deleting the
  // record when asked, and forgets its keys.
  void RemoveEntries(SecurityPatchC* patch, bool delete_record);

  std::map<const SecurityPatchC*, EnteredKeysT> entered_keys_;
  SecurityPatchArrayC all_patches_;
  SecurityPatchArrayC analysed_patches_;
  SecurityPatchHashTableC patches_{false};
  SecurityPatchRefHashTableC by_q_number_{true};
  SecurityPatchRefHashTableC by_location_{true};
  std::uint32_t loaded_kinds_ = 0;
  DateC data_source_date_;
  StringC data_source_version_;
  VulnerabilityArrayC vulnerabilities_;
  SecurityMalwareVariantArrayC malware_variants_;
  IsoDateTimeC scan_start_;
  IsoDateTimeC scan_end_;
  StringMapCIM<std::int32_t> scanner_statuses_;
};


// The process's built-in object, made on first use and destroyed at exit.
SecurityPatchInformationC* GetBuiltInSecurityAnalysis();

// The analysis object: "patchaudit.dll" beside the agent (else below TOLVInstallDir) is loaded
// when its file version is newer than the agent's (or the agent has none), and its export is
// called with a new object-model context; otherwise, and when the export is missing or gives
// null, the built-in object. A loaded library stays loaded.
VldSecurityAnalysisI* GetSecurityAnalysis();
