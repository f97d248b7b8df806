#include "agent/describe/osd/osd_factory.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "agent/describe/parser/document.h"
#include "agent/describe/parser/parser_registry.h"
#include "agent/describe/parser/parser_tables.h"
#include "common/foundation/arg_list.h"
#include "common/interact_api/interaction_manager.h"
#include "common/interact_api/output_string.h"
#include "common/runtime/error_report.h"
#include "common/runtime/file_queries.h"
#include "platform/fs.h"
#include "platform/text.h"

namespace {

// Whether a factory has built the parser's tables in this process.
bool g_parser_tables_built = false;

// The raw text is read in pieces of this size.
constexpr std::size_t kRawTextChunk = 512;

std::unique_ptr<char[]> CopyOf(const char* text) {
  if (text == nullptr) text = "";
  const std::size_t length = std::strlen(text);
  std::unique_ptr<char[]> copy(new char[length + 1]);
  std::memcpy(copy.get(), text, length + 1);
  return copy;
}

// The description file as the parser's byte stream: a C stream in text mode, so that the parser
// sees CR LF as LF, as it does the raw text.
class TextFileInputStreamC : public InputStreamC {
 public:
  explicit TextFileInputStreamC(std::FILE* file) : file_(file) {}
  ~TextFileInputStreamC() override { Close(); }
  TextFileInputStreamC(const TextFileInputStreamC&) = delete;
  TextFileInputStreamC& operator=(const TextFileInputStreamC&) = delete;

  std::uint32_t Close() override {
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
    return 0;
  }
  std::int32_t Read(void* buffer, std::uint32_t count) override {
    if (file_ == nullptr) return -1;
    const std::size_t read =
        std::fread(buffer, 1, std::min<std::uint32_t>(count, 0x7FFFFFFF), file_);
    if (read == 0 && std::ferror(file_)) return -1;
    return static_cast<std::int32_t>(read);
  }
  // Text mode knows its length only at the end.
  std::int64_t GetLength() override { return -1; }

 private:
  std::FILE* file_;
};

// The file (a path in the system code page) for reading in text mode, others allowed to read it
// too but not to write it meanwhile; null when it cannot be opened.
std::FILE* OpenDescription(const char* path) {
  const int units = plat::MultiByteToWideChar(plat::CP_ACP, 0, path, -1, nullptr, 0);
  if (units <= 1) return nullptr;
  std::u16string wide(static_cast<std::size_t>(units), u'\0');
  plat::MultiByteToWideChar(plat::CP_ACP, 0, path, -1, wide.data(), units);
  return plat::crt::_wfsopen(wide.c_str(), u"rt", plat::crt::_SH_DENYWR);
}

// The text of the message about a missing file, through the manager's string manager when there
// is a manager, else from the message catalogue.
std::unique_ptr<char[]> MissingFileText(const char* path, ngi_InteractionManagerI* manager) {
  if (path == nullptr) path = "";
  if (manager != nullptr) {
    ngi_OutputStringC text;
    FormatMessageById(manager->GetStringManager(), &text, 0, kOsdFileDoesNotExist,
                      kOsdFileDoesNotExistText, path);
    manager->ReleaseStringManager();
    return CopyOf(text.GetText());
  }
  StringC text;
  std::int32_t severity = 0;
  FormatCatalogMessage(&text, &severity, kOsdFileDoesNotExist, kOsdFileDoesNotExistText,
                       MakeTextArgList(path));
  char* buffer = text.GetSys8Buffer();
  std::unique_ptr<char[]> copy = CopyOf(buffer);
  text.ReleaseSys8Buffer(buffer);
  return copy;
}

// Collects what the parser's report writes.
class ReportTextC : public OutputStreamC {
 public:
  std::uint32_t Write(const void* data, std::uint32_t count) override {
    text.append(static_cast<const char*>(data), count);
    return 0;
  }
  std::uint32_t Flush() override { return 0; }
  std::uint32_t SetLength(std::int64_t) override { return 0; }

  std::string text;
};

// The report of the last of the newest errors (as many as the count) that says the text is not
// well-formed, without its last line feed; empty when each of them is a validity error.
std::string ParseReport(descparser::Document* document, std::int32_t count) {
  const descparser::ParseException* error = descparser::GetLastParseError();
  for (; error != nullptr && count > 0; error = error->Previous(), --count) {
    if (error->IsValidityError()) continue;
    ReportTextC report;
    document->ReportError(*error, &report);
    while (!report.text.empty() && report.text.back() == '\n') report.text.pop_back();
    return report.text;
  }
  return std::string();
}

}  // namespace

osd_DocumentFactoryC::osd_DocumentFactoryC() : last_error_text_(CopyOf("")) {
  if (!g_parser_tables_built) {
    // Made while tracking is still off, so that no sweep ever frees them.
    descparser::BuildParserTables();
    g_parser_tables_built = true;
    descparser::SetAllocationTracking(true);
  }
}

osd_DocumentFactoryC::osd_DocumentFactoryC(const osd_DocumentFactoryC& other)
    : last_error_(other.last_error_),
      last_error_text_(CopyOf(other.last_error_text_.get())),
      parse_report_(other.parse_report_) {}

osd_DocumentFactoryC::~osd_DocumentFactoryC() = default;

void osd_DocumentFactoryC::SetErrorText(const char* text) { last_error_text_ = CopyOf(text); }

void osd_DocumentFactoryC::ClearError() {
  last_error_ = 0;
  SetErrorText("");
}

osd_DocumentI* osd_DocumentFactoryC::LoadDocument(const char* path,
                                                  ngi_InteractionManagerI* manager) {
  ClearError();
  parse_report_.clear();
  std::uint64_t size = 0;
  if (path == nullptr || !GetRegularFileSize(path, &size)) {
    last_error_ = 2;
    last_error_text_ = MissingFileText(path, manager);
    return nullptr;
  }
  osd_DocumentC* result = nullptr;
  if (std::FILE* file = OpenDescription(path)) {
    TextFileInputStreamC input(file);
    descparser::Document* document = descparser::CreateDocument();
    const std::int32_t errors_before = descparser::ParseErrorCountSinceSweep();
    document->Load(&input, manager);
    input.Close();
    parse_report_ = ParseReport(document, descparser::ParseErrorCountSinceSweep() - errors_before);
    if (descparser::Element* root = document->GetRoot()) {
      result = new osd_DocumentC(root);
      ReadRawText(result, path);
    }
  }
  // The document and its whole tree go here, whatever the load gave.
  descparser::FreeTrackedAllocations();
  return result;
}

void osd_DocumentFactoryC::ReleaseDocument(osd_DocumentI* document) {
  ClearError();
  delete document;
}

std::int32_t osd_DocumentFactoryC::GetLastError(const char** text) {
  if (text != nullptr) *text = last_error_text_.get();
  return last_error_;
}

void osd_DocumentFactoryC::ReadRawText(osd_DocumentI* document, const char* path) {
  if (document == nullptr || path == nullptr) return;
  std::uint64_t size = 0;
  if (!GetRegularFileSize(path, &size)) return;
  std::FILE* file = plat::crt::fopen(path, "rt");
  if (file == nullptr) return;
  // The file may have grown since its size was taken: what does not fit is left out. In text
  // mode it reads shorter than its size (CR LF as LF), and it may have shrunk.
  const std::size_t capacity = static_cast<std::size_t>(size) + 5;
  std::unique_ptr<char[]> text(new char[capacity]);
  std::size_t used = 0;
  while (used < capacity - 1) {
    const std::size_t read =
        std::fread(text.get() + used, 1, std::min(kRawTextChunk, capacity - 1 - used), file);
    if (read == 0) break;
    used += read;
  }
  text[used] = '\0';
  std::fclose(file);
  document->SetRawText(text.release());
}

bool osd_DocumentFactoryC::ParserTablesBuilt() { return g_parser_tables_built; }
