// The suite's uploader library, which sends the agent's results (the security analysis's) back to
// its servers. The agent loads it for each upload, calls its one entry with an object-model
// context that carries the upload's settings, passes the entry's status on and unloads it again.
//
// Where it is looked for: beside the program's folder, in "..\Common" (or, given a directory, in
// that directory relative to the program's folder), then by the bare name "uploader", which the
// platform looks for in the system directory alone, never in the working folder or a folder the
// environment names.
#pragma once

#include <cstdint>
#include <memory>

#include "common/runtime/dyn_load.h"

class FileNameC;
class QVTKRContextI;

// Messages.
inline constexpr std::uint32_t kUploaderLoadFailed = 0xE06B035C;
inline constexpr std::uint32_t kUploaderEntryMissing = 0xE06B035D;

// The library's entry: called with the context, its status is the upload's.
inline constexpr char kUploaderEntryName[] = "UplUploadWithContext";
using UplUploadWithContextF = std::uint32_t (*)(QVTKRContextI* context);

// The library's entry for files already in the upload directory: seven texts, its integer result.
inline constexpr char kUploaderFilesEntryName[] = "UplUpload";
using UplUploadF = int (*)(const char*, const char*, const char*, const char*, const char*,
                           const char*, const char*);

// The uploader library, loaded or not (the caller deletes it). A failed attempt reports
// kUploaderLoadFailed with the path tried and the loader's error text; when the second attempt
// loads, the first attempt's report is taken back, so that a library found in the system
// directory leaves no error behind.
std::unique_ptr<DynLoadC> LoadUploaderLibrary(const FileNameC* directory);

// Loads the library, calls its entry with the context and unloads it. The entry's status as it
// is; E_INVALIDARG for a null context (nothing is loaded); kUploaderLoadFailed when the library
// is nowhere; kUploaderEntryMissing (reported) when it has no entry.
std::uint32_t UploadWithContext(QVTKRContextI* context, const FileNameC* directory);

// Loads the library, calls its entry "UplUpload" with the seven texts in order and unloads it.
// The entry's result; kUploaderLoadFailed when the library is nowhere; kUploaderEntryMissing
// (reported) when it has no such entry.
std::uint32_t UploadFiles(const char* const (&texts)[7], const FileNameC* directory);
