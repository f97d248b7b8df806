/*
 * Tests the WMI layer through COM the way a program uses it. Each test gets its own machine root
 * in root_, and SetUp connects services_ to this computer's root\cimv2. The helpers Paths, Text,
 * Property and GetObjectResult turn enumerations, property values and GetObject results into
 * strings and codes that the tests compare. Tests change the machine by rewriting machine.conf
 * through root_ and then read again on the same connection, which works because instances are read
 * anew at each enumeration or GetObject.
 */
#include "platform/wmi.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <string>
#include <vector>

#include "platform/module.h"
#include "platform/security.h"
#include "platform/sysinfo.h"
#include "platform/testing/child_process.h"
#include "platform/testing/run_program.h"
#include "platform/testing/temp_root.h"

namespace plat {
namespace wmi_test {
namespace {

// A reference that releases itself.
template <typename Interface>
class Ref {
 public:
  Ref() = default;
  // Releases the one reference the holder owns, so each instance handed out by Next, GetObject or
  // ConnectServer is released exactly once when the Ref goes out of scope.
  ~Ref() { Reset(); }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;

  Interface** Out() {
    // Releases any interface held before handing out the slot, so a Ref reused as an output, as
    // Connect does with services, does not leak the earlier object.
    Reset();
    return &object_;
  }
  // CoCreateInstance takes its output as void**; this gives the same slot, after the same release.
  void** OutVoid() { return reinterpret_cast<void**>(Out()); }
  Interface* operator->() const { return object_; }
  Interface* get() const { return object_; }
  void Reset() {
    if (object_ != nullptr) object_->Release();
    object_ = nullptr;
  }

 private:
  Interface* object_ = nullptr;
};

class Bstr {
 public:
  explicit Bstr(const std::string& ascii) {
    // Each byte becomes one UTF-16 code unit, so only ASCII text keeps its meaning; the paths and
    // names in these tests are all ASCII.
    const std::u16string wide(ascii.begin(), ascii.end());
    // The length is passed explicitly, so the BSTR holds exactly the given characters, including
    // an empty string for the empty namespace and path cases.
    bstr_ = SysAllocStringLen(wide.data(), static_cast<std::uint32_t>(wide.size()));
  }
  ~Bstr() { SysFreeString(bstr_); }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  BSTR get() const { return bstr_; }

 private:
  BSTR bstr_ = nullptr;
};

std::string Narrow(const WCHAR* text, std::size_t length) {
  std::string out;
  // Keeps the low byte of each code unit, which reproduces the ASCII values the tests compare
  // against.
  for (std::size_t i = 0; i < length; ++i) out += static_cast<char>(text[i]);
  return out;
}

class WmiTest : public ::testing::Test {
 protected:
  HRESULT Connect(const std::string& name_space, Ref<IWbemServices>* services) {
    Ref<IWbemLocator> locator;
    // Creates a new locator on every call, so a machine.conf that removes wbemprox.dll makes later
    // calls fail here with CoCreateInstance's result, which is returned unchanged.
    HRESULT result = CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_IWbemLocator, locator.OutVoid());
    if (FAILED(result)) return result;
    Bstr path(name_space);
    // User, password, locale, authority and context are all null, so only the namespace text
    // decides the result.
    return locator->ConnectServer(path.get(), nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                                  services->Out());
  }

  // An ASSERT in SetUp stops the test before its body, so every test body can use services_ as a
  // live connection made before it writes any machine.conf.
  void SetUp() override { ASSERT_EQ(Connect("\\\\.\\root\\cimv2", &services_), S_OK); }

  // The relative paths of the class's instances; WBEM_E_INVALID_CLASS as {"<no class>"}.
  std::vector<std::string> Paths(const std::string& class_name) {
    Ref<IEnumWbemClassObject> instances;
    Bstr name(class_name);
    // Only an unknown class is mapped to the "<no class>" marker; an existing class with no
    // instances gives an empty vector, which the tests tell apart.
    if (services_->CreateInstanceEnum(name.get(), WBEM_FLAG_SHALLOW, nullptr, instances.Out()) ==
        WBEM_E_INVALID_CLASS) {
      return {"<no class>"};
    }
    std::vector<std::string> paths;
    while (true) {
      IWbemClassObject* object = nullptr;
      ULONG returned = 0;
      // Asks for one instance at a time: WBEM_S_NO_ERROR means one came back, while WBEM_S_FALSE
      // with none returned marks the end, and the loop stops on either that or an error.
      if (instances->Next(WBEM_INFINITE, 1, &object, &returned) != WBEM_S_NO_ERROR) break;
      paths.push_back(Text(object, "__RELPATH"));
      // Next handed the instance over with one reference, and this releases it once its __RELPATH
      // has been read.
      object->Release();
    }
    return paths;
  }

  // A property as text: strings and integers as they are, "<null>", "<array n>", or "<error>".
  static std::string Text(IWbemClassObject* object, const char* name, CIMTYPE* type = nullptr,
                          VARTYPE* vt = nullptr) {
    VARIANT value;
    VariantInit(&value);
    const std::u16string wide(name, name + std::char_traits<char>::length(name));
    // Starts at -1 so a caller can tell when Get left the CIM type unset.
    CIMTYPE cim = -1;
    // A failed Get returns at once and never reaches VariantClear; the value is left as
    // VariantInit made it.
    if (FAILED(object->Get(wide.c_str(), 0, &value, &cim, nullptr))) return "<error>";
    if (type != nullptr) *type = cim;
    if (vt != nullptr) *vt = value.vt;
    std::string text;
    // Only the variant types the tests expect are turned into text; any other scalar type, such as
    // VT_R4, yields an empty string.
    switch (value.vt) {
      case VT_NULL:
        text = "<null>";
        break;
      case VT_BSTR:
        text = Narrow(value.bstrVal, SysStringLen(value.bstrVal));
        break;
      case VT_I4:
        text = std::to_string(value.lVal);
        break;
      case VT_I2:
        text = std::to_string(value.iVal);
        break;
      case VT_UI1:
        text = std::to_string(value.bVal);
        break;
      case VT_BOOL:
        text = value.boolVal ? "true" : "false";
        break;
      case VT_R8:
        text = std::to_string(value.dblVal);
        break;
      default:
        if ((value.vt & VT_ARRAY) != 0) {
          // Reports only the element count of the first dimension, e.g. "<array 0>" for a string
          // array given as an empty value.
          text = "<array " + std::to_string(value.parray->rgsabound[0].cElements) + ">";
        }
    }
    // Get hands out a copy that belongs to the caller, and clearing it frees its BSTR or
    // SAFEARRAY.
    VariantClear(&value);
    return text;
  }

  std::string Property(const std::string& path, const char* name, CIMTYPE* type = nullptr,
                       VARTYPE* vt = nullptr) {
    Ref<IWbemClassObject> object;
    Bstr text(path);
    const HRESULT result = services_->GetObject(text.get(), 0, nullptr, object.Out(), nullptr);
    // Kept distinct from Text's "<error>", so a test can tell an instance that is missing from a
    // property that is missing.
    if (FAILED(result)) return "<no object>";
    return Text(object.get(), name, type, vt);
  }

  HRESULT GetObjectResult(const std::string& path) {
    Ref<IWbemClassObject> object;
    Bstr text(path);
    // Only the result code matters; any object returned is released when the Ref goes out of
    // scope.
    return services_->GetObject(text.get(), 0, nullptr, object.Out(), nullptr);
  }

  // Declared before services_, so the machine root is built before the SetUp connection and
  // destroyed only after services_ has released that connection.
  testing::TempMachineRoot root_;
  Ref<IWbemServices> services_;
};

TEST_F(WmiTest, TheLocatorConnectsOnlyToThisComputersCimv2) {
  char computer[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = sizeof computer;
  ASSERT_TRUE(GetComputerNameA(computer, &size));
  // After a successful call, size holds the name's length without the terminator; the name is
  // lowercased to show that the computer name is compared without regard to case.
  std::string lower(computer, size);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  struct Case {
    std::string name_space;
    HRESULT result;
  };
  const Case cases[] = {
      {"\\\\.\\root\\cimv2", S_OK},
      {"root\\CIMV2", S_OK},
      {"//./root/cimv2", S_OK},
      {"\\\\" + lower + "\\root\\cimv2", S_OK},
      {"\\\\elsewhere\\root\\cimv2", HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE)},
      {"\\\\.\\root\\default", WBEM_E_INVALID_NAMESPACE},
      {"\\\\.", WBEM_E_INVALID_NAMESPACE},
      {"", WBEM_E_INVALID_NAMESPACE},
  };
  for (const Case& c : cases) {
    Ref<IWbemServices> services;
    EXPECT_EQ(Connect(c.name_space, &services), c.result) << c.name_space;
    // The output must be set exactly when the call succeeds and left null on every failure.
    EXPECT_EQ(services.get() != nullptr, SUCCEEDED(c.result)) << c.name_space;
  }
}

TEST_F(WmiTest, WithoutWbemproxTheLocatorIsNotRegistered) {
  root_.WriteMachineConf("absent = wbemprox.dll\n");
  // Set to a non-null value first, so the check below proves that the failure clears the output.
  void* locator = reinterpret_cast<void*>(1);
  EXPECT_EQ(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                             &locator),
            REGDB_E_CLASSNOTREG);
  EXPECT_EQ(locator, nullptr);
  // The connection made before stays usable.
  EXPECT_EQ(Paths("Win32_OperatingSystem"), std::vector<std::string>{"Win32_OperatingSystem=@"});
}

TEST_F(WmiTest, PropertiesHaveTheTypesWindowsReportsThemWith) {
  struct Case {
    std::string path;
    const char* property;
    CIMTYPE type;
    VARTYPE vt;
  };
  const std::string cpu = "Win32_Processor.DeviceID=\"CPU0\"";
  // The computer's instance is keyed by its name, so its path is taken from the enumeration rather
  // than written out.
  const std::string computer = Paths("Win32_ComputerSystem").at(0);
  const std::string disk = "Win32_LogicalDisk.DeviceID=\"C:\"";
  const std::string os = "Win32_OperatingSystem=@";
  // These cases show that uint16 and uint32 values both come as VT_I4, uint64 as VT_BSTR, and a
  // property without a value as VT_NULL while keeping its CIM type.
  const Case cases[] = {
      {cpu, "DeviceID", CIM_STRING, VT_BSTR},
      {cpu, "Name", CIM_STRING, VT_BSTR},
      {cpu, "NumberOfLogicalProcessors", CIM_UINT32, VT_I4},
      {cpu, "NumberOfCores", CIM_UINT32, VT_I4},
      {cpu, "MaxClockSpeed", CIM_UINT32, VT_I4},
      {cpu, "Architecture", CIM_UINT16, VT_I4},
      {cpu, "AddressWidth", CIM_UINT16, VT_I4},
      {computer, "TotalPhysicalMemory", CIM_UINT64, VT_BSTR},
      {computer, "NumberOfProcessors", CIM_UINT32, VT_I4},
      {computer, "PartOfDomain", CIM_BOOLEAN, VT_BOOL},
      {computer, "Domain", CIM_STRING, VT_BSTR},
      {disk, "Size", CIM_UINT64, VT_BSTR},
      {disk, "FreeSpace", CIM_UINT64, VT_BSTR},
      {disk, "DriveType", CIM_UINT32, VT_I4},
      {os, "Version", CIM_STRING, VT_BSTR},
      {os, "ServicePackMajorVersion", CIM_UINT16, VT_I4},
      {os, "OSLanguage", CIM_UINT32, VT_I4},
      {os, "CSDVersion", CIM_STRING, VT_NULL},
      {os, "LastBootUpTime", CIM_DATETIME, VT_BSTR},
      {os, "FreePhysicalMemory", CIM_UINT64, VT_BSTR},
      {os, "__CLASS", CIM_STRING, VT_BSTR},
  };
  for (const Case& c : cases) {
    CIMTYPE type = -1;
    VARTYPE vt = 0xFFFF;
    // Only the type outputs are checked here; the returned text is ignored.
    Property(c.path, c.property, &type, &vt);
    EXPECT_EQ(type, c.type) << c.path << " " << c.property;
    EXPECT_EQ(vt, c.vt) << c.path << " " << c.property;
  }
}

TEST_F(WmiTest, ProcessorsAndTheSystemAreThoseOfTheKernel) {
  const std::vector<std::string> cpus = Paths("Win32_Processor");
  ASSERT_FALSE(cpus.empty());
  EXPECT_EQ(cpus[0], "Win32_Processor.DeviceID=\"CPU0\"");
  const std::optional<testing::ProgramResult> model =
      testing::RunProgram({"sh", "-c", "grep -m1 '^model name' /proc/cpuinfo | cut -d: -f2-"});
  ASSERT_TRUE(model.has_value());
  std::string name = model->out;
  while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.erase(0, 1);
  while (!name.empty() && (name.back() == '\n' || name.back() == ' ')) name.pop_back();
  EXPECT_EQ(Property(cpus[0], "Name"), name);
  // The shell counts distinct "core id" lines across the whole of /proc/cpuinfo, which matches a
  // single package only, so the check is made only when exactly one processor instance exists.
  if (cpus.size() == 1) {
    // One package: its cores are the distinct core ids (each processor where there are none).
    const std::optional<testing::ProgramResult> cores = testing::RunProgram(
        {"sh", "-c",
         "n=$(grep '^core id' /proc/cpuinfo | sort -u | wc -l); "
         "[ \"$n\" -gt 0 ] || n=$(grep -c '^processor' /proc/cpuinfo); echo $n"});
    ASSERT_TRUE(cores.has_value());
    EXPECT_EQ(Property(cpus[0], "NumberOfCores") + "\n", cores->out);
  }
  const std::optional<testing::ProgramResult> machine = testing::RunProgram({"uname", "-m"});
  ASSERT_TRUE(machine.has_value());
  if (machine->out == "x86_64\n") {
    EXPECT_EQ(Property(cpus[0], "Architecture"), "9");
    EXPECT_EQ(Property(cpus[0], "AddressWidth"), "64");
    EXPECT_EQ(Property(Paths("Win32_ComputerSystem").at(0), "SystemType"), "x64-based PC");
  }
  // Outside a domain, the workgroup.
  const std::string computer = Paths("Win32_ComputerSystem").at(0);
  EXPECT_EQ(Property(computer, "Domain"), "WORKGROUP");
  EXPECT_EQ(Property(computer, "PartOfDomain"), "false");
  // The computer's path is kept from before the rewrite, and the new keys are read again at the
  // next GetObject: with a DNS domain, Domain shows it, PartOfDomain becomes true, and Workgroup
  // has no value.
  root_.WriteMachineConf("domain = EXAMPLE\ndns_domain = example.com\n");
  EXPECT_EQ(Property(computer, "Domain"), "example.com");
  EXPECT_EQ(Property(computer, "PartOfDomain"), "true");
  EXPECT_EQ(Property(computer, "Workgroup"), "<null>");
}

TEST_F(WmiTest, PathsNameInstancesInEveryFormWmiReads) {
  // Adds three classes made only from paths: a numeric key, a pair of keys, and a quoted key with
  // escaped quotes and backslashes.
  root_.WriteMachineConf(
      "wmi.n = Test_Numbered.Id=5; Label:string=five\n"
      "wmi.m = Test_Multi.Area=\"north\",Number=2; Label:string=north two\n"
      "wmi.q = Test_Quoted.Name=\"a \\\"b\\\" \\\\c\"; Label:string=quoted\n");
  struct Case {
    std::string path;
    HRESULT result;
  };
  // Among these cases, numeric keys match with leading zeros and in quotes, a class with one key
  // accepts Class=value, and a partial key set finds nothing. A repeated key, an unquoted text
  // value, trailing characters, a full path and an empty path do not read at all.
  const Case cases[] = {
      {"Win32_LogicalDisk.DeviceID=\"C:\"", S_OK},
      {"win32_logicaldisk.deviceid=\"c:\"", S_OK},
      {"Win32_LogicalDisk=\"C:\"", S_OK},
      {"Win32_OperatingSystem=@", S_OK},
      {"Test_Numbered.Id=5", S_OK},
      {"Test_Numbered.Id=05", S_OK},
      {"Test_Numbered=5", S_OK},
      {"Test_Numbered.Id=\"5\"", S_OK},
      {"Test_Multi.Area=\"NORTH\",Number=2", S_OK},
      {"Test_Multi.Number=2,Area=\"north\"", S_OK},
      {"Test_Multi.Area=\"north\"", WBEM_E_NOT_FOUND},
      {"Test_Multi=\"north\"", WBEM_E_NOT_FOUND},
      {"Test_Multi.Area=\"north\",Area=\"north\"", WBEM_E_INVALID_OBJECT_PATH},
      {"Test_Quoted.Name=\"a \\\"b\\\" \\\\c\"", S_OK},
      {"Win32_LogicalDisk.DeviceID=\"Y:\"", WBEM_E_NOT_FOUND},
      {"Win32_LogicalDisk", WBEM_E_NOT_FOUND},
      {"Win32_Nothing.Name=\"x\"", WBEM_E_NOT_FOUND},
      {"Win32_OperatingSystem.Name=\"x\"", WBEM_E_NOT_FOUND},
      {"Win32_LogicalDisk.DeviceID=C:", WBEM_E_INVALID_OBJECT_PATH},
      {"Win32_LogicalDisk.DeviceID=\"C:", WBEM_E_INVALID_OBJECT_PATH},
      {"Win32_LogicalDisk.DeviceID=\"C:\"x", WBEM_E_INVALID_OBJECT_PATH},
      {"Win32_OperatingSystem=@x", WBEM_E_INVALID_OBJECT_PATH},
      {"\\\\.\\root\\cimv2:Win32_OperatingSystem=@", WBEM_E_INVALID_OBJECT_PATH},
      {"", WBEM_E_INVALID_OBJECT_PATH},
  };
  for (const Case& c : cases) EXPECT_EQ(GetObjectResult(c.path), c.result) << c.path;
  // Each instance's own path names it.
  for (const char* class_name : {"Test_Numbered", "Test_Multi", "Test_Quoted", "Win32_Processor",
                                 "Win32_LogicalDisk", "Win32_ComputerSystem"}) {
    // Each enumerated __RELPATH, fed back to GetObject, must give an instance whose __RELPATH is
    // identical.
    for (const std::string& path : Paths(class_name)) {
      EXPECT_EQ(Property(path, "__RELPATH"), path);
    }
  }
  // The keys of __RELPATH keep the order of the machine.conf line, which is Area before Number.
  EXPECT_EQ(Paths("Test_Multi"), std::vector<std::string>{"Test_Multi.Area=\"north\",Number=2"});
  EXPECT_EQ(Property("Test_Quoted.Name=\"a \\\"b\\\" \\\\c\"", "Name"), "a \"b\" \\c");
}

TEST_F(WmiTest, MachineConfLinesThatDoNotReadAreLeftOut) {
  // Each line mixes properties that read with ones that must be dropped: 256 is beyond uint8 while
  // 255 fits, a key property or a "__" name cannot be overridden, and an unknown type, -1 as
  // uint32, 1e39 as real32, "yes" as boolean and a property with no type are all dropped.
  root_.WriteMachineConf(
      "wmi.1 = Win32_OperatingSystem=@; Version:string=9.9.9; Extra:uint8=256; Also:uint8=255\n"
      "wmi.2 = Win32_LogicalDisk.DeviceID=\"C:\"; DeviceID:string=D:; __RELPATH:string=x;"
      " Bad:nosuchtype=1; Neg:uint32=-1; Real:real32=1e39; Flag:boolean=yes; NoColon=1\n"
      "wmi.3 = not a path; Label:string=x\n"
      "wmi.4 = Test_Empty=\"x\"; Label:string=unnamed key\n"
      "wmi.5 = Test_Array.Name=\"a\"; Numbers:sint8[]=1,-2,300; Words:string[]=\n");
  EXPECT_EQ(Property("Win32_OperatingSystem=@", "Version"), "9.9.9");
  EXPECT_EQ(Property("Win32_OperatingSystem=@", "Extra"), "<error>");
  EXPECT_EQ(Property("Win32_OperatingSystem=@", "Also"), "255");
  const std::string disk = "Win32_LogicalDisk.DeviceID=\"C:\"";
  EXPECT_EQ(Property(disk, "DeviceID"), "C:");
  EXPECT_EQ(Property(disk, "__RELPATH"), disk);
  for (const char* name : {"Bad", "Neg", "Real", "Flag", "NoColon"}) {
    EXPECT_EQ(Property(disk, name), "<error>") << name;
  }
  // Test_Empty is not reported as "<no class>", so its class exists, but the line adds no
  // instance.
  EXPECT_EQ(Paths("Test_Empty"), std::vector<std::string>{});
  EXPECT_EQ(Paths("Test_Array"), std::vector<std::string>{"Test_Array.Name=\"a\""});
  // 300 does not fit in sint8, so the whole array property is dropped rather than only that
  // element.
  EXPECT_EQ(Property("Test_Array.Name=\"a\"", "Numbers"), "<error>");
  CIMTYPE type = 0;
  VARTYPE vt = 0;
  // An empty value for a string array gives an array with no elements, and both the CIM type and
  // the variant type carry the array flag.
  EXPECT_EQ(Property("Test_Array.Name=\"a\"", "Words", &type, &vt), "<array 0>");
  EXPECT_EQ(type, CIM_STRING | CIM_FLAG_ARRAY);
  EXPECT_EQ(vt, VT_ARRAY | VT_BSTR);
}

TEST_F(WmiTest, EnumerationsHandOutTheirInstancesInTurn) {
  root_.WriteMachineConf(
      "wmi.a = Test_Three.Id=1\nwmi.b = Test_Three.Id=2\nwmi.c = Test_Three.Id=3\n");
  Ref<IEnumWbemClassObject> instances;
  Bstr name("Test_Three");
  ASSERT_EQ(services_->CreateInstanceEnum(name.get(), 0, nullptr, instances.Out()), S_OK);
  IWbemClassObject* objects[4] = {};
  ULONG returned = 9;
  // A count of 0 is rejected.
  EXPECT_EQ(instances->Next(WBEM_INFINITE, 0, objects, &returned), WBEM_E_INVALID_PARAMETER);
  // Asking for 2 of 3 instances returns exactly 2, so the result is WBEM_S_NO_ERROR.
  EXPECT_EQ(instances->Next(WBEM_INFINITE, 2, objects, &returned), WBEM_S_NO_ERROR);
  EXPECT_EQ(returned, 2u);
  EXPECT_EQ(Text(objects[0], "Id"), "1");
  EXPECT_EQ(Text(objects[1], "Id"), "2");
  objects[0]->Release();
  objects[1]->Release();
  // Asking for 4 when only 1 remains returns that one with WBEM_S_FALSE.
  EXPECT_EQ(instances->Next(WBEM_INFINITE, 4, objects, &returned), WBEM_S_FALSE);
  ASSERT_EQ(returned, 1u);
  EXPECT_EQ(Text(objects[0], "__RELPATH"), "Test_Three.Id=3");
  VARIANT value;
  VariantInit(&value);
  // Flags other than 0 are refused, as is a null name two lines below.
  EXPECT_EQ(objects[0]->Get(u"Id", 1, &value, nullptr, nullptr), WBEM_E_INVALID_PARAMETER);
  EXPECT_EQ(objects[0]->Get(u"Nothing", 0, &value, nullptr, nullptr), WBEM_E_NOT_FOUND);
  EXPECT_EQ(objects[0]->Get(nullptr, 0, &value, nullptr, nullptr), WBEM_E_INVALID_PARAMETER);
  objects[0]->Release();
  // Once the enumeration is used up, it keeps answering WBEM_S_FALSE with nothing returned.
  EXPECT_EQ(instances->Next(WBEM_INFINITE, 1, objects, &returned), WBEM_S_FALSE);
  EXPECT_EQ(returned, 0u);
  EXPECT_EQ(Paths("Win32_Nothing"), std::vector<std::string>{"<no class>"});
}

TEST_F(WmiTest, LogicalDisksAreTheMappedDrives) {
  const std::string folder = testing::MakeTempDirectory("wmi-drive-");
  // Maps D: to a new temporary folder; the expected list is in drive-letter order, with D: between
  // C: and Z:.
  root_.WriteMachineConf("drive_d = " + folder + "\n");
  const std::vector<std::string> disks = Paths("Win32_LogicalDisk");
  EXPECT_EQ(disks, (std::vector<std::string>{"Win32_LogicalDisk.DeviceID=\"C:\"",
                                             "Win32_LogicalDisk.DeviceID=\"D:\"",
                                             "Win32_LogicalDisk.DeviceID=\"Z:\""}));
  const std::optional<testing::ProgramResult> df =
      testing::RunProgram({"df", "-B1", "--output=size", folder});
  ASSERT_TRUE(df.has_value());
  // df prints a header line first, so the number starts after the first newline and has its
  // padding and newline stripped.
  std::string size = df->out.substr(df->out.find('\n') + 1);
  while (!size.empty() && (size.front() == ' ')) size.erase(0, 1);
  while (!size.empty() && size.back() == '\n') size.pop_back();
  EXPECT_EQ(Property("Win32_LogicalDisk.DeviceID=\"D:\"", "Size"), size);
  EXPECT_EQ(Property("Win32_LogicalDisk.DeviceID=\"D:\"", "DriveType"), "3");
  EXPECT_EQ(Property("Win32_LogicalDisk.DeviceID=\"D:\"", "MediaType"), "12");
  // With the folder gone, statvfs can no longer read a size, so Size has no value while the
  // instance remains.
  testing::RemoveTree(folder);
  // A drive whose folder is gone has no size.
  EXPECT_EQ(Property("Win32_LogicalDisk.DeviceID=\"D:\"", "Size"), "<null>");
}

TEST_F(WmiTest, AUsersDriveIsANetworkDriveOfThatUserOnly) {
  // Acting as another user needs root and an existing nobody account; without them the test fails
  // instead of skipping.
  if (::geteuid() != 0 || !UserExists(testing::kNobody)) FAIL() << "needs root and nobody";
  const std::string folder = testing::MakeTempDirectory("wmi-user-drive-");
  root_.WriteMachineConf("drive_n = " + folder + "\ndrive_n_user = nobody\n");
  const std::string path = "Win32_LogicalDisk.DeviceID=\"N:\"";
  // The drive belongs to nobody, so the test process itself does not see it.
  EXPECT_EQ(GetObjectResult(path), WBEM_E_NOT_FOUND);
  {
    // Within this block the thread acts as nobody, who sees N: as a network drive (type 4) that
    // has no media type.
    ThreadTokenOverride acting(testing::kNobody);
    EXPECT_EQ(Property(path, "DriveType"), "4");
    EXPECT_EQ(Property(path, "Description"), "Network Connection");
    EXPECT_EQ(Property(path, "MediaType"), "<null>");
  }
  testing::RemoveTree(folder);
}

}  // namespace
}  // namespace wmi_test
}  // namespace plat
