// The file writer: the data sink of a retrieval. The URL retrieval watcher hands it every block
// it receives and tells it where a received range starts; the writer puts the bytes into the
// local target file, moves the progress as they arrive and carries the failure state that the
// retriever reads to decide the outcome.
//
// The file is opened on the first block, its missing directories made with it. A range that
// starts beyond 0 before any byte was written keeps the existing file and is written from that
// offset instead of truncating it.
//
// The bytes are put down in large writes: they are gathered into a block of kWriterBlockSize
// bytes, written when it is full, before the file is repositioned and when the file is closed. A
// write that fails fails the writer (the Write that gave the last bytes of the block answers -1,
// or Close clears the ok flag).
//
// A digester can follow the bytes: every byte put into the file goes through it, in order,
// computed on a helper thread while the next bytes arrive; the digest is complete when Close
// returns.
//
// A download writes nowhere but into the agent's own folders: a target that does not lie, once
// its "." and ".." and links are resolved, below the temporary folder (TempDirectory) or one of
// the caches (CacheDirectory, PkgCacheDirectory and the application and package caches made
// below them) is refused, and nothing is made for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/foundation/string_handle.h"
#include "common/kit/data_sink.h"

class DigesterI;
class IOStreamC;
class zud_BlockDigesterC;
class ngi_InformInteractionI;
class ngi_ProgressInteractionI;
class ngi_StringManagerI;

// Answers of Open besides 1 (ready).
inline constexpr int kWriterRefused = 5;     // the target lies outside the agent's folders
inline constexpr int kWriterOpenFailed = 6;  // the error and the path are in the error buffer
// Answer of Close on a writer already closed.
inline constexpr int kWriterAlreadyClosed = 5;
// The bytes gathered for one write to the file.
inline constexpr std::size_t kWriterBlockSize = 256 * 1024;

class zud_FileWriterI : public krk_DataSinkC {
 public:
  zud_FileWriterI() : krk_DataSinkC(nullptr, 0, nullptr) {}

  // The ok flag.
  bool IsOk() { return IsGood(); }
  // The offset at which the data being received belongs in the file.
  std::int64_t GetOffset() { return GetPosition(); }
  // Where the data being received belongs in the file.
  virtual void SetOffset(std::int64_t offset) = 0;
  virtual const char* GetFileName() = 0;
  virtual bool CheckExisting() = 0;
  virtual bool Delete() = 0;
  virtual void Reset() = 0;
  // The date of the copy at hand for a conditional transfer; empty: the whole content is wanted.
  virtual StringC GetModifiedDate() = 0;
  virtual void SetModifiedDate(const StringC& date) = 0;
  // The progress interaction the writer moves, or null.
  virtual ngi_ProgressInteractionI* GetProgress() = 0;

  // The sink base's 32-bit halves, as SetOffset.
  void SetPosition(std::uint32_t low, std::uint32_t high) final;
};

class zud_FileWriterC : public zud_FileWriterI {
 public:
  // The path is copied (system code page); the interactions and the string manager (each may be
  // null) are not owned. With a progress interaction its position now is where this file's
  // progress starts.
  zud_FileWriterC(const char* target, ngi_ProgressInteractionI* progress,
                  ngi_InformInteractionI* inform, ngi_StringManagerI* strings);
  // Closes a file still open.
  ~zud_FileWriterC() override;

  // 1 when the file is open; kWriterRefused for a target outside the agent's folders;
  // kWriterOpenFailed when it cannot be opened even after its directory was made. Both failures
  // also make the writer fail.
  int Open() override;
  // The count taken; 0 for length 0; -1 without a file, for null data, or when the file cannot
  // be written (the writer then fails).
  int Write(const void* data, std::uint32_t length) override;
  // Puts down what was gathered and closes the file; 1, or kWriterAlreadyClosed. A write that
  // fails here fails the writer.
  int Close() override;
  // Clears the ok flag; a text is reported to the user when the writer has an inform
  // interaction and a string manager.
  void Fail(const char* text) override;
  const char* GetTargetName() override { return target_.c_str(); }
  void SetOffset(std::int64_t offset) override;
  const char* GetFileName() override { return target_.c_str(); }
  bool CheckExisting() override { return false; }
  bool Delete() override { return false; }
  void Reset() override {}
  StringC GetModifiedDate() override { return StringC(); }
  void SetModifiedDate(const StringC&) override {}
  ngi_ProgressInteractionI* GetProgress() override { return progress_; }

  // Bytes handed to Write since construction or the last successful Open.
  std::uint64_t BytesWritten() const { return written_; }

  // The digester (not owned; null: none) that follows the bytes written from now on. It must
  // stay until the writer is gone; its digest is complete after Close.
  void SetDigester(DigesterI* digester);

 private:
  std::unique_ptr<IOStreamC> OpenTarget(bool keep);
  // Writes the gathered bytes to the file and hands them to the digester; false when the file
  // refused them.
  bool PutDown();

  ngi_ProgressInteractionI* progress_;
  ngi_InformInteractionI* inform_;
  ngi_StringManagerI* strings_;
  std::string target_;
  bool closed_ = false;
  std::unique_ptr<IOStreamC> file_;
  std::uint64_t written_ = 0;
  std::int64_t base_position_ = 0;
  // Bytes written by Write and not yet put into the file.
  std::vector<char> block_;
  DigesterI* digester_ = nullptr;
  std::unique_ptr<zud_BlockDigesterC> digest_thread_;
};

// Whether a download may write the target (system code page): it resolves to a place strictly
// below the agent's temporary folder or one of its caches, as the current context's preferences
// name them.
bool IsDownloadTargetAllowed(const char* target);
