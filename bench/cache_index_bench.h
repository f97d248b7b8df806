// What the package-cache benchmarks share: an index of entries as installs leave them, written
// to disk, and the peer that reads it back, expat with handlers that collect every element's
// attributes as strings.
#pragma once

#include <expat.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "agent/install/pkgcache/pkg_index.h"
#include "agent/install/records/install_text.h"
#include "common/files/file_name.h"
#include "common/files/file_service.h"
#include "common/foundation/text_conversions.h"
#include "common/xml/xml_file.h"
#include "platform/fs.h"

namespace cache_bench {

inline StringC S(const std::string& text) { return FromSystem8(text.c_str()); }

// Entries 1..count named by the function: a directory, a catalog URL, an install date, and for
// every third a policy with its flags.
inline std::unique_ptr<lod_PkgXmlDocC> MakeIndex(int count,
                                                 const std::function<std::string(int)>& name) {
  auto document = std::make_unique<lod_PkgXmlDocC>();
  for (int i = 1; i <= count; ++i) {
    auto* entry = new lod_XmlPkgC;
    entry->Set(kPkgName, S(name(i)));
    entry->Set(kPkgDirectory, PkgDirectoryName(i));
    entry->Set(kPkgCatalogName,
               S("http://packages.example.com/catalog/" + std::to_string(i) + "/package.osd"));
    entry->Set(kPkgInstallDate, S("20240102T030405"));
    if (i % 3 == 0) {
      entry->Set(kPkgPolicyName, S("Office workstations"));
      entry->Set(kPkgPolicyGuid, S("{6F9619FF-8B86-D011-B42D-00C04FC964FF}"));
      entry->Set(kPkgPolicyVersion, S("12"));
      entry->Set(kPkgPolicyType, S("Mandatory"));
      entry->Set(kPkgInstallType, S("Forced"));
      entry->Set(kPkgExclusive, S("False"));
      entry->Set(kPkgRemovable, S("True"));
      entry->Set(kPkgPolicyInstalled, S("True"));
    }
    (void)document->AddChild(entry);
  }
  return document;
}

// Makes the cache directory and writes the index into it; *size gets the file's size. False
// when either fails.
inline bool WriteIndex(const char* directory, const char* index, lod_PkgXmlDocC* document,
                       std::size_t* size) {
  const FileNameC directory_name(FromSystem8(directory));
  GetFileService()->CreateDirectory(&directory_name, true);
  const FileNameC index_name(FromSystem8(index));
  if (WriteXmlFile(&index_name, document) != 0) return false;
  std::FILE* file = plat::crt::fopen(index, "rb");
  if (file == nullptr) return false;
  *size = 0;
  char block[65536];
  std::size_t count = 0;
  while ((count = std::fread(block, 1, sizeof block, file)) > 0) *size += count;
  std::fclose(file);
  return true;
}

// What the peer's handlers keep: every element's name and its attributes as strings.
struct CollectedT {
  std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> elements;
};

inline void XMLCALL StartElement(void* data, const XML_Char* name, const XML_Char** attributes) {
  auto* collected = static_cast<CollectedT*>(data);
  auto& element =
      collected->elements.emplace_back(name, std::vector<std::pair<std::string, std::string>>());
  for (int i = 0; attributes[i] != nullptr; i += 2) {
    element.second.emplace_back(attributes[i], attributes[i + 1]);
  }
}

inline void XMLCALL EndElement(void*, const XML_Char*) {}

// The peer: expat over the file in blocks of 1 KiB, collecting. The number of elements read,
// or -1 when the file cannot be opened or does not parse.
inline long ExpatCollect(const char* path) {
  std::FILE* file = plat::crt::fopen(path, "rb");
  if (file == nullptr) return -1;
  CollectedT collected;
  XML_Parser parser = XML_ParserCreate(nullptr);
  XML_SetUserData(parser, &collected);
  XML_SetElementHandler(parser, StartElement, EndElement);
  char block[1024];
  bool ok = true;
  for (;;) {
    const std::size_t count = std::fread(block, 1, sizeof block, file);
    const int last = count < sizeof block ? 1 : 0;
    if (XML_Parse(parser, block, static_cast<int>(count), last) != XML_STATUS_OK) ok = false;
    if (!ok || last) break;
  }
  XML_ParserFree(parser);
  std::fclose(file);
  return ok ? static_cast<long>(collected.elements.size()) : -1;
}

}  // namespace cache_bench
