// URLDumpC: the agent's client of the network library for one file transfer. The retriever makes
// one, starts it on a URL, runs the library's loop until the transfer ends and then reads what it
// counted. It watches the retrieval stream (URLGetC): it sets up the request options (the
// product and platform texts of the request headers, the authorisers), moves the received bytes
// into the download's file writer, keeps the progress informed, asks once the length is known
// whether to go on when the disk lacks room, and turns a failure into a log line, an error
// dialog and a failed writer.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/netlib/credentials.h"
#include "common/netlib/event_stream.h"

class ngi_InformInteractionI;
class ngi_QueryInteractionI;
class ngi_StringManagerI;
class URLRecordC;
class zud_FileWriterI;

// Messages of the watcher.
inline constexpr std::uint32_t kOutOfDiskSpace = 0xE06B028C;
inline constexpr char kOutOfDiskSpaceText[] =
    "\1\1i\1Out of disk space.\nYou need to free %1$ld KB before continuing.\n\nDo you wish to "
    "continue?";
inline constexpr std::uint32_t kOutOfDiskSpaceTitle = 0xE06B0291;
inline constexpr char kOutOfDiskSpaceTitleText[] = "\1\1e\1Insufficient disk space";
inline constexpr std::uint32_t kDownloadFailure = 0xE06B035B;
inline constexpr char kDownloadFailureText[] = "\1\1e\1  Download failure: %1$s";
inline constexpr std::uint32_t kWebServerForbidden = 0xE06B0356;
inline constexpr std::uint32_t kWebServerNotFound = 0xE06B0357;
inline constexpr std::uint32_t kWebServerError = 0xE06B0359;
inline constexpr char kWebServerErrorText[] =
    "{Re}The web server or proxy from which Veldrane\nis attempting to retrieve the "
    "application\nreturned the following HTTP error message:\n\n\t%1$s\n\nContact your network "
    "administrator or the\noriginating site's Webmaster for assistance.";
inline constexpr std::uint32_t kNetworkError = 0xE06B035A;
inline constexpr char kNetworkErrorText[] =
    "{Re}The following network error occurred while retrieving the application:\n\n\t%1$s\n\n"
    "Contact your network administrator for assistance.";
inline constexpr std::uint32_t kErrorHeading = 0xE062001E;
inline constexpr char kErrorHeadingText[] = "\1\1e\1Error";
// The failure that the user's own refusal to give credentials causes: logged, never shown.
inline constexpr std::uint32_t kCancelledByUser = 0xE0500015;

// The authoriser the watcher asks first: it answers Basic challenges from the process-wide
// credentials and asks the user for new ones.
class zud_BasicAuthoriserI : public AuthoriserC {
 public:
  // Adds the user and password that the URL carries to the process-wide credentials.
  virtual void AddUrlCredential(const URLRecordC& url) = 0;
};

class URLDumpC : public StreamWatcherC {
 public:
  // The data sink (not owned) receives the data; the Basic authoriser (owned; may be null) is
  // followed by an NTLM authoriser falling back to it, a Negotiate one on systems that have
  // Kerberos, and, in a run for a requester, the share authoriser that reads files as the
  // requester. The interactions and the string manager are not owned; each may be null.
  URLDumpC(zud_FileWriterI* sink, std::unique_ptr<zud_BasicAuthoriserI> basic,
           ngi_InformInteractionI* inform, ngi_QueryInteractionI* query,
           ngi_StringManagerI* strings);
  // Stops, then takes the authorisers out of the options and deletes them.
  ~URLDumpC() override;
  URLDumpC(const URLDumpC&) = delete;
  URLDumpC& operator=(const URLDumpC&) = delete;

  void OnStreamEvent(EventStreamC* stream, std::uint32_t event, std::uint32_t code) override;
  // Status, readable, error, end and information (115).
  std::uint32_t GetWantedEvents(EventStreamC* stream) override;

  // Starts the retrieval of the URL text against the base (may be null) with the byte ranges
  // (null: the whole content); an active stream is let go first without telling the sink. A
  // text that yields no URL starts nothing; a retrieval that cannot be made is reported at once.
  virtual void Start(const char* url, const char* base, const RangeListI* ranges);
  // Lets the stream go, if there is one, and closes the sink.
  virtual void Stop();

  // What the retriever reads afterwards.
  std::int32_t GetStartCount() const { return start_count_; }
  std::int64_t GetFirstStartOffset() const { return first_start_offset_; }
  std::uint64_t GetBytesReceived() const { return bytes_received_; }
  std::int64_t GetContentLength() const { return content_length_; }
  const char* GetContentType() const { return content_type_ ? content_type_->c_str() : nullptr; }
  std::uint32_t GetLastError() const { return last_error_; }
  // The running retrieval, null when none runs.
  StreamC* GetStream() const { return stream_; }
  RequestOptionsC& GetOptions() { return options_; }
  // The URL's text without its password; empty before Start.
  const std::string& GetUrlText() const { return url_text_; }

 protected:
  // The retrieval stream of the URL, reporting to this watcher with the request options: a
  // URLGetC. Its error, when not 0, fails the start.
  virtual StreamC* OpenStream(const URLRecordC* url);

 private:
  void OnReadable();
  void OnInformation(std::uint32_t kind);
  // Length known: the disk-space question and the progress total; false when the user
  // declined to go on (the transfer has stopped).
  bool OnLengthKnown();
  void ReportFailure(std::uint32_t code);

  RequestOptionsC options_;
  zud_FileWriterI* sink_;
  std::unique_ptr<URLRecordC> url_;
  std::string url_text_;
  StreamC* stream_ = nullptr;
  std::vector<char> buffer_;
  std::int32_t start_count_ = 0;
  std::int64_t first_start_offset_ = 0;
  std::uint64_t bytes_received_ = 0;
  std::int64_t content_length_ = 0;
  std::optional<std::string> content_type_;
  std::unique_ptr<zud_BasicAuthoriserI> basic_;
  std::unique_ptr<AuthoriserC> ntlm_;
  std::unique_ptr<AuthoriserC> share_;
  std::unique_ptr<AuthoriserC> kerberos_;
  std::uint32_t last_error_ = 0;
  ngi_InformInteractionI* inform_;
  ngi_QueryInteractionI* query_;
  ngi_StringManagerI* strings_;
};
