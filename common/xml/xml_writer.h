// The XML writer: turns a tree of the document model into indented UTF-8 XML text, a fixed
// declaration, a DOCTYPE line, then one element per line with one tab of indentation per level.
// The layout comes back unchanged through the reader, which reduces the line breaks and
// indentation around a text to single blanks; the writer turns those blanks back into line
// breaks and indentation.
//
// XmlOutputStreamI is the writer and at the same time the visitor that XmlNodeI::Accept drives.
// XmlOutputStreamC keeps the layout over one abstract raw write; XmlStdioOutputStreamC sends the
// text to a C stream. A writer keeps the first failure as its status: from then on nothing more
// is written and every operation returns that code.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "common/foundation/string_handle.h"
#include "common/xml/xml_model.h"

// A null node, document or path.
inline constexpr std::uint32_t kXmlNullPointer = 0x80004003;
// A write failed and the C run time gave no error number.
inline constexpr std::uint32_t kXmlWriteFailed = 0xE0000005;

class XmlOutputStreamI {
 public:
  virtual ~XmlOutputStreamI() = default;
  // The node's start tag, what Accept presents, and its end tag.
  virtual std::uint32_t WriteNode(XmlNodeI* node) = 0;
  // The declaration, the DOCTYPE line and the root element.
  virtual std::uint32_t WriteDocument(XmlDocumentI* document) = 0;
  virtual std::uint32_t WriteAttribute(const StringC& name, const StringC& value) = 0;
  virtual std::uint32_t WriteText(const StringC& text) = 0;
  virtual std::uint32_t WriteEntityReference(const StringC& name) = 0;
  // Has no caller; accepts its arguments and writes nothing.
  virtual std::uint32_t WriteReserved(const StringC& text, std::uint32_t value1,
                                      std::uint32_t value2) = 0;
  virtual std::uint32_t StartElement(const StringC& name) = 0;
  virtual std::uint32_t EndElement(const StringC& name) = 0;
};

class XmlOutputStreamC : public XmlOutputStreamI {
 public:
  std::uint32_t WriteNode(XmlNodeI* node) override;
  std::uint32_t WriteDocument(XmlDocumentI* document) override;
  std::uint32_t WriteAttribute(const StringC& name, const StringC& value) override;
  std::uint32_t WriteText(const StringC& text) override;
  std::uint32_t WriteEntityReference(const StringC& name) override;
  std::uint32_t WriteReserved(const StringC& text, std::uint32_t value1,
                              std::uint32_t value2) override;
  std::uint32_t StartElement(const StringC& name) override;
  std::uint32_t EndElement(const StringC& name) override;

  // Writes the text exactly as given: 0 or a failure code.
  virtual std::uint32_t WriteRaw(const StringC& text) = 0;
  // The declaration and the DOCTYPE line, then an empty line. The name and identifiers are
  // written as they are.
  virtual std::uint32_t WriteHeader(const StringC& name, const StringC& public_id,
                                    const StringC& system_id);
  // WriteRaw of UTF-8 bytes. Every piece of the layout goes through it; a stream that can take
  // bytes directly overrides it and spares the string.
  virtual std::uint32_t WriteRawBytes(std::string_view utf8);

  std::uint32_t status() const { return status_; }

 protected:
  // The status gate: nothing is written once the status is set; the first failing raw write
  // sets it.
  void Write(std::string_view utf8);
  // The status, set unless it is set already.
  void Fail(std::uint32_t status) {
    if (status_ == 0) status_ = status;
  }
  void Indent(std::int32_t depth);
  void CloseStartTag();

  bool start_tag_open() const { return start_tag_open_; }

 private:
  bool empty_element_ = false;   // nothing written inside the element opened last
  bool content_inline_ = false;  // no child ended since the last start tag: the end tag follows
                                 // the content on the same line
  bool start_tag_open_ = false;  // "<name" (and perhaps attributes) written, ">" not yet
  std::uint32_t status_ = 0;
  std::int32_t depth_ = 0;  // one tab of indentation per level
};

// The writer over a C stream opened on a path.
class XmlStdioOutputStreamC : public XmlOutputStreamC {
 public:
  // Opens the file (path in the system code page, a C run time mode such as "w") without
  // restricting sharing. When the open fails the status is set at once from the run time's
  // error number; without one the first write fails with kXmlWriteFailed.
  XmlStdioOutputStreamC(const char* path, const char* mode);
  // Close, its result not examined.
  ~XmlStdioOutputStreamC() override;
  XmlStdioOutputStreamC(const XmlStdioOutputStreamC&) = delete;
  XmlStdioOutputStreamC& operator=(const XmlStdioOutputStreamC&) = delete;

  std::uint32_t WriteRaw(const StringC& text) override;
  // Collects the bytes and hands them to the C stream in blocks: the layout writes a few bytes
  // at a time.
  std::uint32_t WriteRawBytes(std::string_view utf8) override;

  // Ends a start tag that is still open (">" and a line break), then flushes and closes the file
  // when it is owned and open. Returns the status, which a failed flush or close sets too: a
  // full disk shows at the flush of the last buffer.
  std::uint32_t Close();

 private:
  static constexpr std::size_t kPendingLimit = 64 * 1024;

  // Writes the collected bytes with one fwrite: 0, or the failure from the run time's error
  // number (kXmlWriteFailed without one).
  std::uint32_t WritePending();

  std::FILE* file_ = nullptr;  // null when the open failed
  bool owns_file_ = false;
  std::string pending_;  // bytes not yet handed to the file
};
