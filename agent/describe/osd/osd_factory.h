// The package-description reader: runs the validating parser over an OSD file, turns the element
// tree into element objects, attaches the file's raw text and frees everything the parser
// allocated. Callers make a factory where they need one, load documents, give them back through
// ReleaseDocument and remember the factory's last error for their reports.
//
// The parser keeps its tables and allocations in process-wide state: one thread at a time loads.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "agent/describe/osd/osd_objects.h"

class ngi_InteractionManagerI;

// The message of a description file that does not exist ("%1$s" the path).
inline constexpr std::uint32_t kOsdFileDoesNotExist = 0xE0760002;
inline constexpr char kOsdFileDoesNotExistText[] = "\1\1i\1The file \"%1$s\" does not exist";

class osd_DocumentFactoryI {
 public:
  virtual ~osd_DocumentFactoryI() = default;
  // Null for the factory.
  virtual osd_TypeId GetTypeId() const = 0;
  virtual osd_DocumentI* LoadDocument(const char* path, ngi_InteractionManagerI* manager) = 0;
  virtual void ReleaseDocument(osd_DocumentI* document) = 0;
  // The last error code (0 none, 2 the file does not exist); *text the factory's own text of it,
  // empty when there is none, valid until the next operation.
  virtual std::int32_t GetLastError(const char** text) = 0;
};

class osd_DocumentFactoryC : public osd_DocumentFactoryI {
 public:
  // Builds the parser's tables once per process.
  osd_DocumentFactoryC();
  osd_DocumentFactoryC(const osd_DocumentFactoryC& other);
  osd_DocumentFactoryC& operator=(const osd_DocumentFactoryC&) = delete;
  ~osd_DocumentFactoryC() override;

  osd_TypeId GetTypeId() const override { return nullptr; }
  // A new document the caller gives back through ReleaseDocument, or null: for a path that is
  // not a regular file (error 2, with its message, formatted through the manager's string
  // manager when there is one), and for a file whose parse gave no root element (error 0, the
  // parser's own messages being the report) or that cannot be opened while another holds it for
  // writing (error 0). The file is read in text mode, others allowed to read it meanwhile.
  osd_DocumentI* LoadDocument(const char* path, ngi_InteractionManagerI* manager) override;
  // The report of the last error of the last load that says the file is not well-formed
  // (Document::ReportError: the line "Error: Parsing(line,column)", the open elements and the
  // message), without its last line feed; empty when the load recorded none but validity errors.
  // Such a load may still give a document: whoever must not act on a description that is not
  // well-formed asks here.
  const char* GetParseReport() const { return parse_report_.c_str(); }
  // Clears the error and deletes the document (null: only the clearing).
  void ReleaseDocument(osd_DocumentI* document) override;
  std::int32_t GetLastError(const char** text) override;

  void ClearError();
  // Reads the file at path in text mode and hands its text to the document; nothing when the
  // file is not a regular file or cannot be opened.
  void ReadRawText(osd_DocumentI* document, const char* path);

  // Whether the process-wide parser tables are built (for tests).
  static bool ParserTablesBuilt();

 private:
  // Replaces the error text with a copy of the text.
  void SetErrorText(const char* text);

  std::int32_t last_error_ = 0;
  std::unique_ptr<char[]> last_error_text_;
  std::string parse_report_;
};
