#include "agent/upgrade/msidb/testing/suite_packages.h"

#include <libmsi.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "platform/testing/run_program.h"

namespace msidb_testing {
namespace {

// These paths lie below INSTALLDIR. Sources are stored flat under their last component, so entries
// must differ in that component or one file's content overwrites another's.
const char* const kSuiteFiles[] = {"agentsvc.exe", "readme.txt", "system/upgrader.exe"};

// Returns the last "/" component: "system/upgrader.exe" gives "upgrader.exe", and a name without
// "/" comes back unchanged.
std::string SourceName(const std::string& relative) {
  const std::size_t slash = relative.rfind('/');
  return slash == std::string::npos ? relative : relative.substr(slash + 1);
}

// Runs "wixl" followed by the arguments. It fails when the program cannot start or exits non-zero,
// and the reason goes to *error only when error is non-null.
bool RunWixl(const std::vector<std::string>& arguments, std::string* error) {
  std::vector<std::string> command = {"wixl"};
  command.insert(command.end(), arguments.begin(), arguments.end());
  const std::optional<plat::testing::ProgramResult> built = plat::testing::RunProgram(command);
  if (!built || built->exit_code != 0) {
    if (error != nullptr) *error = built ? "wixl: " + built->err : "wixl cannot be run";
    return false;
  }
  return true;
}

// Writes summary properties of the database at the path with libmsi, in a child process (libmsi
// keeps a few bytes of its writes for good); true when they were written and committed.
bool WriteSummaryInChild(const std::string& path,
                         const std::function<bool(LibmsiSummaryInfo*, GError**)>& set) {
  // The child does all libmsi work and reports only through its exit status. A failed fork (-1)
  // reaches neither branch and yields false.
  const pid_t child = ::fork();
  if (child == 0) {
    GError* failure = nullptr;
    LibmsiDatabase* database =
        libmsi_database_new(path.c_str(), LIBMSI_DB_FLAGS_TRANSACT, path.c_str(), &failure);
    bool written = false;
    if (database != nullptr) {
      LibmsiSummaryInfo* summary = libmsi_summary_info_new(database, 2, &failure);
      if (summary != nullptr) {
        // Persist and commit run only after the setter succeeds, because && short-circuits. Any
        // GError text stays in the child and is lost.
        written = set(summary, &failure) && libmsi_summary_info_persist(summary, &failure) &&
                  libmsi_database_commit(database, &failure);
        g_object_unref(summary);
      }
      g_object_unref(database);
    }
    ::_exit(written ? 0 : 1);
  }
  // Only a normal exit with status 0 counts as success, so a crash or signal in the child gives
  // false.
  int status = 1;
  return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

}  // namespace

// Returns a copy of kSuiteFiles in its fixed order.
std::vector<std::string> SuiteFiles() { return {std::begin(kSuiteFiles), std::end(kSuiteFiles)}; }

// For example, ("readme.txt", "v1") gives "suite file readme.txt of v1\n", so both the file and
// the tag change the bytes.
std::string SuiteFileContent(const std::string& relative, const std::string& tag) {
  return "suite file " + relative + " of " + tag + "\n";
}

std::optional<std::string> BuildSuitePackage(const std::string& folder, const std::string& file,
                                             const SuitePackageS& package, std::string* error) {
  // The result of mkdir is ignored, so an existing folder is reused and its files are overwritten.
  const std::string sources = folder + "/" + file + ".src";
  ::mkdir(sources.c_str(), 0755);
  for (const std::string& relative : SuiteFiles()) {
    std::ofstream(sources + "/" + SourceName(relative))
        << SuiteFileContent(relative, package.content_tag);
  }
  const std::string wxs = sources + "/suite.wxs";
  {
    // The block closes both streams, so the copy is flushed before wixl reads it.
    std::ifstream in(VELDRANE_SUITE_WXS);
    std::ofstream out(wxs);
    out << in.rdbuf();
  }
  const std::string output = folder + "/" + file;
  // The package fields become wixl preprocessor variables. For example, embed_cabinet false gives
  // "EmbedCab=no", with the cabinet still named suite.cab.
  if (!RunWixl({"-D", "ProductCode=" + package.code, "-D", "Version=" + package.version, "-D",
                "Cabinet=suite.cab", "-D",
                std::string("EmbedCab=") + (package.embed_cabinet ? "yes" : "no"), "-o", output,
                wxs},
               error)) {
    return std::nullopt;
  }
  return output;
}

// Unlike BuildSuitePackage, this writes its own .wxs rather than copying suite.wxs. All files go
// into one component in a "data" directory, and the cabinet is always embedded.
std::optional<std::string> BuildManyFilePackage(const std::string& folder, const std::string& file,
                                                const std::string& code, int count, int size,
                                                std::string* error) {
  const std::string sources = folder + "/" + file + ".src";
  ::mkdir(sources.c_str(), 0755);
  std::ostringstream wxs;
  wxs << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
         "<Wix xmlns=\"http://schemas.microsoft.com/wix/2006/wi\">\n"
         "  <Product Id=\""
      << code
      << "\" Name=\"Veldrane Many Files\" Version=\"1.0.0\" Manufacturer=\"Veldrane Tests\""
         " Language=\"1033\" UpgradeCode=\"{0A1B2C3D-4E5F-4607-8899-AABBCCDDEEFF}\">\n"
         "    <Package InstallerVersion=\"200\" Compressed=\"yes\" />\n"
         "    <Media Id=\"1\" Cabinet=\"many.cab\" EmbedCab=\"yes\" />\n"
         "    <Directory Id=\"TARGETDIR\" Name=\"SourceDir\">\n"
         "      <Directory Id=\"ProgramFilesFolder\">\n"
         "        <Directory Id=\"INSTALLDIR\" Name=\"Many\">\n"
         "          <Directory Id=\"DataDir\" Name=\"data\">\n"
         "            <Component Id=\"Data\" Guid=\"{5E4D3C2B-1A09-4F8E-8D7C-6B5A49382716}\">\n";
  const std::string block(static_cast<std::size_t>(size), 'x');
  for (int i = 0; i < count; ++i) {
    char name[32];
    // Names are zero-padded to four digits: 0 gives "f0000.bin". Indexes above 9999 produce longer
    // names.
    std::snprintf(name, sizeof name, "f%04d.bin", i);
    // Each file starts with its 9-character name followed by size-9 'x' bytes, so it is exactly
    // size bytes when size is at least 9. For example, size 100 gives 9 + 91. A smaller size gives
    // just the 9-byte name.
    std::ofstream(sources + "/" + name) << name << block.substr(0, block.size() > 9 ? block.size() - 9 : 0);
    // Source is the bare file name, the same name the file was written under in the sources
    // folder.
    wxs << "              <File Id=\"F" << i << "\" Name=\"" << name << "\" Source=\"" << name
        << "\" />\n";
  }
  wxs << "            </Component>\n"
         "          </Directory>\n"
         "        </Directory>\n"
         "      </Directory>\n"
         "    </Directory>\n"
         "    <Feature Id=\"Main\" Level=\"1\"><ComponentRef Id=\"Data\" /></Feature>\n"
         "  </Product>\n"
         "</Wix>\n";
  const std::string wxs_path = sources + "/many.wxs";
  std::ofstream(wxs_path) << wxs.str();
  const std::string output = folder + "/" + file;
  // The embedded cabinet and product code come from the generated .wxs itself, so no -D variables
  // are passed.
  if (!RunWixl({"-o", output, wxs_path}, error)) return std::nullopt;
  return output;
}

std::optional<std::string> BuildSummaryOnlyFile(const std::string& folder, const std::string& file,
                                                const std::string& template_text,
                                                const std::string& revision, std::string* error,
                                                int character_count) {
  const std::string output = folder + "/" + file;
  // msibuild creates the output file and fills the summary fields given after "-s", including the
  // template and revision passed in.
  const std::optional<plat::testing::ProgramResult> built = plat::testing::RunProgram(
      {"msibuild", output, "-s", "transform", "Veldrane Tests", template_text, revision});
  if (!built || built->exit_code != 0) {
    if (error != nullptr) *error = built ? "msibuild: " + built->err : "msibuild cannot be run";
    return std::nullopt;
  }
  // msibuild sets no character count.
  if (character_count != 0 &&
      !WriteSummaryInChild(output, [character_count](LibmsiSummaryInfo* summary, GError** failure) {
        // A non-zero character_count is written to the property libmsi names
        // LIBMSI_PROPERTY_RESTRICT. A zero skips the libmsi step entirely.
        return libmsi_summary_info_set_int(summary, LIBMSI_PROPERTY_RESTRICT, character_count,
                                           failure) != FALSE;
      })) {
    if (error != nullptr) *error = "libmsi cannot write the character count";
    return std::nullopt;
  }
  return output;
}

std::optional<std::string> BuildSuitePatch(const std::string& folder, const std::string& file,
                                           const SuitePackageS& package,
                                           const std::string& template_text,
                                           const std::string& revision, std::string* error) {
  // A failed package build returns here, with *error already set by RunWixl.
  const std::optional<std::string> output = BuildSuitePackage(folder, file, package, error);
  if (!output) return std::nullopt;
  // The lambda captures by reference. This is sound because WriteSummaryInChild waits for the
  // child before returning. Both strings must be set for the commit to happen.
  const bool written = WriteSummaryInChild(*output, [&](LibmsiSummaryInfo* summary, GError** failure) {
    return libmsi_summary_info_set_string(summary, LIBMSI_PROPERTY_TEMPLATE, template_text.c_str(),
                                          failure) &&
           libmsi_summary_info_set_string(summary, LIBMSI_PROPERTY_UUID, revision.c_str(), failure);
  });
  if (!written) {
    if (error != nullptr) *error = "libmsi cannot write the patch's summary information";
    return std::nullopt;
  }
  return output;
}

}  // namespace msidb_testing
