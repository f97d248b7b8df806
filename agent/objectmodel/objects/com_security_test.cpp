/*
 * Tests creation of the DCOM access-control object, the contents of the one-entry access list as a
 * recording IAccessControl sees them, and InitializeComSecurity. The InitializeComSecurity tests
 * cover both lookups failing, and the rule that security is set once per process, which is checked
 * in child processes.
 */
#include "agent/objectmodel/objects/com_security.h"

#include <gtest/gtest.h>

#include <string>

#include "agent/objectmodel/objects/testing/access_control.h"
#include "platform/testing/child_process.h"
#include "platform/testing/temp_root.h"

namespace {

using objects_testing::AccessControlClassScope;
using objects_testing::RecordingAccessControlC;

TEST(ComSecurityTest, TheAccessControlObjectIsMadeOnlyWhereItsClassIsServed) {
  EXPECT_EQ(CreateDcomAccessControl(nullptr), plat::E_POINTER);

  // Nothing here serves the class unless the process registers it.
  plat::IAccessControl* object = reinterpret_cast<plat::IAccessControl*>(&object);
  EXPECT_EQ(CreateDcomAccessControl(&object), plat::REGDB_E_CLASSNOTREG);
  EXPECT_EQ(object, nullptr);

  RecordingAccessControlC access_control;
  {
    // While the scope lives, creating the class yields the recording object itself with one
    // reference; Release brings it back to 0.
    AccessControlClassScope served(&access_control);
    ASSERT_EQ(CreateDcomAccessControl(&object), plat::S_OK);
    EXPECT_EQ(object, &access_control);
    EXPECT_EQ(access_control.references, 1u);
    object->Release();
  }
  EXPECT_EQ(access_control.references, 0u);
}

TEST(ComSecurityTest, TheAccessListGrantsExecuteToOneNamedTrustee) {
  const struct {
    const char16_t* name;
    std::uint32_t type;
  } cases[] = {{u"*", plat::TRUSTEE_IS_GROUP}, {u"DOMAIN\\someone", plat::TRUSTEE_IS_USER}};
  for (const auto& c : cases) {
    std::u16string name = c.name;
    ComAccessListC list(name.data(), c.type);
    // The list holds its own copy of the name.
    name[0] = u'#';
    RecordingAccessControlC access_control;
    ASSERT_EQ(access_control.SetAccessRights(list.Access()), plat::S_OK);
    const objects_testing::RecordedAccessListT& got = access_control.recorded;
    EXPECT_EQ(got.property_entries, 1u);
    EXPECT_FALSE(got.property_named);
    EXPECT_EQ(got.list_flags, 0u);
    EXPECT_EQ(got.access_entries, 1u);
    EXPECT_EQ(got.trustee, std::u16string(c.name));
    EXPECT_FALSE(got.multiple_trustee);
    EXPECT_EQ(got.trustee_form, plat::TRUSTEE_IS_NAME);
    EXPECT_EQ(got.trustee_type, c.type);
    EXPECT_EQ(got.access_flags, plat::ACTRL_ACCESS_ALLOWED);
    EXPECT_EQ(got.access, plat::COM_RIGHTS_EXECUTE);
    EXPECT_EQ(got.inheritance, plat::NO_INHERITANCE);
    // The BSTR length equals the source length: 1 for "*", and 14 for DOMAIN\someone (6, plus the
    // backslash, plus 7).
    EXPECT_EQ(
        plat::SysStringLen(
            list.Access()->pPropertyAccessList->pAccessEntryList->pAccessList->Trustee.ptstrName),
        std::char_traits<char16_t>::length(c.name));
  }
}

TEST(ComSecurityTest, WithoutCoInitializeSecurityTheCallIsNotImplemented) {
  plat::testing::TempMachineRoot machine;
  // Each pass marks in the machine configuration either only the function or the whole module as
  // absent; both lookups then end in E_NOTIMPL.
  for (const char* absent : {"ole32.dll!CoInitializeSecurity", "ole32"}) {
    SCOPED_TRACE(absent);
    machine.WriteMachineConf(std::string("absent = ") + absent + "\n");
    RecordingAccessControlC access_control;
    EXPECT_EQ(InitializeComSecurity(&access_control, plat::RPC_C_AUTHN_LEVEL_CONNECT,
                                    plat::RPC_C_IMP_LEVEL_IDENTIFY),
              plat::E_NOTIMPL);
    // No reference is taken when the call never reaches COM.
    EXPECT_EQ(access_control.references, 0u);
  }
}

// The process's security is set once: each case runs in a process of its own.
TEST(ComSecurityTest, CoInitializeSecurityKeepsTheAccessControlObjectOnce) {
  plat::testing::TempMachineRoot machine;
  plat::testing::ChildProcess with_object([](const plat::testing::ChildChannel&) {
    // The process's security holds it from here on; the child ends as this body returns.
    RecordingAccessControlC access_control;
    if (InitializeComSecurity(&access_control, plat::RPC_C_AUTHN_LEVEL_CONNECT,
                              plat::RPC_C_IMP_LEVEL_IDENTIFY) != plat::S_OK) {
      return 1;
    }
    // Held as the process's access check.
    if (access_control.references != 1u) return 2;
    // A second call in the same process is expected to be refused with RPC_E_TOO_LATE.
    if (InitializeComSecurity(nullptr, 0, 0) != plat::RPC_E_TOO_LATE) return 3;
    return 0;
  });
  EXPECT_EQ(with_object.Wait(), 0);
  // A fresh child, so this call with no object and EOAC_NONE is the process's first and succeeds.
  plat::testing::ChildProcess without_object([](const plat::testing::ChildChannel&) {
    return InitializeComSecurity(nullptr, 0, 0) == plat::S_OK ? 0 : 1;
  });
  EXPECT_EQ(without_object.Wait(), 0);
}

}  // namespace
