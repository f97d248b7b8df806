// HelpTopicC: the help reference that a dialog's "&Help" button opens: the help file's path
// (260 characters with the NUL, so at most 259), the context number and the help command.
#pragma once

#include <cstdint>
#include <cstring>

class HelpTopicC {
 public:
  static constexpr std::size_t kPathSize = 260;

  HelpTopicC() = default;
  HelpTopicC(const char* path, std::uint32_t context, std::uint32_t command) {
    Set(path, context, command);
  }

  // Copies at most kPathSize characters of the path (null: empty) and ends it with a NUL.
  void Set(const char* path, std::uint32_t context, std::uint32_t command) {
    std::memset(path_, 0, sizeof(path_));
    if (path != nullptr) std::strncpy(path_, path, kPathSize);
    path_[kPathSize - 1] = '\0';
    context_ = context;
    command_ = command;
  }

  const char* GetPath() const { return path_; }
  std::uint32_t GetContext() const { return context_; }
  std::uint32_t GetCommand() const { return command_; }

 private:
  char path_[kPathSize] = {};
  std::uint32_t context_ = 0;
  std::uint32_t command_ = 0;
};
