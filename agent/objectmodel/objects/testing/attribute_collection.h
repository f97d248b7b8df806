// Reading and writing an attribute collection by UTF-8 names in tests, and a table check of what
// a collection answers for names.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "agent/objectmodel/objects/component.h"
#include "common/foundation/testing/text.h"
#include "common/runtime/com_string.h"

namespace objects_testing {

// get_Item's text (expecting S_OK and a BSTR, even an empty one).
inline std::string Item(QVTAttributeCollectionI* collection, const char* name) {
  plat::BSTR value = nullptr;
  EXPECT_EQ(collection->get_Item(BSTRHolderC(foundation_testing::S(name), false).Get(), &value),
            plat::S_OK);
  EXPECT_NE(value, nullptr);
  const std::string text = foundation_testing::Utf8(StringC::FromWideText(value));
  FreeBSTR(value);
  return text;
}

// AttributeExists's flag (expecting S_OK).
inline std::int32_t Exists(QVTAttributeCollectionI* collection, const char* name) {
  std::int32_t exists = -1;
  EXPECT_EQ(
      collection->AttributeExists(BSTRHolderC(foundation_testing::S(name), false).Get(), &exists),
      plat::S_OK);
  return exists;
}

// Add (expecting S_OK).
inline void Add(QVTAttributeCollectionI* collection, const char* name, const char* value) {
  EXPECT_EQ(collection->Add(BSTRHolderC(foundation_testing::S(name), false).Get(),
                            BSTRHolderC(foundation_testing::S(value), false).Get()),
            plat::S_OK);
}

// What a collection answers for a name: get_Item's text and AttributeExists's flag.
struct ItemCaseT {
  const char* name;
  const char* value;
  std::int32_t exists;
};

inline void ExpectItems(QVTAttributeCollectionI* collection, const std::vector<ItemCaseT>& cases) {
  for (const ItemCaseT& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Item(collection, c.name), c.value);
    EXPECT_EQ(Exists(collection, c.name), c.exists);
  }
}

}  // namespace objects_testing
