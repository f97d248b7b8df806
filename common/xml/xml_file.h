// Saving a document of the XML document model to a file.
#pragma once

#include <cstdint>

#include "common/files/file_name.h"
#include "common/xml/xml_model.h"

// A path that the system code page cannot express (ERROR_INVALID_NAME).
inline constexpr std::uint32_t kXmlPathNotInCodePage = 0x8007007B;

// Writes the document (XmlStdioOutputStreamC, text mode: every line ends in CR LF on disk) to a
// new temporary file in the target's folder and renames it over the target, so that the target
// holds either its old or its whole new content and keeps its owner, group and mode. Every
// write, the final flush, the flush to the disk and the close are checked; on any failure the
// temporary file is removed, the target stays as it was and the status says why.
// kXmlNullPointer for a null path or document (nothing is touched); kXmlPathNotInCodePage when
// the target's full path cannot be written in the system code page; a file service or Win32
// status when the temporary file cannot be made, held, flushed or renamed; otherwise the
// writer's status.
[[nodiscard]] std::uint32_t WriteXmlFile(const FileNameC* path, XmlDocumentI* document);
