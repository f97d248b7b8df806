// The WMI client: read access to the namespace root\cimv2 of a computer (the local one, "."):
// the relative paths of a class's instances, an instance by its path, and its properties as
// text. The installer's hardware prerequisites are its user.
//
// Single-threaded: the process-wide client must be used from the thread that made it, whose COM
// apartment it initialised.
#pragma once

#include <cstdint>
#include <memory>

#include "common/foundation/arrays.h"
#include "common/foundation/string_handle.h"
#include "platform/wmi.h"

// Warnings, each reported once per failure through the program-wide error report; the operation
// then goes on with an empty result.
inline constexpr std::uint32_t kWmiCannotInitializeMessage = 0xE1730001;
inline constexpr std::uint32_t kWmiNoSuchClassMessage = 0xE1730002;
inline constexpr std::uint32_t kWmiNoSuchInstanceMessage = 0xE1730003;
inline constexpr std::uint32_t kWmiNoSuchPropertyMessage = 0xE1730004;

// One class instance.
class WmiObjectC {
 public:
  // Opens the instance that the path names on the connection; without a connection the object
  // stays empty. A path that does not resolve reports kWmiNoSuchInstanceMessage with the path.
  WmiObjectC(plat::IWbemServices* services, const StringC& path);
  // Releases the instance when it is still held.
  ~WmiObjectC();
  WmiObjectC(const WmiObjectC&) = delete;
  WmiObjectC& operator=(const WmiObjectC&) = delete;

  bool IsValid() const { return object_ != nullptr; }

  // The property's value as text (see VariantToText); a CIM date-time that reads as one becomes
  // the timestamp text with its zone, 20070314T101523+1000. Empty when no instance is held, or
  // when the property cannot be read (kWmiNoSuchPropertyMessage with the name).
  StringC GetProperty(const StringC& name);

  // Releases the instance and forgets it.
  void Release();

 private:
  plat::IWbemClassObject* object_ = nullptr;
};

class WmiClientC {
 public:
  // The process-wide client, made on first use for the local computer ("."), which connects at
  // once. It lives until the process ends; a failed connection is not tried again.
  static WmiClientC* GetInstance();
  // Makes the process-wide client for the server unless one exists; returns it.
  static WmiClientC* CreateInstance(const StringC& server);

  // Connects to the server's root\cimv2 (Connect).
  explicit WmiClientC(const StringC& server);
  // Disconnects when connected.
  ~WmiClientC();
  WmiClientC(const WmiClientC&) = delete;
  WmiClientC& operator=(const WmiClientC&) = delete;

  // Initialises COM on the calling thread (apartment-threaded) and the process's security,
  // creates the WMI locator and connects to "\\<server>\root\cimv2", in place of a connection
  // held before. On any failure: Disconnect, kWmiCannotInitializeMessage, false.
  bool Connect(const StringC& server);
  // Releases the connection and ends COM on the thread; false when there was no connection.
  bool Disconnect();
  bool IsConnected() const { return services_ != nullptr; }

  // The relative paths ("__RELPATH") of the class's instances, in the order WMI lists them;
  // empty when not connected, or when the class cannot be enumerated (kWmiNoSuchClassMessage
  // with the class name).
  std::unique_ptr<StringArrayC> EnumerateInstances(const StringC& class_name);
  // The instance the path names, or null when not connected or when it cannot be opened.
  std::unique_ptr<WmiObjectC> GetObject(const StringC& path);

 private:
  plat::IWbemServices* services_ = nullptr;
};
