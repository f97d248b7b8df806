/*
 * Defines the four trace channels of the password encryption and helpers that write one trace line
 * with no argument, one integer or one text. sec_ReportCryptoApiFailure reads the platform's last
 * error first, traces it, reports it folded without text, then reports a library-failure message
 * naming the function.
 */
#include "agent/download/credentials/sec_reports.h"

#include "common/files/file_stream.h"
#include "common/runtime/error_report.h"
#include "platform/error.h"

constinit TraceChannelC g_secPasswordTrace("Encoding/Encryption/Password");
constinit TraceChannelC g_secKeyTrace("Encoding/Encryption/Key");
constinit TraceChannelC g_secAlgorithmTrace("Encoding/Encryption/Algorithm");
constinit TraceChannelC g_secCryptoApiTrace("Encoding/Encryption/CryptoAPI");

void sec_Trace(TraceChannelC& channel, const char* format) { channel.Write(format, NoArgs); }

void sec_TraceInt(TraceChannelC& channel, const char* format, std::uint32_t value) {
  ArgListC arguments;
  arguments.AddUInt32Arg(value);
  channel.Write(format, arguments);
}

void sec_TraceText(TraceChannelC& channel, const char* format, const char* text) {
  ArgListC arguments;
  arguments.AddTextArg(text);
  channel.Write(format, arguments);
}

void sec_ReportCryptoApiFailure(const char* trace_format, const char* name, bool with_value,
                                std::uint32_t value) {
  // Read before any tracing or reporting, so the traced and reported value is the one the failed
  // call left, not one replaced by later platform calls.
  const plat::DWORD error = plat::GetLastError();
  ArgListC trace_arguments;
  // Arguments follow the format's order: the optional value first, then the error; e.g. with_value
  // and value 0x10 give (0x10, error).
  if (with_value) trace_arguments.AddUInt32Arg(value);
  trace_arguments.AddUInt32Arg(error);
  g_secCryptoApiTrace.Write(trace_format, trace_arguments);
  ReportError(FoldWin32Error(error), nullptr, NoArgs);
  ArgListC arguments;
  arguments.AddTextArg(name);
  if (with_value) {
    arguments.AddUInt32Arg(value);
    ReportError(kSecLibraryFailedWith, kSecLibraryFailedWithText, arguments);
  } else {
    ReportError(kSecLibraryFailed, kSecLibraryFailedText, arguments);
  }
}
