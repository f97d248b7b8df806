// The messages of the password encryption and the trace channels its classes write to.
#pragma once

#include <cstdint>

#include "common/foundation/arg_list.h"
#include "common/kitcore_api/tracer.h"

inline constexpr std::uint32_t kSecAlgorithmNotAvailable = 0xE1B00001;
inline constexpr char kSecAlgorithmNotAvailableText[] =
    "\1\1e\1Encryption algorithm %s is not available on this system";
inline constexpr std::uint32_t kSecAlgorithmNotRecognized = 0xE1B00002;
inline constexpr char kSecAlgorithmNotRecognizedText[] =
    "\1\1e\1Encryption algorithm %s is not recognized";
inline constexpr std::uint32_t kSecNoAlgorithm = 0xE1B00003;
inline constexpr char kSecNoAlgorithmText[] =
    "\1\1e\1No encryption algorithm is available on this system";
inline constexpr std::uint32_t kSecLibraryFailed = 0xE1B00004;
inline constexpr char kSecLibraryFailedText[] = "\1\1e\1Crypto library function %s failed";
inline constexpr std::uint32_t kSecLibraryFailedWith = 0xE1B00005;
inline constexpr char kSecLibraryFailedWithText[] =
    "\1\1e\1Crypto library function %1$s(%2$#lx) failed";
inline constexpr std::uint32_t kSecEncryptFailed = 0xE1B00007;
inline constexpr char kSecEncryptFailedText[] = "\1\1e\1Encryption operation failed";
inline constexpr std::uint32_t kSecDecryptFailed = 0xE1B00008;
inline constexpr char kSecDecryptFailedText[] = "\1\1e\1Decryption operation failed";

extern TraceChannelC g_secPasswordTrace;   // "Encoding/Encryption/Password"
extern TraceChannelC g_secKeyTrace;        // "Encoding/Encryption/Key"
extern TraceChannelC g_secAlgorithmTrace;  // "Encoding/Encryption/Algorithm"
extern TraceChannelC g_secCryptoApiTrace;  // "Encoding/Encryption/CryptoAPI"

// One trace line with integer or text arguments (the format's directives in order).
void sec_Trace(TraceChannelC& channel, const char* format);
void sec_TraceInt(TraceChannelC& channel, const char* format, std::uint32_t value);
void sec_TraceText(TraceChannelC& channel, const char* format, const char* text);

// A failed CryptoAPI call: the trace line (format with the optional value first when
// with_value, then the last error), the folded last error without text, then 0xE1B00004 with
// the name, or 0xE1B00005 with the name and the value when with_value.
void sec_ReportCryptoApiFailure(const char* trace_format, const char* name, bool with_value,
                                std::uint32_t value);
