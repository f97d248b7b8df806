/*
 * Exercises the layer's class table and thread initialisation through its public calls. Factories
 * are registered, found by CoGetClassObject and CoCreateInstance, and revoked by cookie, and their
 * reference counts show who holds them at each step. The helper objects count their own
 * references, so each check can see whether a call took or gave back exactly one. Other tests
 * cover per-thread initialisation counts and threading models, random GUIDs, ProgID lookup under
 * HKEY_CLASSES_ROOT, the once-only process security and the lack of a built-in access-control
 * class. The class table outlives each test, so each test that registers a class revokes it before
 * it ends.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <tuple>

#include "platform/com.h"
#include "platform/registry.h"
#include "platform/testing/access_control.h"
#include "platform/testing/temp_root.h"

namespace {

// {6B3F0C10-2A55-4E0B-9D1E-0A1B2C3D4E01}
constexpr plat::CLSID kClassA = {
    0x6B3F0C10, 0x2A55, 0x4E0B, {0x9D, 0x1E, 0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x01}};
// {6B3F0C10-2A55-4E0B-9D1E-0A1B2C3D4E02}
constexpr plat::CLSID kClassB = {
    0x6B3F0C10, 0x2A55, 0x4E0B, {0x9D, 0x1E, 0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x02}};
// {6B3F0C10-2A55-4E0B-9D1E-0A1B2C3D4E03}: the interface the made objects answer.
constexpr plat::IID kMadeIid = {
    0x6B3F0C10, 0x2A55, 0x4E0B, {0x9D, 0x1E, 0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x03}};

// An object whose references the test counts; it answers IUnknown and kMadeIid.
class MadeObject : public plat::IUnknown {
 public:
  // The count starts at 0, so whoever creates a MadeObject must AddRef it before handing it on, as
  // CreateInstance does.
  explicit MadeObject(int tag) : tag(tag) {}
  virtual ~MadeObject() = default;
  // Answers IUnknown and kMadeIid with the same pointer and one new reference; any other interface
  // nulls *object, so callers can check that it was cleared.
  plat::HRESULT QueryInterface(plat::REFIID iid, void** object) override {
    if (iid == plat::IID_IUnknown || iid == kMadeIid) {
      AddRef();
      *object = this;
      return plat::S_OK;
    }
    *object = nullptr;
    return plat::E_NOINTERFACE;
  }
  plat::ULONG AddRef() override { return ++count; }
  // Deletes itself when the count falls to zero, so a MadeObject must live on the heap; the
  // returned count lets CreateTag check that it held the last reference.
  plat::ULONG Release() override {
    const plat::ULONG left = --count;
    if (left == 0) delete this;
    return left;
  }
  int tag;
  plat::ULONG count = 0;
};

// A class factory that makes MadeObjects with its tag and counts its own references.
class TestFactory : public plat::IClassFactory {
 public:
  explicit TestFactory(int tag) : tag_(tag) {}
  plat::HRESULT QueryInterface(plat::REFIID iid, void** object) override {
    if (iid == plat::IID_IUnknown || iid == plat::IID_IClassFactory) {
      AddRef();
      *object = this;
      return plat::S_OK;
    }
    *object = nullptr;
    return plat::E_NOINTERFACE;
  }
  plat::ULONG AddRef() override { return ++count; }
  plat::ULONG Release() override { return --count; }  // lives on the test's stack
  // Holds a reference of its own around QueryInterface so that a failed query frees the object:
  // the count goes 0, AddRef 1, QueryInterface 2, Release 1, leaving the caller the only
  // reference; when the query fails it goes 1 to 0 and the object is deleted.
  plat::HRESULT CreateInstance(plat::IUnknown* outer, plat::REFIID iid, void** object) override {
    // Aggregation is refused before anything is allocated.
    if (outer != nullptr) return plat::CLASS_E_NOAGGREGATION;
    auto* made = new MadeObject(tag_);
    made->AddRef();
    const plat::HRESULT result = made->QueryInterface(iid, object);
    made->Release();
    return result;
  }
  plat::HRESULT LockServer(plat::BOOL) override { return plat::S_OK; }
  plat::ULONG count = 0;

 private:
  int tag_;
};

// An object that is no factory.
class PlainObject : public plat::IUnknown {
 public:
  // Only IUnknown is answered, so asking this object for IClassFactory fails and CoCreateInstance
  // reports E_NOINTERFACE.
  plat::HRESULT QueryInterface(plat::REFIID iid, void** object) override {
    *object = nullptr;
    if (iid != plat::IID_IUnknown) return plat::E_NOINTERFACE;
    *object = this;
    return plat::S_OK;
  }
  // Fixed return values: the object lives on the test's stack and its references are not counted.
  plat::ULONG AddRef() override { return 2; }
  plat::ULONG Release() override { return 1; }
};

// The tag of a new object of the class, or -1 with the failure in *result.
int CreateTag(plat::REFCLSID clsid, plat::HRESULT* result) {
  void* object = reinterpret_cast<void*>(1);  // must be cleared
  *result = plat::CoCreateInstance(clsid, nullptr, plat::CLSCTX_INPROC_SERVER, kMadeIid, &object);
  // On failure the out pointer must have been overwritten with null; the sentinel 1 set above
  // makes a call that leaves it untouched fail this check.
  if (plat::FAILED(*result)) {
    EXPECT_EQ(object, nullptr);
    return -1;
  }
  // The pointer came back for kMadeIid, which in this file only MadeObject answers, so the cast
  // back through IUnknown gives the made object.
  auto* made = static_cast<MadeObject*>(static_cast<plat::IUnknown*>(object));
  const int tag = made->tag;
  // Release reaching zero proves the creation path handed over exactly one reference and kept
  // none, and it frees the object.
  EXPECT_EQ(made->Release(), 0u);
  return tag;
}

// Lookup falls back to the older registration once the newer one is revoked, and a registration
// made with CLSCTX_LOCAL_SERVER still serves CreateTag's in-process request.
TEST(ComClassesTest, RegisteredClassObjectsServeCreationUntilRevoked) {
  TestFactory first(1), second(2);
  plat::DWORD cookie_first = 0, cookie_second = 0;
  plat::HRESULT result = plat::S_OK;
  // Nothing is registered for kClassA yet, so creation fails with REGDB_E_CLASSNOTREG.
  EXPECT_EQ(CreateTag(kClassA, &result), -1);
  EXPECT_EQ(result, plat::REGDB_E_CLASSNOTREG);

  ASSERT_EQ(plat::CoRegisterClassObject(kClassA, &first, plat::CLSCTX_LOCAL_SERVER,
                                        plat::REGCLS_MULTIPLEUSE, &cookie_first),
            plat::S_OK);
  EXPECT_NE(cookie_first, 0u);
  EXPECT_EQ(first.count, 1u);  // the table's reference
  EXPECT_EQ(CreateTag(kClassA, &result), 1);
  // kClassB has no registration, so creation is keyed by CLSID and not by whichever factory
  // exists.
  EXPECT_EQ(CreateTag(kClassB, &result), -1);
  EXPECT_EQ(first.count, 1u);  // creation gave its reference back

  // A later registration of the same class serves until it is revoked.
  ASSERT_EQ(plat::CoRegisterClassObject(kClassA, &second, plat::CLSCTX_INPROC_SERVER,
                                        plat::REGCLS_MULTIPLEUSE, &cookie_second),
            plat::S_OK);
  // Each registration gets its own cookie, even for the same class.
  EXPECT_NE(cookie_second, cookie_first);
  // The newer registration wins: tag 2 comes from second.
  EXPECT_EQ(CreateTag(kClassA, &result), 2);
  EXPECT_EQ(plat::CoRevokeClassObject(cookie_second), plat::S_OK);
  // Revoking releases the table's reference, taking second from 1 to 0.
  EXPECT_EQ(second.count, 0u);
  EXPECT_EQ(CreateTag(kClassA, &result), 1);
  // A cookie works once; a second revoke fails with CO_E_OBJNOTREG and changes nothing.
  EXPECT_EQ(plat::CoRevokeClassObject(cookie_second), plat::CO_E_OBJNOTREG);
  EXPECT_EQ(plat::CoRevokeClassObject(cookie_first), plat::S_OK);
  EXPECT_EQ(first.count, 0u);
  EXPECT_EQ(CreateTag(kClassA, &result), -1);
  EXPECT_EQ(result, plat::REGDB_E_CLASSNOTREG);
}

// CoGetClassObject hands out the registered object itself, through its QueryInterface, and
// CoCreateInstance needs that object to answer IClassFactory.
TEST(ComClassesTest, ClassObjectsAreAskedForTheInterface) {
  TestFactory factory(7);
  PlainObject plain;
  plat::DWORD factory_cookie = 0, plain_cookie = 0;
  ASSERT_EQ(plat::CoRegisterClassObject(kClassA, &factory, plat::CLSCTX_INPROC_SERVER, 1,
                                        &factory_cookie),
            plat::S_OK);
  ASSERT_EQ(
      plat::CoRegisterClassObject(kClassB, &plain, plat::CLSCTX_INPROC_SERVER, 1, &plain_cookie),
      plat::S_OK);

  void* object = nullptr;
  EXPECT_EQ(plat::CoGetClassObject(kClassA, plat::CLSCTX_INPROC_SERVER, nullptr,
                                   plat::IID_IClassFactory, &object),
            plat::S_OK);
  EXPECT_EQ(object, static_cast<plat::IClassFactory*>(&factory));
  // Two references: the table's, and the one CoGetClassObject handed to the caller, which is given
  // back on the next line.
  EXPECT_EQ(factory.count, 2u);
  static_cast<plat::IClassFactory*>(object)->Release();
  // The class object is asked for the interface, not the objects it makes; TestFactory lacks
  // kMadeIid, so this fails and clears object.
  EXPECT_EQ(plat::CoGetClassObject(kClassA, plat::CLSCTX_INPROC_SERVER, nullptr, kMadeIid, &object),
            plat::E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(plat::CoGetClassObject(kClassA, 1, nullptr, kMadeIid, nullptr), plat::E_INVALIDARG);

  // A class object that is no factory makes nothing; an interface the object lacks fails.
  plat::HRESULT result = plat::S_OK;
  EXPECT_EQ(CreateTag(kClassB, &result), -1);
  EXPECT_EQ(result, plat::E_NOINTERFACE);
  object = reinterpret_cast<void*>(1);
  // The factory makes a MadeObject whose QueryInterface refuses IDispatch; CreateInstance's own
  // Release then frees it and the error is passed back.
  EXPECT_EQ(plat::CoCreateInstance(kClassA, nullptr, 1, plat::IID_IDispatch, &object),
            plat::E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(plat::CoCreateInstance(kClassA, nullptr, 1, kMadeIid, nullptr), plat::E_INVALIDARG);

  EXPECT_EQ(plat::CoRevokeClassObject(factory_cookie), plat::S_OK);
  EXPECT_EQ(plat::CoRevokeClassObject(plain_cookie), plat::S_OK);
  // Back to zero: every lookup and creation gave back the factory reference it took. PlainObject
  // is not checked because its counts are fixed.
  EXPECT_EQ(factory.count, 0u);
}

// A null class object or a null cookie pointer fails, the cookie is zeroed even on failure, and a
// failed registration leaves no reference on the factory.
TEST(ComClassesTest, RegistrationRefusesNullArguments) {
  TestFactory factory(1);
  plat::DWORD cookie = 99;
  EXPECT_EQ(plat::CoRegisterClassObject(kClassA, nullptr, 1, 1, &cookie), plat::E_INVALIDARG);
  EXPECT_EQ(cookie, 0u);
  EXPECT_EQ(plat::CoRegisterClassObject(kClassA, &factory, 1, 1, nullptr), plat::E_INVALIDARG);
  EXPECT_EQ(factory.count, 0u);
}

// Initialisation is counted per thread. The matching last CoUninitialize revokes the class objects
// that thread registered while initialised, but not registrations made while it was uninitialised,
// nor those of other threads.
TEST(ComClassesTest, InitialisationCountsPerThreadAndTheLastRevokesTheThreadsClasses) {
  TestFactory mine(1), other(2);
  plat::DWORD other_cookie = 0;
  ASSERT_EQ(plat::CoRegisterClassObject(kClassB, &other, 1, 1, &other_cookie), plat::S_OK);
  std::thread([&] {
    EXPECT_EQ(plat::CoInitialize(nullptr), plat::S_OK);
    // A second initialisation on the same thread with the same model counts up and answers
    // S_FALSE.
    EXPECT_EQ(plat::CoInitializeEx(nullptr, plat::COINIT_APARTMENTTHREADED), plat::S_FALSE);
    plat::DWORD cookie = 0, kept_cookie = 0;
    ASSERT_EQ(plat::CoRegisterClassObject(kClassA, &mine, 4, 1, &cookie), plat::S_OK);
    plat::CoUninitialize();
    EXPECT_EQ(mine.count, 1u);  // still initialised once
    plat::CoUninitialize();
    EXPECT_EQ(mine.count, 0u);  // the thread's last: its class objects are revoked
    // The last uninitialisation already revoked this registration, so its cookie no longer works.
    EXPECT_EQ(plat::CoRevokeClassObject(cookie), plat::CO_E_OBJNOTREG);
    plat::CoUninitialize();  // one too many: nothing happens
    // A registration made outside initialisation is kept until it is revoked.
    ASSERT_EQ(plat::CoRegisterClassObject(kClassA, &mine, 4, 1, &kept_cookie), plat::S_OK);
    EXPECT_EQ(plat::CoInitialize(nullptr), plat::S_OK);
    plat::CoUninitialize();
    // The init/uninit pair did not revoke kept_cookie, because it was registered while the thread
    // was not initialised.
    EXPECT_EQ(mine.count, 1u);
    EXPECT_EQ(plat::CoRevokeClassObject(kept_cookie), plat::S_OK);
  }).join();
  // Another thread's registration is left alone.
  EXPECT_EQ(other.count, 1u);
  EXPECT_EQ(plat::CoRevokeClassObject(other_cookie), plat::S_OK);
}

TEST(ComClassesTest, AThreadKeepsTheModelOfItsFirstInitialisation) {
  std::thread([] {
    EXPECT_EQ(plat::CoInitializeEx(nullptr, plat::COINIT_MULTITHREADED), plat::S_OK);
    // Another model is refused without counting: one CoUninitialize ends the thread's model.
    EXPECT_EQ(plat::CoInitialize(nullptr), plat::RPC_E_CHANGED_MODE);
    EXPECT_EQ(plat::CoInitializeEx(nullptr, plat::COINIT_APARTMENTTHREADED),
              plat::RPC_E_CHANGED_MODE);
    // The same model still counts, so the thread is now initialised twice; that is why two
    // CoUninitialize calls follow.
    EXPECT_EQ(plat::CoInitializeEx(nullptr, plat::COINIT_MULTITHREADED), plat::S_FALSE);
    plat::CoUninitialize();
    plat::CoUninitialize();
    // Uninitialised: the next first initialisation sets the model again.
    EXPECT_EQ(plat::CoInitialize(nullptr), plat::S_OK);
    // CoInitialize chose the apartment model this time, so a multithreaded request is refused.
    EXPECT_EQ(plat::CoInitializeEx(nullptr, plat::COINIT_MULTITHREADED), plat::RPC_E_CHANGED_MODE);
    plat::CoUninitialize();
  }).join();
  // Each thread has its own model.
  std::thread([] {
    EXPECT_EQ(plat::CoInitializeEx(nullptr, plat::COINIT_APARTMENTTHREADED), plat::S_OK);
    // The inner thread starts uninitialised whatever its parent chose, so a different model
    // succeeds there.
    std::thread([] {
      EXPECT_EQ(plat::CoInitializeEx(nullptr, plat::COINIT_MULTITHREADED), plat::S_OK);
      plat::CoUninitialize();
    }).join();
    plat::CoUninitialize();
  }).join();
}

// Data3 >> 12 reads the top nibble, so 0x4A3F gives 4. Data4[0] & 0xC0 keeps the top two bits,
// which must be binary 10, so 0xB7 gives 0x80.
TEST(ComClassesTest, NewGuidsAreRandomVersionFourGuids) {
  std::set<std::tuple<std::uint32_t, std::uint16_t, std::uint16_t>> seen;
  for (int i = 0; i < 64; ++i) {
    plat::GUID guid = plat::GUID_NULL;
    ASSERT_EQ(plat::CoCreateGuid(&guid), plat::S_OK);
    EXPECT_EQ(guid.Data3 >> 12, 4);
    EXPECT_EQ(guid.Data4[0] & 0xC0, 0x80);
    // Only the first three fields are compared. Their 60 free bits make a repeat among 64 random
    // values vanishingly unlikely.
    seen.emplace(guid.Data1, guid.Data2, guid.Data3);
  }
  EXPECT_EQ(seen.size(), 64u);
  EXPECT_EQ(plat::CoCreateGuid(nullptr), plat::E_INVALIDARG);
}

// Sets the default value of HKEY_CLASSES_ROOT\<path> (made where missing) to the text.
void SetClassesText(const std::u16string& path, const std::u16string& text) {
  plat::HKEY key = nullptr;
  ASSERT_EQ(plat::RegCreateKeyExW(plat::HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0,
                                  plat::KEY_ALL_ACCESS, nullptr, &key, nullptr),
            plat::ERROR_SUCCESS);
  // A null value name writes the key's default value. The size counts bytes including the
  // terminating NUL, so u"ab" takes (2 + 1) * 2 = 6 bytes.
  ASSERT_EQ(plat::RegSetValueExW(key, nullptr, 0, plat::REG_SZ,
                                 reinterpret_cast<const std::uint8_t*>(text.c_str()),
                                 static_cast<plat::DWORD>((text.size() + 1) * sizeof(char16_t))),
            plat::ERROR_SUCCESS);
  plat::RegCloseKey(key);
}

// Both the ProgID key name and the CLSID text format are checked; each failure leaves GUID_NULL in
// the output, replacing the kMadeIid preset.
TEST(ComClassesTest, ProgIdsAreReadFromTheClassesRoot) {
  plat::testing::TempMachineRoot machine;
  SetClassesText(u"QVT.Test.Lower\\CLSID", u"{6b3f0c10-2a55-4e0b-9d1e-0a1b2c3d4e01}");
  SetClassesText(u"QVT.Test.Upper\\CLSID", u"{6B3F0C10-2A55-4E0B-9D1E-0A1B2C3D4E02}");
  // One hex digit short of a full CLSID.
  SetClassesText(u"QVT.Test.Short\\CLSID", u"{6B3F0C10-2A55-4E0B-9D1E-0A1B2C3D4E0}");
  // A valid CLSID followed by an extra character.
  SetClassesText(u"QVT.Test.Trailing\\CLSID", u"{6B3F0C10-2A55-4E0B-9D1E-0A1B2C3D4E02}x");
  SetClassesText(u"QVT.Test.NoBrace\\CLSID", u"6B3F0C10-2A55-4E0B-9D1E-0A1B2C3D4E02");
  // Has a default value but no CLSID subkey.
  SetClassesText(u"QVT.Test.NoClass", u"a ProgID without its CLSID key");
  // A CLSID under a nested key, so the cases can check that a ProgID containing a backslash does
  // not reach it.
  SetClassesText(u"QVT.Test.Upper\\Inner\\CLSID", u"{6B3F0C10-2A55-4E0B-9D1E-0A1B2C3D4E01}");
  const struct {
    const char16_t* prog_id;
    plat::HRESULT result;
    plat::CLSID clsid;
  } cases[] = {
      {u"QVT.Test.Lower", plat::S_OK, kClassA},
      {u"qvt.test.UPPER", plat::S_OK, kClassB},  // key names ignore case
      {u"QVT.Test.Short", plat::CO_E_CLASSSTRING, plat::GUID_NULL},
      {u"QVT.Test.Trailing", plat::CO_E_CLASSSTRING, plat::GUID_NULL},
      {u"QVT.Test.NoBrace", plat::CO_E_CLASSSTRING, plat::GUID_NULL},
      {u"QVT.Test.NoClass", plat::CO_E_CLASSSTRING, plat::GUID_NULL},
      {u"QVT.Test.Unknown", plat::CO_E_CLASSSTRING, plat::GUID_NULL},
      {u"QVT.Test.Upper\\Inner", plat::CO_E_CLASSSTRING, plat::GUID_NULL},
      {u"", plat::CO_E_CLASSSTRING, plat::GUID_NULL},
  };
  for (const auto& c : cases) {
    // SCOPED_TRACE takes narrow text, so each char16_t is narrowed; that is enough for these ASCII
    // names.
    SCOPED_TRACE(std::string(c.prog_id, c.prog_id + std::char_traits<char16_t>::length(c.prog_id)));
    // Preset to a value no case expects, so a call that leaves the output untouched fails the
    // check.
    plat::CLSID clsid = kMadeIid;
    EXPECT_EQ(plat::CLSIDFromProgID(c.prog_id, &clsid), c.result);
    EXPECT_EQ(clsid, c.clsid);
  }
  plat::CLSID clsid = kClassA;
  EXPECT_EQ(plat::CLSIDFromProgID(nullptr, &clsid), plat::E_INVALIDARG);
  EXPECT_EQ(plat::CLSIDFromProgID(u"x", nullptr), plat::E_INVALIDARG);
}

// The process's security is set once; each case runs in a process of its own.
TEST(ComClassesDeathTest, ProcessSecurityIsSetOnceAndKeepsItsAccessControl) {
  // Each step runs only if all the steps before it matched, and the exit code carries the result
  // out of the child. A MadeObject is rejected as access control, and so is a null one; then the
  // recording object is accepted and holds one reference. A later call is RPC_E_TOO_LATE even with
  // EOAC_NONE.
  EXPECT_EXIT(
      {
        static plat::testing::RecordingAccessControlC access_control;
        MadeObject not_access_control(1);
        bool ok = plat::CoInitializeSecurity(
                      &not_access_control, -1, nullptr, nullptr, plat::RPC_C_AUTHN_LEVEL_CONNECT,
                      plat::RPC_C_IMP_LEVEL_IDENTIFY, nullptr, plat::EOAC_ACCESS_CONTROL,
                      nullptr) == plat::E_INVALIDARG;
        ok = ok &&
             plat::CoInitializeSecurity(nullptr, -1, nullptr, nullptr, 2, 2, nullptr,
                                        plat::EOAC_ACCESS_CONTROL, nullptr) == plat::E_INVALIDARG;
        ok = ok && plat::CoInitializeSecurity(&access_control, -1, nullptr, nullptr, 2, 2, nullptr,
                                              plat::EOAC_ACCESS_CONTROL, nullptr) == plat::S_OK;
        ok = ok && access_control.references == 1;
        ok = ok && plat::CoInitializeSecurity(nullptr, -1, nullptr, nullptr, 2, 2, nullptr,
                                              plat::EOAC_NONE, nullptr) == plat::RPC_E_TOO_LATE;
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// Asking for CLSID_DCOMAccessControl without registering one fails; object is preset to its own
// address so the test can see it cleared to null.
TEST(ComClassesTest, NoAccessControlClassIsRegistered) {
  void* object = &object;
  EXPECT_EQ(plat::CoCreateInstance(plat::CLSID_DCOMAccessControl, nullptr,
                                   plat::CLSCTX_INPROC_SERVER, plat::IID_IAccessControl, &object),
            plat::REGDB_E_CLASSNOTREG);
  EXPECT_EQ(object, nullptr);
}

}  // namespace
