// Shared pieces of the pipe tests: a machine root that other users may enter, pipes served by the
// test, clients in other processes, and waits that all end.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/pipe_internal.h"
#include "platform/pipe.h"
#include "platform/testing/pipe_client.h"
#include "platform/testing/temp_root.h"

namespace plat::testing {

class PipeTestBase : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!CanRunPipeClients()) GTEST_SKIP() << "needs root, the user nobody, python3 and setpriv";
    // A machine root that other users may enter, as /var/lib/veldrane is.
    ASSERT_EQ(::chmod(root_.path().c_str(), 0755), 0);
  }
  void TearDown() override {
    for (HANDLE handle : handles_) CloseHandle(handle);
  }

  static std::u16string PipePath(std::u16string_view name) {
    return u"\\\\.\\pipe\\" + std::u16string(name);
  }
  std::string SocketPath(std::u16string_view name) const {
    return root_.path() + "/run/pipe/" + pipe::SocketFileName(name);
  }

  // A server instance of the pipe, closed at the end of the test; a null DACL lets every user
  // connect, as the service's pipes do.
  HANDLE Serve(std::u16string_view name, DWORD max_instances = PIPE_UNLIMITED_INSTANCES,
               bool everyone = true) {
    SECURITY_DESCRIPTOR descriptor;
    InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION);
    SetSecurityDescriptorDacl(&descriptor, 1, nullptr, 0);
    SECURITY_ATTRIBUTES attributes = {sizeof(SECURITY_ATTRIBUTES), &descriptor, 1};
    const std::u16string path = PipePath(name);
    HANDLE handle = CreateNamedPipeW(path.c_str(), PIPE_ACCESS_DUPLEX,
                                     PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, max_instances,
                                     82464, 82464, 1000, everyone ? &attributes : nullptr);
    if (handle != INVALID_HANDLE_VALUE) handles_.push_back(handle);
    return handle;
  }

  // A client of the layer in this process, closed at the end of the test.
  HANDLE Open(std::u16string_view name) {
    const std::u16string path = PipePath(name);
    HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    if (handle != INVALID_HANDLE_VALUE) handles_.push_back(handle);
    return handle;
  }

  // A client in another process (python3), as nobody or as root, that has connected.
  std::unique_ptr<SpawnedProgram> Client(std::u16string_view name, bool as_nobody,
                                         const std::vector<std::string>& steps) {
    auto client = StartPipeClient(SocketPath(name), as_nobody, steps);
    std::string line;
    EXPECT_TRUE(client->ReadLine(&line) && line == "connected") << "the client did not connect";
    return client;
  }

  // ConnectNamedPipe with a time-out: 0 for 1, else the error; nothing when it still waited
  // after timeout_ms (the handle is closed then, which ends the wait).
  std::optional<DWORD> ConnectWithin(HANDLE server, int timeout_ms = 10000) {
    auto waiting = std::async(std::launch::async, [server]() -> DWORD {
      return ConnectNamedPipe(server, nullptr) ? 0 : GetLastError();
    });
    if (waiting.wait_for(std::chrono::milliseconds(timeout_ms)) == std::future_status::ready) {
      return waiting.get();
    }
    CloseHandle(server);
    std::erase(handles_, server);
    waiting.wait();
    return std::nullopt;
  }

  // Waits until at least count bytes have arrived (PeekNamedPipe): the bytes available, or
  // nothing when the peek failed (error set) or the time ran out.
  static std::optional<DWORD> WaitAvailable(HANDLE handle, DWORD count, int timeout_ms = 10000,
                                            DWORD* error = nullptr) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      DWORD available = 0;
      if (!PeekNamedPipe(handle, nullptr, 0, nullptr, &available, nullptr)) {
        if (error) *error = GetLastError();
        return std::nullopt;
      }
      if (available >= count) return available;
      if (std::chrono::steady_clock::now() >= deadline) {
        if (error) *error = ERROR_SEM_TIMEOUT;
        return std::nullopt;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  // Reads exactly count bytes, each ReadFile only once something has arrived, so that nothing
  // waits without bound; fewer when the pipe ends or the time runs out. *reads counts the calls.
  static std::string ReadExactly(HANDLE handle, std::size_t count, int* reads = nullptr) {
    std::string data;
    while (data.size() < count) {
      if (!WaitAvailable(handle, 1)) break;
      std::string chunk(count - data.size(), '\0');
      DWORD got = 0;
      if (!ReadFile(handle, chunk.data(), static_cast<DWORD>(chunk.size()), &got, nullptr)) break;
      data.append(chunk, 0, got);
      if (reads) ++*reads;
    }
    return data;
  }

  TempMachineRoot root_;
  std::vector<HANDLE> handles_;
};

}  // namespace plat::testing
