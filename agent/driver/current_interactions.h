// The interactions of the current kit context's interaction manager that one step of the driver
// uses, taken on first use and given back when the step ends. Without a manager every message is
// dropped and every question answers its default.
#pragma once

#include <cstdint>
#include <string>

class ngi_InformInteractionI;
class ngi_InteractionManagerI;
class ngi_ProgressInteractionI;
class ngi_StringManagerI;

class CurrentInteractionsC {
 public:
  CurrentInteractionsC();
  ~CurrentInteractionsC();
  CurrentInteractionsC(const CurrentInteractionsC&) = delete;
  CurrentInteractionsC& operator=(const CurrentInteractionsC&) = delete;

  ngi_InteractionManagerI* Manager() const { return manager_; }
  ngi_StringManagerI* Strings() const { return strings_; }
  ngi_InformInteractionI* Inform() const { return inform_; }
  // Taken on first use.
  ngi_ProgressInteractionI* Progress();

  // The catalogue's text of the message, else its default text, formatted without arguments.
  std::string Format(std::uint32_t id, const char* default_text) const;
  // Shows a message with its title and display flags.
  void Show(const std::string& message, const std::string& title, std::uint32_t flags) const;
  // Shows what the thread's error buffer holds, under the title (none when empty).
  void ReportThreadError(const std::string& title) const;
  // Asks a question; the default answer when there is no one to ask.
  std::int32_t Ask(std::uint32_t flags, std::int32_t default_answer, const std::string& message,
                   const std::string& title) const;

 private:
  ngi_InteractionManagerI* manager_;
  ngi_StringManagerI* strings_ = nullptr;
  ngi_InformInteractionI* inform_ = nullptr;
  ngi_ProgressInteractionI* progress_ = nullptr;
};
