// The servers a package description names: every absolute code base that ends with the
// package's relative file name names a server root from which the same file can be fetched.
#include <algorithm>
#include <string>
#include <vector>

#include "agent/describe/osd/osd_factory.h"
#include "agent/describe/osd/osd_objects.h"
#include "agent/download/client/base_url.h"
#include "agent/install/installer/find_existing.h"
#include "agent/install/installer/installed_package.h"
#include "agent/install/installer/pkg_installer.h"
#include "agent/install/records/launch_request.h"
#include "agent/install/rules/implementation_rules.h"
#include "common/netlib/url_record.h"

namespace {

// The non-empty HREFs of the element's CODEBASE children in document order, each with every
// '\' made '/'.
std::vector<std::string> CodeBaseHrefs(const osd_BaseI* element) {
  std::vector<std::string> hrefs;
  osd_IteratorC it;
  osd_IteratorC end;
  element->End(&end);
  for (element->Begin(&it); it.NotEquals(end); it.Next()) {
    const osd_BaseI* child = it.Current();
    if (!osd_IsA<osd_CodeBaseC>(child)) continue;
    const char* href = nullptr;
    if (!static_cast<const osd_CodeBaseC*>(child)->GetHref(&href) || href == nullptr ||
        href[0] == '\0') {
      continue;
    }
    std::string text(href);
    std::replace(text.begin(), text.end(), '\\', '/');
    hrefs.push_back(std::move(text));
  }
  return hrefs;
}

// The first relative HREF; without one, the last segment of the first URL HREF. Empty when
// neither gives a name.
std::string RelativeName(const std::vector<std::string>& hrefs) {
  std::string candidate;
  for (const std::string& href : hrefs) {
    if (!IsURLText(href.c_str())) return href;
    if (candidate.empty()) candidate = href;
  }
  const std::size_t slash = candidate.rfind('/');
  if (slash == std::string::npos) return std::string();
  return candidate.substr(slash + 1);
}

}  // namespace

void AddInstalledPackageBaseUrls(const QVTStringC& name, lod_PkgInstallerC* installer) {
  LaunchRequestC request;
  FindInstalledApplication(&request, name);
  if (request.GetInstallProfile().IsEmpty() || installer == nullptr) return;
  installer->AddBaseUrlsFromFile(request.GetDescriptionFilePath(kInstalledDescriptionFile));
}

void lod_PkgInstallerC::AddBaseUrlsFromFile(const QVTStringC& path) {
  if (path.IsEmpty()) return;
  osd_DocumentFactoryC factory;
  osd_DocumentI* description = factory.LoadDocument(path.CStr(), nullptr);
  if (description == nullptr) return;
  AddBaseUrlsFromDocument(description);
  factory.ReleaseDocument(description);
}

void lod_PkgInstallerC::AddBaseUrlsFromDocument(const osd_DocumentI* description) {
  if (description == nullptr) return;
  AddBaseUrlsFromImplementation(SelectImplementation(description, symbol_set_, nullptr));
}

void lod_PkgInstallerC::AddBaseUrlsFromImplementation(const osd_ImplementationI* implementation) {
  if (implementation == nullptr) return;
  const std::vector<std::string> hrefs = CodeBaseHrefs(implementation);
  // An empty name would make every whole HREF a root of its own.
  const std::string relative = RelativeName(hrefs);
  if (relative.empty()) return;
  zud_BaseUrlC failover;
  for (const std::string& href : hrefs) {
    if (href.size() <= relative.size()) continue;
    const std::size_t cut = href.size() - relative.size();
    if (href.compare(cut, std::string::npos, relative) != 0) continue;
    const std::string root = href.substr(0, cut);
    if (IsURLText(root.c_str())) failover.AddBase(root.c_str());
  }
}
