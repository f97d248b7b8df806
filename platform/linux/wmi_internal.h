// The instances behind the WMI area: typed values, instances with their keys, the relative paths
// that name them, the machine's classes and machine.conf's additions. Private to the WMI area of
// the Linux layer.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/wmi.h"

namespace plat::wmi_internal {

// A property's value: its CIM type (with CIM_FLAG_ARRAY for an array) and the text of each
// element in UTF-8 (one for a scalar), numbers in decimal, booleans "true" or "false". Values
// are made by the functions below; ParseConfValue checks machine.conf's texts against the type.
struct WmiValue {
  CIMTYPE type = CIM_STRING;
  bool null = false;
  std::vector<std::string> elements;
};

WmiValue TextValue(std::string_view text, CIMTYPE type = CIM_STRING);
WmiValue UnsignedValue(std::uint64_t number, CIMTYPE type);
WmiValue BooleanValue(bool value);
WmiValue NullValue(CIMTYPE type);
// A value of the CIM type's name ("uint32", "string[]", ...) from machine.conf's text; nothing
// when the type is unknown or an element does not read as that type.
std::optional<WmiValue> ParseConfValue(std::string_view type_name, std::string_view text);

// The value as Windows' WMI hands it out (see platform/wmi.h); false when memory is short.
bool ValueToVariant(const WmiValue& value, VARIANT* variant);

struct WmiProperty {
  std::string name;
  WmiValue value;
};

struct WmiInstance {
  std::string class_name;
  bool singleton = false;
  std::vector<std::string> keys;  // the key properties' names, in the order of the path
  std::vector<WmiProperty> properties;

  // The property of that name (without regard to ASCII case), or null.
  const WmiProperty* Find(std::string_view name) const;
  // Replaces the property of that name, or adds it.
  void Set(std::string_view name, WmiValue value);
  // The __RELPATH text: Class=@, or Class.Key="text",Key=number.
  std::string RelativePath() const;
};

// One key of a parsed path: its name (empty for "Class=value") and value.
struct PathKey {
  std::string name;
  std::string value;
  bool quoted = false;
};

struct ObjectPath {
  std::string class_name;
  bool singleton = false;
  std::vector<PathKey> keys;  // empty for a class path
};

// Reads a relative path; nothing when it does not read (see platform/wmi.h for the forms).
std::optional<ObjectPath> ParseObjectPath(std::string_view text);
// Whether the path names the instance (class, singleton and every key).
bool PathNamesInstance(const ObjectPath& path, const WmiInstance& instance);

// A machine.conf line of the WMI area: the path it names (an instance, or a class without keys)
// and the properties it sets, those that read.
struct ConfLine {
  ObjectPath path;
  std::vector<WmiProperty> properties;
};
std::optional<ConfLine> ParseConfLine(std::string_view text);

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b);

// The instances of the class, the machine's and then machine.conf's, read now; nothing when the
// namespace has no such class.
std::optional<std::vector<WmiInstance>> ReadClassInstances(std::string_view class_name);

// The machine's own classes (wmi_machine.cpp): the instances of one, or nothing for a class that
// is not the machine's.
std::optional<std::vector<WmiInstance>> ReadMachineClass(std::string_view class_name);

// UTF-8 and wide text.
std::u16string WideOfUtf8(std::string_view text);
std::string Utf8OfWide(std::u16string_view text);

}  // namespace plat::wmi_internal
