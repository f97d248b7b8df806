// The download service of the tests: a Python program written from the record layouts alone
// that serves the pipe's socket in a machine root, compares every request byte for byte with the
// one its steps describe, and sends the replies they ask for. Steps (a JSON array of objects,
// "op"):
//   expect  a request of "type": file requests with "path", "alg", "digest" (hex), "size",
//           "value", "gzip", "windows", "activity"; 0x202 with "count"; 0x203 with "url"
//   reply   a reply of "type": 0x101 with "count"; 0x102 with "code", "severity", "text";
//           0x104 with "name" (or "name_length" for a bare length), "total", "done", "first",
//           "second", "value32", "value16"; sent in pieces of "piece" bytes "gap" seconds
//           apart (longer than a reader's wait for data), cut after "cut"
//   close   closes the connection
//   eof     the client has closed without sending anything more
#pragma once

#include <memory>
#include <string>

#include "platform/testing/spawned_program.h"

namespace download_testing {

class FakeDownloadServiceC {
 public:
  // The service of the registry schema's default pipe name in the machine root at that path.
  explicit FakeDownloadServiceC(const std::string& root_path);
  // Kills the service when it still runs.
  ~FakeDownloadServiceC();
  FakeDownloadServiceC(const FakeDownloadServiceC&) = delete;
  FakeDownloadServiceC& operator=(const FakeDownloadServiceC&) = delete;

  // Starts the service with the steps and waits until it listens: "" then, else what went
  // wrong.
  std::string Start(const std::string& steps);
  // What the service said at its end: "ok" when every step held, else the first difference.
  std::string Verdict();

 private:
  std::string socket_path_;
  std::unique_ptr<plat::testing::SpawnedProgram> program_;
};

}  // namespace download_testing
