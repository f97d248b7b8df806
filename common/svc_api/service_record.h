// The record of the service pipe and of a worker's pipe to its requester: 41232 bytes, the same
// for every code and both directions. Integers are 32-bit little-endian; a text field holds an
// 8-bit text in the system code page ended by a NUL inside the field, so a field's size is the
// most its text may take with the NUL.
//
// The peer is another program, maybe another user's: nothing in a record is trusted. A text is
// read only within its field, and a field without a NUL is refused.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

inline constexpr std::size_t kServiceRecordSize = 41232;

// The codes, with the direction each travels.
enum class ServiceRecordCode : std::int32_t {
  ContextReply = 0,              // requester to worker
  RunProgramRequest = 1,         // worker to requester, and its reply back
  ExitCodeNotice = 2,            // worker to requester
  ContextRequest = 4,            // worker to requester
  LaunchRequest = 5,             // requester to the service
  EnvironmentRequest = 6,        // worker to requester
  EnvironmentReply = 7,          // requester to worker
  FileArgumentRequest = 8,       // worker to requester, and its reply back
  ProductInstalledRequest = 19,  // worker to requester
  ProductInstalledReply = 20,    // requester to worker
  HelpRequest = 21,              // worker to requester, and its reply back
};

// A text field: its offset in the record and the most bytes it holds, the NUL included.
struct ServiceRecordField {
  std::size_t offset;
  std::size_t size;
};

// The fields of each code (offsets from the start of the record, the code being at 0).
namespace service_record {

namespace launch {
inline constexpr ServiceRecordField kPipeName{4, 256};
inline constexpr ServiceRecordField kProgramPath{260, 1024};
inline constexpr ServiceRecordField kArguments{1284, 1024};
inline constexpr ServiceRecordField kDesktop{2308, 256};
inline constexpr std::size_t kSessionId = 2564;  // unsigned 32-bit
}  // namespace launch

namespace context {
inline constexpr ServiceRecordField kDesktopFolder{4, 1024};
inline constexpr ServiceRecordField kStartMenuFolder{1028, 1024};
inline constexpr ServiceRecordField kStartupFolder{2052, 1024};
inline constexpr ServiceRecordField kProgramsFolder{3076, 1024};
inline constexpr ServiceRecordField kUserSid{4104, 1024};
inline constexpr ServiceRecordField kCurrentDirectory{5128, 1024};
inline constexpr std::size_t kCurrentDrive = 6152;  // 1 for A: to 26 for Z:
inline constexpr ServiceRecordField kUserName{6156, 1024};
inline constexpr ServiceRecordField kEnvironment{7180,
                                                 32004};  // a block, see SplitEnvironmentBlock
inline constexpr ServiceRecordField kAppDataFolder{39184, 1024};
inline constexpr ServiceRecordField kLocalAppDataFolder{40208, 1024};
}  // namespace context

namespace run_program {
inline constexpr ServiceRecordField kCommandLine{4, 1024};
inline constexpr ServiceRecordField kDirectory{1028, 1024};
inline constexpr ServiceRecordField kEnvironment{2052, 32000};  // a block, not a text
inline constexpr std::size_t kEnvironmentSize = 34052;
inline constexpr std::size_t kHideWindow = 34056;    // byte
inline constexpr std::size_t kWantExitCode = 34057;  // byte
inline constexpr std::size_t kUseShell = 34058;      // byte
inline constexpr ServiceRecordField kDirectoryLong{34059, 1024};
inline constexpr std::size_t kCurrentDrive = 35084;
// The reply, in the same record.
inline constexpr std::size_t kStarted = 4;  // byte
inline constexpr std::size_t kResult = 8;   // the exit code when started, else the launch kind
}  // namespace run_program

namespace file_argument {
inline constexpr ServiceRecordField kArgument{4, 8000};
inline constexpr ServiceRecordField kBrowser{8004, 8000};
inline constexpr ServiceRecordField kResolved{16004, 8000};  // in the reply
inline constexpr ServiceRecordField kDirectory{24004, 1024};
inline constexpr std::size_t kCurrentDrive = 25028;
}  // namespace file_argument

namespace environment {
inline constexpr ServiceRecordField kText{4, kServiceRecordSize - 4};  // name, or value in reply
}  // namespace environment

namespace product {
inline constexpr ServiceRecordField kProductCode{4, 64};
inline constexpr std::size_t kInstalled = 68;  // byte, in the reply
}  // namespace product

namespace help {
inline constexpr ServiceRecordField kHelpFile{4, 520};  // UTF-8
inline constexpr std::size_t kWindow = 524;
inline constexpr std::size_t kCommand = 528;
inline constexpr std::size_t kData = 532;
inline constexpr std::size_t kStatus = 536;  // in the reply: 0 or an HRESULT
}  // namespace help

namespace exit_code {
inline constexpr std::size_t kExitCode = 4;  // signed
}  // namespace exit_code

}  // namespace service_record

// One record, as it goes over the pipe.
class ServiceRecordC {
 public:
  ServiceRecordC() { Clear(); }

  void Clear() { bytes_.fill(0); }
  std::uint8_t* Data() { return bytes_.data(); }
  const std::uint8_t* Data() const { return bytes_.data(); }
  static constexpr std::size_t Size() { return kServiceRecordSize; }

  std::int32_t Code() const { return Int32At(0); }
  bool Is(ServiceRecordCode code) const { return Code() == static_cast<std::int32_t>(code); }
  // Empties the record and sets its code: every request starts so.
  void Start(ServiceRecordCode code);

  std::int32_t Int32At(std::size_t offset) const;
  void SetInt32At(std::size_t offset, std::int32_t value);
  std::uint32_t UInt32At(std::size_t offset) const {
    return static_cast<std::uint32_t>(Int32At(offset));
  }
  std::uint8_t ByteAt(std::size_t offset) const { return bytes_.at(offset); }
  void SetByteAt(std::size_t offset, std::uint8_t value) { bytes_.at(offset) = value; }

  // The text of a field, up to its NUL: false (and *text empty) when the field holds no NUL.
  bool TextAt(ServiceRecordField field, std::string* text) const;
  // Writes a text into a field, cut to the field's size less one, and its NUL; false when the
  // text was cut.
  bool SetTextAt(ServiceRecordField field, std::string_view text);
  // Copies raw bytes into a field (at most its size); the rest of the field is left as it is.
  // The number of bytes copied.
  std::size_t SetBytesAt(ServiceRecordField field, std::string_view bytes);
  // The bytes of a field.
  std::string_view BytesAt(ServiceRecordField field) const;

 private:
  std::array<std::uint8_t, kServiceRecordSize> bytes_;
};

// Splits a Windows environment block (strings NAME=value each ended by a NUL, the block ended by
// an empty string) into its strings. The block must end inside the bytes given: false, with
// nothing in *entries, when no empty string ends it there.
bool SplitEnvironmentBlock(std::string_view block, std::vector<std::string>* entries);
