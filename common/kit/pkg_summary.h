// The summary of the package a run handles: its name, title, version, type, two further texts and
// the word of result flags that the installer and the archive fill while they work and that the
// package run turns into its outcome.
#pragma once

#include <cstdint>
#include <memory>

// Result bits of the flag word as the driver reads them; the installer and the archive give the
// other bits their meaning.
inline constexpr std::uint32_t kPkgSucceeded = 0x1;       // the initial value
inline constexpr std::uint32_t kPkgFailed = 0x2;          // failed or not applicable
inline constexpr std::uint32_t kPkgCancelled = 0x4;       // cancelled or postponed
inline constexpr std::uint32_t kPkgRebootWanted = 0x100;  // a restart is wanted

// What other subsystems see of a summary. Every getter hands out a new copy that the caller owns
// (null where the summary holds none); every setter stores a copy, and a null text is stored as
// the empty text.
class PkgSummaryI {
 public:
  virtual ~PkgSummaryI() = default;
  virtual std::unique_ptr<char[]> GetName() const = 0;
  // The title, or the name when the title is null or empty.
  virtual std::unique_ptr<char[]> GetTitle() const = 0;
  virtual std::unique_ptr<char[]> GetVersion() const = 0;
  virtual std::unique_ptr<char[]> GetExtraA() const = 0;
  virtual std::unique_ptr<char[]> GetType() const = 0;
  virtual std::unique_ptr<char[]> GetExtraB() const = 0;
  virtual std::uint32_t GetFlags() const = 0;
  virtual void SetName(const char* text) = 0;
  virtual void SetTitle(const char* text) = 0;
  virtual void SetVersion(const char* text) = 0;
  virtual void SetExtraA(const char* text) = 0;
  virtual void SetType(const char* text) = 0;
  virtual void SetExtraB(const char* text) = 0;
  virtual void SetFlags(std::uint32_t flags) = 0;
};

class PkgSummaryC : public PkgSummaryI {
 public:
  PkgSummaryC() = default;
  PkgSummaryC(const PkgSummaryC&) = delete;
  PkgSummaryC& operator=(const PkgSummaryC&) = delete;

  std::unique_ptr<char[]> GetName() const override;
  std::unique_ptr<char[]> GetTitle() const override;
  std::unique_ptr<char[]> GetVersion() const override;
  std::unique_ptr<char[]> GetExtraA() const override;
  std::unique_ptr<char[]> GetType() const override;
  std::unique_ptr<char[]> GetExtraB() const override;
  std::uint32_t GetFlags() const override { return flags_; }
  void SetName(const char* text) override;
  void SetTitle(const char* text) override;
  void SetVersion(const char* text) override;
  void SetExtraA(const char* text) override;
  void SetType(const char* text) override;
  void SetExtraB(const char* text) override;
  void SetFlags(std::uint32_t flags) override { flags_ = flags; }

  // Back to a fresh summary: no texts, flags 0x1.
  void Clear();

  // Nested work: the child's type and extra text B replace the parent's, and the child's flags
  // are ORed into the parent's.
  void MergeNested(const PkgSummaryI& child);

 private:
  std::unique_ptr<char[]> name_, title_, version_, extra_a_, type_, extra_b_;
  std::uint32_t flags_ = kPkgSucceeded;
};

// The summary of the package the process was asked to handle, held by the process object.
PkgSummaryC& GetProcessPackageSummary();
