// Test support: GETs through the connection table in a test. The watcher hashes each announced
// part (or the whole body) by SHA-256 and keeps the events; the fixture runs one GET to its end.
#pragma once

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/netlib/credentials.h"
#include "common/netlib/http_connection.h"
#include "common/netlib/http_method.h"
#include "common/netlib/net_library.h"
#include "common/netlib/persist.h"
#include "common/netlib/testing/host.h"
#include "common/netlib/testing/library.h"
#include "common/netlib/testing/peers.h"
#include "common/netlib/url_record.h"

namespace netlib_testing {

inline std::string Quoted(const std::string& path) { return "'" + path + "'"; }

// SHA-256 of what is fed to it (OpenSSL's, a few times faster than sha256sum through a pipe, which
// mattered for the files of several GiB), so nothing is kept here.
class Sha256C {
 public:
  Sha256C() : context_(EVP_MD_CTX_new()) {
    if (context_ != nullptr && EVP_DigestInit_ex(context_, EVP_sha256(), nullptr) != 1) {
      EVP_MD_CTX_free(context_);
      context_ = nullptr;
    }
  }
  ~Sha256C() { EVP_MD_CTX_free(context_); }
  Sha256C(const Sha256C&) = delete;
  Sha256C& operator=(const Sha256C&) = delete;
  void Feed(const void* data, std::size_t size) {
    if (context_ != nullptr && !finished_) EVP_DigestUpdate(context_, data, size);
  }
  // The digest in lower-case hex, as sha256sum writes it; "failed" when OpenSSL failed.
  std::string Finish() {
    if (!finished_) {
      finished_ = true;
      unsigned char digest[EVP_MAX_MD_SIZE];
      unsigned int length = 0;
      if (context_ == nullptr || EVP_DigestFinal_ex(context_, digest, &length) != 1) {
        digest_ = "failed";
      } else {
        static const char kHex[] = "0123456789abcdef";
        for (unsigned int i = 0; i < length; ++i) {
          digest_ += kHex[digest[i] >> 4];
          digest_ += kHex[digest[i] & 15];
        }
      }
    }
    return digest_;
  }

 private:
  EVP_MD_CTX* context_;
  bool finished_ = false;
  std::string digest_;
};

inline std::string Sha256Of(const std::string& bytes) {
  Sha256C hash;
  hash.Feed(bytes.data(), bytes.size());
  return hash.Finish();
}

// A sparse file of the size that starts with "start" and holds "mark" at each offset inside it
// (cut at the file's end), at the path for as long as the object lives. The tests give its sha256
// as sha256sum computed it once: hashing it again on every run cost more than the GET. Its bytes
// lie in /dev/shm when that can hold them, the path being a link: reading a hole of a disk file
// fills a page of the page cache with zeros first, which cost the server more than the GET too.
class MarkedSparseFileC {
 public:
  MarkedSparseFileC(const std::string& path, std::int64_t size,
                    const std::vector<std::int64_t>& marks)
      : path_(path) {
    std::error_code error;
    const std::string shared = "/dev/shm/veldrane-sparse-" + std::to_string(::getpid()) + "-" +
                               std::filesystem::path(path).filename().string();
    if (Make(shared, size, marks)) {
      std::filesystem::create_symlink(shared, path, error);
      if (!error) {
        bytes_ = shared;
        return;
      }
      std::filesystem::remove(shared, error);
    }
    Make(path, size, marks);
  }
  ~MarkedSparseFileC() {
    std::error_code error;
    std::filesystem::remove(path_, error);
    if (!bytes_.empty()) std::filesystem::remove(bytes_, error);
  }
  MarkedSparseFileC(const MarkedSparseFileC&) = delete;
  MarkedSparseFileC& operator=(const MarkedSparseFileC&) = delete;

 private:
  static bool Make(const std::string& path, std::int64_t size,
                   const std::vector<std::int64_t>& marks) {
    {
      std::ofstream file(path, std::ios::binary);
      if (!(file << "start")) return false;
    }
    std::error_code error;
    std::filesystem::resize_file(path, static_cast<std::uintmax_t>(size), error);
    {
      std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
      for (const std::int64_t at : marks) {
        if (at >= size) continue;
        file.seekp(at);
        file << "mark";
      }
      file.flush();
      if (error || !file) {
        std::filesystem::remove(path, error);
        return false;
      }
    }
    std::filesystem::resize_file(path, static_cast<std::uintmax_t>(size), error);
    return !error;
  }

  std::string path_;
  std::string bytes_;
};

class RangesC : public RangeListI {
 public:
  std::int32_t Count() const override { return static_cast<std::int32_t>(ranges.size()); }
  void GetRange(std::int32_t index, std::int64_t* start, std::int64_t* length) const override {
    *start = ranges[index].first;
    *length = ranges[index].second;
  }
  std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
};

struct PartT {
  std::int64_t start = -1;  // -1: no range was announced
  std::int64_t length = 0;
  std::int64_t count = 0;
  std::string sha256;
};

// The retrieval's side: records events, hashes each announced part (or the whole body) and
// stops the loop at the end of the body or on a failure.
class GetWatcherC : public StreamWatcherC {
 public:
  void OnStreamEvent(EventStreamC* stream, std::uint32_t event, std::uint32_t code) override {
    auto* get = static_cast<StreamC*>(stream);
    switch (event) {
      case kNetEventStatus:
        status = code;
        return;
      case kNetEventError:
        if (error == 0) error = code;
        // A refused status still has its body read and dropped.
        if ((code & 0xFFFF0000u) != kHttpStatusBase || (code & 0xFFFF) < 100 ||
            (code & 0xFFFF) > 599) {
          SetEventLoopDone(true);
        }
        return;
      case kNetEventEnd:
        ClosePart();
        ++ends;
        SetEventLoopDone(true);
        return;
      case kNetEventInformation:
        if (code == kHttpParamContentRange) {
          ClosePart();
          const auto* range = static_cast<const HttpRangeT*>(get->GetParameter(13, 0));
          parts.push_back(PartT{range->start, range->length, 0, ""});
          if (!got_data) announced_before_data = true;
        }
        if (code == kHttpParamLocation) {
          const void* value = get->GetParameter(kHttpParamLocation, 0);
          if (value != nullptr) location = static_cast<const char*>(value);
        }
        return;
      case kNetEventReadable: {
        std::vector<char> buffer(65536);
        do {
          const std::int32_t n = get->Read(buffer.data(), static_cast<std::int32_t>(buffer.size()));
          if (n <= 0) break;
          got_data = true;
          if (parts.empty() || parts.back().sha256.size() > 0) parts.push_back(PartT{});
          if (!hash_) hash_ = std::make_unique<Sha256C>();
          hash_->Feed(buffer.data(), static_cast<std::size_t>(n));
          parts.back().count += n;
        } while (get->IsReadable());
        return;
      }
      default:
        return;
    }
  }
  std::uint32_t GetWantedEvents(EventStreamC*) override {
    return kNetEventStatus | kNetEventReadable | kNetEventError | kNetEventEnd |
           kNetEventInformation;
  }

  std::uint32_t status = 0;
  std::uint32_t error = 0;
  int ends = 0;
  bool got_data = false;
  bool announced_before_data = false;
  std::string location;
  std::vector<PartT> parts;

 private:
  void ClosePart() {
    if (hash_ && !parts.empty()) parts.back().sha256 = hash_->Finish();
    if (!parts.empty() && parts.back().sha256.empty()) parts.back().sha256 = "none";
    hash_.reset();
  }

  std::unique_ptr<Sha256C> hash_;
};

class HttpGetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(netlib_testing::StartLibraryForTest(50, &host_));
    options_.product = "Veldrane Test";
    scratch_ = std::filesystem::temp_directory_path().string() + "/netlib-http-" +
               std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    std::filesystem::create_directories(scratch_);
  }
  void TearDown() override {
    NetLibraryShutdown();
    SetEventLoopDone(false);
    std::error_code error;
    std::filesystem::remove_all(scratch_, error);
  }

  // One GET of the URL through the connection table; the setup sees the method object first.
  // Through an HTTP proxy when its URL is given: the request line then carries the whole URL.
  std::unique_ptr<GetWatcherC> Get(const std::string& text,
                                   const std::function<void(HTTPGetC*)>& setup = nullptr,
                                   std::uint32_t* connect_error = nullptr,
                                   const std::string& proxy_text = std::string()) {
    auto watcher = std::make_unique<GetWatcherC>();
    URLRecordC url(text.c_str(), nullptr);
    URLRecordC proxy(proxy_text.c_str(), nullptr);
    std::uint32_t error = 0;
    PersistC* connection = PersistHashTblC::Instance().GetConnection(
        &url, proxy_text.empty() ? nullptr : &proxy, referrer_, &options_, credential_,
        proxy_credential_, &error);
    if (connect_error != nullptr) *connect_error = error;
    if (connection == nullptr) {
      watcher->error = error;
      return watcher;
    }
    const std::string host = std::string(url.Host()) + ":" + std::to_string(url.Port());
    auto* get = new HTTPGetC(static_cast<HTTPC*>(connection), host.c_str(),
                             proxy_text.empty() ? url.Path() : text.c_str(), watcher.get());
    if (setup) setup(get);
    SetEventLoopDone(false);
    RunEventLoopUntilDone();
    SetEventLoopDone(false);
    StreamC::Dispose(get);
    return watcher;
  }

  bool Traced(const std::string& prefix) const {
    for (const std::string& line : host_.Lines()) {
      if (line.rfind(prefix, 0) == 0) return true;
    }
    return false;
  }
  int CountTraced(const std::string& prefix) const {
    int count = 0;
    for (const std::string& line : host_.Lines()) count += line.rfind(prefix, 0) == 0 ? 1 : 0;
    return count;
  }

  std::string Hash(const std::string& bytes) { return Sha256Of(bytes); }

  // The GET was answered 200 and ended with the data whole as its one part.
  void ExpectWholeData(const GetWatcherC& got, const std::string& data) {
    EXPECT_EQ(200u, got.status);
    EXPECT_EQ(0u, got.error);
    EXPECT_EQ(1, got.ends);
    ASSERT_EQ(1u, got.parts.size());
    EXPECT_EQ(static_cast<std::int64_t>(data.size()), got.parts[0].count);
    EXPECT_EQ(Hash(data), got.parts[0].sha256);
  }

  netlib_testing::RecordingHostC host_{"N10"};
  RequestOptionsC options_;
  const char* referrer_ = nullptr;
  const CredentialC* credential_ = nullptr;
  const CredentialC* proxy_credential_ = nullptr;
  std::string scratch_;
};

}  // namespace netlib_testing
