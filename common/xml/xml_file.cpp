/*
 * Writes an XML document to a file. The document goes to the file that ReplacementFileC::Create
 * makes for the target, and ReplaceTarget puts it in place of the target only after writing,
 * closing and FlushToDisk all return 0. Both the target path and the temporary path must convert
 * to the system code page exactly, because the writer opens files by their 8-bit names.
 */
#include "common/xml/xml_file.h"

#include <memory>
#include <string>

#include "common/files/file_service.h"
#include "common/files/file_stream.h"
#include "common/files/replacement_file.h"
#include "common/foundation/encoding_names.h"
#include "common/xml/xml_writer.h"

namespace {

// The path's text in the system code page, or nothing when the code page cannot express it: a
// text converted with losses could name another file.
bool ToSystemCodePage(const FileNameC& path, std::string* text) {
  // Converts to 8 bits and back again. Any character the code page lacks makes the round trip
  // differ from the original, so the comparison is not 0.
  const StringC full = path.GetText();
  Sys8StringBufC narrow(full);
  text->assign(narrow.Text(), narrow.Length());
  return StringC::FromBytes(text->data(), static_cast<std::uint32_t>(text->size()), kEncSystem8)
             .Compare(full) == 0;
}

}  // namespace

std::uint32_t WriteXmlFile(const FileNameC* path, XmlDocumentI* document) {
  if (path == nullptr || document == nullptr) return kXmlNullPointer;
  // When GetFullPath gives nothing, the path is used as given.
  std::unique_ptr<FileNameC> full = GetFileService()->GetFullPath(path->GetText(), nullptr);
  const FileNameC& target = full ? *full : *path;
  std::string narrow_target;
  if (!ToSystemCodePage(target, &narrow_target)) return kXmlPathNotInCodePage;

  ReplacementFileC temporary;
  std::uint32_t status = temporary.Create(target);
  if (status != 0) return FoldWin32Error(status);
  std::string narrow_temporary;
  if (!ToSystemCodePage(temporary.path(), &narrow_temporary)) return kXmlPathNotInCodePage;
  {
    // The writer lives in its own block so the file is closed before the flush and the
    // replacement.
    XmlStdioOutputStreamC writer(narrow_temporary.c_str(), "w");
    status = writer.WriteDocument(document);
    const std::uint32_t closed = writer.Close();
    // A write error takes precedence over a close error; a close error counts only when writing
    // succeeded.
    if (status == 0) status = closed;
  }
  if (status == 0) status = FoldWin32Error(temporary.FlushToDisk());
  if (status == 0) status = temporary.ReplaceTarget(target);
  return status;
}
