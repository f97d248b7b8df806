/*
 * Tests the component and its collection: exact and header-backed lookup, booleans as text,
 * pooling, and a collection kept past its component. It also covers interface views with the
 * live-object count, name and priority, helpers given null, and the trace output for each trace
 * bit. ComponentHolder acts as a factory does: it takes the first reference and releases it at the
 * end. ExpectAttributes checks get_Item, AttributeExists and GetAttribute together for each name.
 */
#include "agent/objectmodel/objects/component.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "agent/describe/lines/web_line.h"
#include "agent/objectmodel/objects/testing/attribute_collection.h"
#include "agent/objectmodel/objects/testing/object_trace_scope.h"
#include "common/foundation/object_count.h"
#include "common/foundation/testing/text.h"
#include "common/log/testing/log_test_util.h"
#include "common/runtime/com_string.h"

namespace {

using foundation_testing::S;
using foundation_testing::Utf8;
using objects_testing::Exists;
using objects_testing::ExpectItems;
using objects_testing::Item;

// The process-wide count of live objects.
std::int32_t LiveObjects() {
  // Reads the count by raising it and subtracting one, then restores it; with 3 live objects, the
  // increment returns 4 and this returns 3.
  const std::int32_t count = IncrementObjectCount() - 1;
  DecrementObjectCount();
  return count;
}

// A component created as factories create them, released by the holder.
class ComponentHolder {
 public:
  ComponentHolder() : component_(new KrlComponentC()) { component_->AddRef(); }
  ~ComponentHolder() { component_->Release(); }
  KrlComponentC* operator->() const { return component_; }
  KrlComponentC* get() const { return component_; }

  KrlComponentC::AttributesC* Attributes() const {
    QVTAttributeCollectionI* attributes = nullptr;
    EXPECT_EQ(component_->get_Attributes(&attributes), plat::S_OK);
    // Releasing at once is fine because the component's own reference keeps the collection alive
    // while the holder lives; the returned pointer is borrowed.
    attributes->Release();  // the component keeps its own reference
    return static_cast<KrlComponentC::AttributesC*>(attributes);
  }

 private:
  KrlComponentC* component_;
};

// What the collection answers for a name: get_Item's text and AttributeExists's flag, and the
// component's own GetAttribute.
struct AttributeCaseT {
  const char* name;
  const char* value;
  std::int32_t exists;
};

void ExpectAttributes(KrlComponentC* component, const std::vector<AttributeCaseT>& cases) {
  QVTAttributeCollectionI* collection = nullptr;
  ASSERT_EQ(component->get_Attributes(&collection), plat::S_OK);
  auto* attributes = static_cast<KrlComponentC::AttributesC*>(collection);
  for (const AttributeCaseT& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Item(attributes, c.name), c.value);
    EXPECT_EQ(Exists(attributes, c.name), c.exists);
    // Seeded with "stale", so the check shows that GetAttribute empties the value for an absent
    // attribute.
    StringC value = S("stale");
    EXPECT_EQ(component->GetAttribute(c.name, &value), c.exists == 1);
    EXPECT_EQ(Utf8(value), c.value);
  }
  collection->Release();
}

TEST(ComponentTest, AttributesAreNamedExactlyAndReplaced) {
  ComponentHolder component;
  component->SetAttribute("href", "http://server/pkg.cab");
  component->SetAttribute(S("empty"), StringC());
  // The case variants of "href" miss, so names are exact; "empty" exists with an empty value,
  // unlike "missing".
  ExpectAttributes(component.get(), {
                                        {"href", "http://server/pkg.cab", 1},
                                        {"Href", "", 0},
                                        {"HREF", "", 0},
                                        {"empty", "", 1},
                                        {"missing", "", 0},
                                    });
  EXPECT_TRUE(component->HasAttribute(S("empty")));
  EXPECT_FALSE(component->HasAttribute(S("Href")));
  KrlComponentC::AttributesC* attributes = component.Attributes();

  // A second Set of the same name replaces the value.
  component->SetAttribute("href", "C:\\pkg.cab");
  EXPECT_EQ(Utf8(component->GetAttribute(S("href"))), "C:\\pkg.cab");
  std::int32_t count = 7;
  // Seeded with 7, so the check shows get_Count stores 0 even as it fails.
  EXPECT_EQ(attributes->get_Count(&count), plat::E_NOTIMPL);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(attributes->Unsupported(nullptr), plat::E_INVALIDARG);
  EXPECT_EQ(attributes->AttributeExists(nullptr, nullptr), plat::E_INVALIDARG);
}

TEST(ComponentTest, BooleansAreStoredAsText) {
  ComponentHolder component;
  component->SetBooleanAttribute("sourceFromCache", true);
  KrlComponentC::SetBooleanAttribute(component.get(), S("P2P"), false);
  EXPECT_EQ(Utf8(component->GetAttribute(S("sourceFromCache"))), "True");
  EXPECT_EQ(Utf8(component->GetAttribute(S("P2P"))), "False");
  component->SetBooleanAttribute("sourceFromCache", false);
  EXPECT_EQ(Utf8(GetComponentAttribute(component.get(), S("sourceFromCache"))), "False");
}

TEST(ComponentTest, EqualTextsShareOneRepresentation) {
  ComponentHolder first, second;
  first->SetAttribute(S("archiveType"), S("osd"));
  second->SetAttribute(S("archiveType"), S("osd"));
  StringC a, b;
  ASSERT_TRUE(first.Attributes()->Lookup(S("archiveType"), &a));
  ASSERT_TRUE(second.Attributes()->Lookup(S("archiveType"), &b));
  // Both lookups return the pooled text, so they share one implementation object.
  EXPECT_EQ(a.Impl(), b.Impl());
}

TEST(ComponentTest, TheHeaderLineStandsBehindTheOwnAttributes) {
  WebHdrC header("File: pkg.cab; href=http://server/pkg.cab; flag; MD5=\"abc\"");
  ComponentHolder component;
  component->put_HeaderLine(&header);
  // The own "MD5" shadows the header's only for that exact name; "md5" still reaches the header's
  // "abc".
  component->SetAttribute("MD5", "own");
  EXPECT_EQ(GetComponentHeaderLine(component.get()), &header);
  ExpectAttributes(component.get(), {
                                        {"Href", "http://server/pkg.cab", 1},  // any case
                                        {"FLAG", "", 1},    // present without a value
                                        {"MD5", "own", 1},  // the own attribute wins
                                        {"md5", "abc", 1},
                                        {"other", "", 0},
                                    });
  // With no header line, "Href" no longer exists, since the own map holds only "MD5".
  component->put_HeaderLine(nullptr);
  EXPECT_EQ(Exists(component.Attributes(), "Href"), 0);
}

TEST(ComponentTest, ACollectionKeptPastItsComponentAnswersFromItsOwnMapAlone) {
  const std::int32_t before = LiveObjects();
  WebHdrC header("File: pkg.cab; href=http://server/pkg.cab; flag");
  auto* component = new KrlComponentC();
  component->AddRef();
  component->put_HeaderLine(&header);
  component->SetAttribute("stageName", "C:\\temp\\pkg.cab");
  QVTAttributeCollectionI* collection = nullptr;
  ASSERT_EQ(component->get_Attributes(&collection), plat::S_OK);
  auto* attributes = static_cast<KrlComponentC::AttributesC*>(collection);
  EXPECT_EQ(Exists(attributes, "href"), 1);
  // The component's destructor runs here and detaches the collection, which survives on the
  // caller's reference.
  component->Release();  // the component is gone; the collection stays

  ExpectItems(attributes, {
                              {"stageName", "C:\\temp\\pkg.cab", 1},
                              {"href", "", 0},  // the header line went with the component
                              {"FLAG", "", 0},
                              {"missing", "", 0},
                          });
  // Adding to a detached collection still works, and its map alone answers afterwards.
  EXPECT_EQ(
      attributes->Add(BSTRHolderC(S("href"), false).Get(), BSTRHolderC(S("own"), false).Get()),
      plat::S_OK);
  EXPECT_EQ(Item(attributes, "href"), "own");
  collection->Release();
  // The last Release deletes the collection and restores the live count.
  EXPECT_EQ(LiveObjects(), before);
}

TEST(ComponentTest, AnswersItsViewsAndCountsEveryReference) {
  const std::int32_t before = LiveObjects();
  {
    ComponentHolder component;
    const struct {
      const char* what;
      plat::REFIID iid;
      void* view;
    } cases[] = {
        {"IUnknown", plat::IID_IUnknown, static_cast<QVTKRLComponentI*>(component.get())},
        {"QVTKRLComponentI", IID_QVTKRLComponentI, static_cast<QVTKRLComponentI*>(component.get())},
        {"InternalComponentI", IID_InternalComponentI,
         static_cast<InternalComponentI*>(component.get())},
        {"IDispatch", plat::IID_IDispatch, reinterpret_cast<void*>(1)},  // its own view
        {"QVTAttributeCollectionI", IID_QVTAttributeCollectionI, nullptr},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      // Seeded with a non-null sentinel, so the check shows that a failed query clears the out.
      void* object = reinterpret_cast<void*>(2);
      EXPECT_EQ(component->QueryInterface(c.iid, &object),
                c.view != nullptr ? plat::S_OK : plat::E_NOINTERFACE);
      if (c.view == nullptr) {
        EXPECT_EQ(object, nullptr);
      } else if (c.view != reinterpret_cast<void*>(1)) {
        EXPECT_EQ(object, c.view);
      }
      // Each successful query added a reference, which is released here to keep the count
      // balanced.
      if (object != nullptr) static_cast<plat::IUnknown*>(object)->Release();
    }
    EXPECT_EQ(component->QueryInterface(plat::IID_IUnknown, nullptr), plat::E_INVALIDARG);

    // The dispatch view: one type description, from a type library that is not registered.
    void* view = nullptr;
    ASSERT_EQ(component->QueryInterface(plat::IID_IDispatch, &view), plat::S_OK);
    auto* dispatch = static_cast<plat::IDispatch*>(view);
    plat::UINT count = 0;
    EXPECT_EQ(dispatch->GetTypeInfoCount(&count), plat::S_OK);
    EXPECT_EQ(count, 1u);
    plat::ITypeInfo* info = nullptr;
    // Out of range: with a count of 1, only index 0 is valid.
    EXPECT_EQ(dispatch->GetTypeInfo(1, 0, &info), plat::DISP_E_BADINDEX);
    EXPECT_EQ(dispatch->GetTypeInfo(0, 0, &info), plat::TYPE_E_LIBNOTREGISTERED);
    EXPECT_EQ(info, nullptr);
    dispatch->Release();

    // The collection kept after its component is released still counts.
    QVTAttributeCollectionI* attributes = nullptr;
    ASSERT_EQ(component->get_Attributes(&attributes), plat::S_OK);
    void* collection = nullptr;
    EXPECT_EQ(attributes->QueryInterface(plat::IID_IDispatch, &collection), plat::S_OK);
    static_cast<plat::IUnknown*>(collection)->Release();
    EXPECT_EQ(component->get_Attributes(nullptr), plat::E_INVALIDARG);
    attributes->Release();
    // Inside the scope, the component and its collection still count as live.
    EXPECT_GT(LiveObjects(), before);
  }
  EXPECT_EQ(LiveObjects(), before);
}

TEST(ComponentTest, NameAndPriority) {
  ComponentHolder component;
  std::uint32_t priority = 0;
  EXPECT_EQ(component->get_Priority(&priority), plat::S_OK);
  EXPECT_EQ(priority, kDefaultComponentPriority);
  // The value is stored as given; no range is enforced.
  component->put_Priority(105);
  component->get_Priority(&priority);
  EXPECT_EQ(priority, 105u);

  // A non-ASCII name survives the round trip into the system code page and back.
  component->put_Name(BSTRHolderC(S("caf\u00e9 pkg"), false).Get());
  plat::BSTR name = nullptr;
  EXPECT_EQ(component->get_Name(&name), plat::S_OK);
  EXPECT_EQ(Utf8(StringC::FromWideText(name)), "caf\u00e9 pkg");
  FreeBSTR(name);
  EXPECT_EQ(component->Install(), plat::S_OK);
  EXPECT_EQ(component->Uninstall(), plat::S_OK);
}

TEST(ComponentTest, AccessFunctionsAcceptNoComponent) {
  EXPECT_TRUE(GetComponentAttribute(nullptr, S("href")).IsEmpty());
  SetComponentAttribute(nullptr, S("href"), S("x"));
  EXPECT_EQ(GetComponentHeaderLine(nullptr), nullptr);
}

TEST(ComponentTraceTest, TheLetterCTracesTheLifeAndTheAttributesOfAComponent) {
  log_testing::LogTestEnvironment environment;
  const struct {
    const char* flags;
    bool life, get_item, add, exists;
  } cases[] = {
      {"C", true, true, true, true},
      {"C4", false, true, false, false},
      {"C0,C1,C6", true, false, false, true},
      {"L", false, false, false, false},
  };
  // "C" turns on every bit, "C4" only get_Item, "C0,C1,C6" construction, destruction and
  // AttributeExists, and "L", another letter, none.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags);
    objects_testing::ObjectTraceScope trace(c.flags);
    std::int32_t flag = -1;
    {
      ComponentHolder component;
      component->put_Name(BSTRHolderC(S("pkg"), false).Get());
      component->SetAttribute("href", "http://server/pkg.cab");
      // GetAttribute goes through the collection's get_Item, which produces the two get_Item
      // lines.
      EXPECT_EQ(Utf8(component->GetAttribute(S("href"))), "http://server/pkg.cab");
      EXPECT_EQ(component.Attributes()->AttributeExists(BSTRHolderC(S("href"), false).Get(), &flag),
                plat::S_OK);
    }
    std::string expected;
    if (c.life) expected += "KrlComponentC::KrlComponentC()\r\n";
    if (c.add) expected += "KrlComponentC::AttributesC::Add(href, http://server/pkg.cab)\r\n";
    if (c.get_item) {
      expected += "KrlComponentC::AttributesC::get_Item(href)\r\n";
      expected += "KrlComponentC::AttributesC::get_Item(href) => http://server/pkg.cab\r\n";
    }
    if (c.exists) {
      expected += "KrlComponentC::AttributesC::AttributeExists(href, " +
                  std::to_string(static_cast<long>(reinterpret_cast<std::intptr_t>(&flag))) +
                  ") = 1\r\n";
    }
    if (c.life) expected += "KrlComponentC[pkg]::~KrlComponentC()\r\n";
    const std::string text = objects_testing::ObjectTraceScope::Text();
    // Anything written before the first component line is cut off before the comparison.
    const std::size_t start = text.find("KrlComponentC");
    EXPECT_EQ(start == std::string::npos ? std::string() : text.substr(start), expected);
  }
}

}  // namespace
