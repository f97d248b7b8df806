/*
 * Builds a one-product, one-file MSI package by writing a WiX source and running wixl, and reads
 * one property back with msiinfo. Both go through RunProgram and report failure as an empty
 * optional.
 */
#include "platform/testing/msi_packages.h"

#include <fstream>
#include <sstream>

#include "platform/testing/run_program.h"

namespace plat::testing {

std::optional<std::string> BuildPackageWithWixl(const std::string& folder, const std::string& file,
                                                const WixlProduct& product, std::string* error) {
  const std::string source = folder + "/" + file + ".wxs";
  const std::string content = folder + "/readme.txt";
  // wixl finds the sources of files beside the .wxs.
  std::ofstream(content) << "A file of the test product.\n";
  std::ofstream wxs(source);
  // Product code, name and version are inserted into the XML attributes as given, without
  // escaping, so they must hold no quotes or markup.
  wxs << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
         "<Wix xmlns=\"http://schemas.microsoft.com/wix/2006/wi\">\n"
         "  <Product Id=\""
      << product.code << "\" Name=\"" << product.name << "\" Version=\"" << product.version
      << "\" Manufacturer=\"Veldrane Tests\" Language=\"1033\""
         " UpgradeCode=\"{5B7C2C7E-9D35-4B8E-A1F2-0C3D4E5F6A7B}\">\n"
         "    <Package InstallerVersion=\"200\" Compressed=\"yes\" />\n"
         "    <Media Id=\"1\" Cabinet=\"product.cab\" EmbedCab=\"yes\" />\n"
         "    <Directory Id=\"TARGETDIR\" Name=\"SourceDir\">\n"
         "      <Directory Id=\"ProgramFilesFolder\">\n"
         "        <Directory Id=\"INSTALLDIR\" Name=\"Veldrane Test\">\n"
         "          <Component Id=\"Readme\" Guid=\"{0E1D2C3B-4A59-4687-9A8B-7C6D5E4F3A2B}\">\n"
         "            <File Id=\"ReadmeFile\" Name=\"readme.txt\" Source=\"readme.txt\" />\n"
         "          </Component>\n"
         "        </Directory>\n"
         "      </Directory>\n"
         "    </Directory>\n"
         "    <Feature Id=\"Main\" Level=\"1\"><ComponentRef Id=\"Readme\" /></Feature>\n"
         "  </Product>\n"
         "</Wix>\n";
  // Closed explicitly so the file is flushed before wixl reads it.
  wxs.close();
  const std::string package = folder + "/" + file;
  const std::optional<ProgramResult> built = RunProgram({"wixl", "-o", package, source});
  if (!built || built->exit_code != 0) {
    // A result with a nonzero exit gives wixl's stderr; no result means wixl could not be started.
    if (error != nullptr) *error = built ? "wixl: " + built->err : "wixl cannot be run";
    return std::nullopt;
  }
  return package;
}

std::optional<std::string> MsiinfoProperty(const std::string& package, const std::string& name) {
  const std::optional<ProgramResult> exported =
      RunProgram({"msiinfo", "export", package, "Property"});
  if (!exported || exported->exit_code != 0) return std::nullopt;
  // Each exported line is a tab-separated row, and a trailing carriage return is stripped first.
  // The first row whose first field equals name gives everything after the first tab:
  // "ProductVersion\t1.2.3" yields "1.2.3".
  std::istringstream lines(exported->out);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t tab = line.find('\t');
    if (tab != std::string::npos && line.substr(0, tab) == name) return line.substr(tab + 1);
  }
  return std::nullopt;
}

}  // namespace plat::testing
