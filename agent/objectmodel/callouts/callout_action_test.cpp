/*
 * Tests for the base callout action, the multi-action's walk over its entries, the callout event
 * and the two factories. Scripted actions answer a fixed result word and status and note each run
 * in a shared journal, so a test can see which entries ran, in what order and under which action
 * context. HeldT gives the test one reference to each object for a scope, and comparing
 * LiveObjectCount before and after that scope shows that every reference taken by the multi-action
 * or the event was released. TestLogC captures the lines the multi-action logs, so their text and
 * order can be checked against the runs.
 */
#include "agent/objectmodel/callouts/callout_action.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "agent/objectmodel/callouts/callout_test_util.h"
#include "agent/objectmodel/objects/testing/object_count.h"
#include "common/foundation/text_conversions.h"
#include "common/log/log_manager.h"
#include "common/log/testing/log_test_util.h"
#include "common/prefs/kit_context.h"
#include "common/runtime/com_string.h"

namespace {

using objects_testing::LiveObjectCount;

// An action that answers a set result word and status, and notes its runs in a shared journal
// with the action context it saw while it ran.
class ScriptedActionC : public KrlCalloutActionC {
 public:
  // One journal entry: the action's id and the action context of the current kit context while it
  // ran, which the record test compares with the entry's record.
  struct RunT {
    int id;
    void* action_context;
  };
  // The journal is not owned and must outlive every run of the action.
  ScriptedActionC(int id, std::uint32_t answer, plat::HRESULT status, std::vector<RunT>* journal)
      : id_(id), answer_(answer), status_(status), journal_(journal) {}

  plat::HRESULT Run(QVTKRLCalloutEventI* event, std::uint32_t* result) override {
    if (event == nullptr || result == nullptr) return plat::E_INVALIDARG;
    // The entry is noted before the answer is written, so the journal order is the order in which
    // the multi-action invoked its entries.
    journal_->push_back({id_, GetCurrentContext()->GetActionContext()});
    *result = answer_;
    return status_;
  }

 private:
  int id_;
  std::uint32_t answer_;
  plat::HRESULT status_;
  std::vector<RunT>* journal_;
};

// Holds one reference to a new object of the class for the test's scope.
template <typename T>
struct HeldT {
  // The header says a new action starts with count 0, so the AddRef below gives the test its
  // single reference, and the destructor's Release frees the object unless something else still
  // holds it.
  T* object;
  template <typename... Args>
  explicit HeldT(Args&&... args) : object(new T(std::forward<Args>(args)...)) {
    object->AddRef();
  }
  ~HeldT() { object->Release(); }
  // Copying would release the same reference twice.
  HeldT(const HeldT&) = delete;
  HeldT& operator=(const HeldT&) = delete;
  T* operator->() const { return object; }
};

using callouts_testing::TestLogC;

// Class ids that differ only in their first field, e.g. Clsid(1) and Clsid(2); their other fields
// are non-zero, so none equals the null GUID used for entries added without a class id.
plat::CLSID Clsid(std::uint32_t first) {
  return plat::CLSID{first, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
}

TEST(CalloutActionTest, TheBaseActionAnswersItsResultWordAndRefusesNullArguments) {
  const std::int32_t live = LiveObjectCount();
  {
    HeldT<KrlCalloutEventC> event;
    HeldT<KrlCalloutActionC> action;
    std::uint32_t result = 7;
    // result_ starts at 0, so the 7 is overwritten with 0.
    EXPECT_EQ(action->Run(event.object, &result), plat::S_OK);
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(action->Run(nullptr, &result), plat::E_INVALIDARG);
    EXPECT_EQ(action->Run(event.object, nullptr), plat::E_INVALIDARG);

    // Each case names an interface and whether querying the action for it is expected to succeed;
    // the event's interface is not offered.
    callouts_testing::ExpectInterfaces(static_cast<QVTKRLCalloutActionI*>(action.object),
                                       {{"IUnknown", plat::IID_IUnknown, true},
                                        {"action", IID_QVTKRLCalloutActionI, true},
                                        {"IDispatch", plat::IID_IDispatch, true},
                                        {"event", IID_QVTKRLCalloutEventI, false}});
  }
  EXPECT_EQ(LiveObjectCount(), live);
}

TEST(CalloutMultiActionTest, StopsAtTheFirstNonZeroResultWordAndNeverResetsIt) {
  TestLogC log;
  const std::int32_t live = LiveObjectCount();
  {
    std::vector<ScriptedActionC::RunT> journal;
    HeldT<KrlCalloutEventC> event;
    event->SetName(u"before:Install");
    HeldT<KrlCalloutMultiActionC> multi;
    // The first answers 0, so the walk goes on; its status S_FALSE shows up in the log as 0x1.
    HeldT<ScriptedActionC> first(1, 0u, plat::S_FALSE, &journal);
    // The second answers 1, which stops the walk before the third entry.
    HeldT<ScriptedActionC> second(2, 1u, static_cast<plat::HRESULT>(0x80004005), &journal);
    HeldT<ScriptedActionC> third(3, 0u, plat::S_OK, &journal);
    multi->AddAction(Clsid(1), first.object);
    multi->AddAction(Clsid(2), second.object);
    multi->AddAction(Clsid(3), third.object);

    std::uint32_t result = 0;
    // The status is the last run entry's; the third is not invoked.
    EXPECT_EQ(multi->Run(event.object, &result), static_cast<plat::HRESULT>(0x80004005));
    EXPECT_EQ(result, 1u);
    ASSERT_EQ(journal.size(), 2u);
    EXPECT_EQ(journal[0].id, 1);
    EXPECT_EQ(journal[1].id, 2);

    // A second run invokes nothing and keeps the old result.
    result = 0;
    // result_ is still 1, so the loop breaks before any entry runs, status stays E_UNEXPECTED and
    // the old word 1 is written out again.
    EXPECT_EQ(multi->Run(event.object, &result), plat::E_UNEXPECTED);
    EXPECT_EQ(result, 1u);
    EXPECT_EQ(journal.size(), 2u);
    EXPECT_EQ(multi->Run(nullptr, &result), plat::E_INVALIDARG);

    // Without entries: nothing runs, E_UNEXPECTED with result 0.
    HeldT<KrlCalloutMultiActionC> empty;
    // The 9 is overwritten with the empty multi-action's result word 0.
    result = 9;
    EXPECT_EQ(empty->Run(event.object, &result), plat::E_UNEXPECTED);
    EXPECT_EQ(result, 0u);
  }
  EXPECT_EQ(LiveObjectCount(), live);

  const std::vector<std::string> texts = log.Texts();
  ASSERT_GE(texts.size(), 6u);
  // An event without task and component logs empty names.
  EXPECT_EQ(texts[0],
            "Invoking callout actions for event \u201c"
            "before:Install\u201d, task \u201c\u201d, "
            "component \u201c\u201d");
  EXPECT_EQ(texts[1].rfind("  Invoking callout action 0x", 0), 0u) << texts[1];
  EXPECT_EQ(texts[2], "  Callout returned 0x1 with action result 0x0");
  EXPECT_EQ(texts[4], "  Callout returned 0x80004005 with action result 0x1");
  EXPECT_EQ(texts[5], "Result from processing callout actions: 0x80004005");
}

// The outer multi-action passes its own result word to the inner Run, so the stopper's 3 lands
// there and ends the outer walk before the after entry.
TEST(CalloutMultiActionTest, AnInnerMultiActionsResultEndsTheOuterWalk) {
  TestLogC log;
  std::vector<ScriptedActionC::RunT> journal;
  HeldT<KrlCalloutEventC> event;
  HeldT<KrlCalloutMultiActionC> outer;
  HeldT<KrlCalloutMultiActionC> inner;
  HeldT<ScriptedActionC> stopper(1, 3u, plat::S_OK, &journal);
  HeldT<ScriptedActionC> after(2, 0u, plat::S_OK, &journal);
  inner->AddEntry(stopper.object, nullptr, nullptr);
  outer->AddEntry(inner.object, nullptr, nullptr);
  outer->AddEntry(after.object, nullptr, nullptr);
  std::uint32_t result = 0;
  // The status is the inner run's, which is the stopper's S_OK.
  EXPECT_EQ(outer->Run(event.object, &result), plat::S_OK);
  EXPECT_EQ(result, 3u);
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0].id, 1);
}

// An action that logs a line of its own and notes how many lines the log file holds after it,
// while it runs, as a crash in it would leave them.
class LogReadingActionC : public KrlCalloutActionC {
 public:
  explicit LogReadingActionC(std::vector<std::vector<std::string>>* seen) : seen_(seen) {}
  plat::HRESULT Run(QVTKRLCalloutEventI* event, std::uint32_t* result) override {
    if (event == nullptr || result == nullptr) return plat::E_INVALIDARG;
    // A line under a different category, so the file shows both the multi-action's lines and the
    // action's own line.
    GetLogManager()->LogMessage('G', 0, 0xE0010001, "\1\1i\1%1$s", "the action's own line");
    // A snapshot of the file taken inside the run: what is in it is what had been written before
    // this point.
    seen_->push_back(log_testing::ReadLines(log_testing::kLogFile));
    return plat::S_OK;
  }

 private:
  std::vector<std::vector<std::string>>* seen_;
};

TEST(CalloutMultiActionTest, TheLinesBeforeAnActionAreInTheLogWhenItRuns) {
  TestLogC log;
  std::vector<std::vector<std::string>> seen;
  HeldT<KrlCalloutEventC> event;
  event->SetName(u"before:Install");
  HeldT<KrlCalloutMultiActionC> multi;
  HeldT<LogReadingActionC> first(&seen);
  HeldT<LogReadingActionC> second(&seen);
  multi->AddEntry(first.object, nullptr, nullptr);
  multi->AddEntry(second.object, nullptr, nullptr);
  std::uint32_t result = 0;
  EXPECT_EQ(multi->Run(event.object, &result), plat::S_OK);
  // Once Run returns every line is in the file, with the manager still open.
  const std::vector<std::string> after = log_testing::ReadLines(log_testing::kLogFile);
  ASSERT_EQ(seen.size(), 2u);
  // The event's line, the action's line and the action's own line; then the first action's
  // result, the second action's line and the second's own line.
  ASSERT_EQ(seen[0].size(), 3u);
  // The three lines seen by the first action, then its return line, the second invoking line and
  // the second action's own line.
  ASSERT_EQ(seen[1].size(), 6u);
  // Six lines plus the second action's return line and the final result line.
  ASSERT_EQ(after.size(), 8u);
  // Keeps the text after the line's "] " prefix.
  const auto text = [](const std::string& line) { return line.substr(line.find("] ") + 2); };
  EXPECT_EQ(text(seen[0][1]).rfind("  Invoking callout action 0x", 0), 0u) << seen[0][1];
  EXPECT_EQ(text(seen[0][2]), "the action's own line");
  EXPECT_EQ(text(seen[1][3]), "  Callout returned 0x0 with action result 0x0");
  EXPECT_EQ(text(seen[1][4]).rfind("  Invoking callout action 0x", 0), 0u) << seen[1][4];
  EXPECT_EQ(text(seen[1][5]), "the action's own line");
  // The first six lines of the file are unchanged after the run: later lines only follow them.
  for (std::size_t i = 0; i < seen[1].size(); ++i) EXPECT_EQ(after[i], seen[1][i]);
  EXPECT_EQ(text(after[6]), "  Callout returned 0x0 with action result 0x0");
  EXPECT_EQ(text(after[7]), "Result from processing callout actions: 0x0");
}

// An event that counts how often its name is asked for.
class NameCountingEventC : public KrlCalloutEventC {
 public:
  // Counts each read so a test can see whether the multi-action asked the event for its name.
  plat::HRESULT get_Name(plat::BSTR* name) override {
    ++name_reads;
    return KrlCalloutEventC::get_Name(name);
  }
  int name_reads = 0;
};

// With the first level the four lines of a one-entry run are written and the name is read once for
// the event line; with the other two none of the multi-action's lines are written, so LogTakes is
// false and the name is never asked.
TEST(CalloutMultiActionTest, LinesTheLogLeavesOutCostNoNames) {
  const struct {
    const char* level;
    int name_reads;
    std::size_t lines;
  } cases[] = {
      {"A-z", 1, 4},
      {"G", 0, 0},
      {"C1", 0, 0},
  };
  for (const auto& c : cases) {
    log_testing::LogTestEnvironment environment;
    environment.Set("LogLevel", c.level);
    // The manager is made after the level is set, and released before the file is read, for each
    // case.
    GetLogManager();
    {
      std::vector<ScriptedActionC::RunT> journal;
      HeldT<NameCountingEventC> event;
      event->SetName(u"after:Install");
      HeldT<KrlCalloutMultiActionC> multi;
      HeldT<ScriptedActionC> action(1, 0u, plat::S_OK, &journal);
      multi->AddEntry(action.object, nullptr, nullptr);
      // The 5 is overwritten with the result word 0.
      std::uint32_t result = 5;
      EXPECT_EQ(multi->Run(event.object, &result), plat::S_OK) << c.level;
      EXPECT_EQ(result, 0u) << c.level;
      EXPECT_EQ(journal.size(), 1u) << c.level;
      EXPECT_EQ(event->name_reads, c.name_reads) << c.level;
    }
    ReleaseLogManager(true);
    EXPECT_EQ(log_testing::ReadLogTexts().size(), c.lines) << c.level;
  }
}

TEST(CalloutMultiActionTest, EntriesByClassIdAreUniqueAndHeldOnce) {
  const std::int32_t live = LiveObjectCount();
  {
    std::vector<ScriptedActionC::RunT> journal;
    HeldT<KrlCalloutMultiActionC> multi;
    HeldT<ScriptedActionC> a(1, 0u, plat::S_OK, &journal);
    HeldT<ScriptedActionC> b(2, 0u, plat::S_OK, &journal);
    multi->AddAction(Clsid(1), a.object);
    multi->AddAction(Clsid(1), b.object);  // the class id is there: nothing added
    EXPECT_EQ(multi->EntryCount(), 1u);
    EXPECT_EQ(multi->FindEntry(Clsid(1)), a.object);
    EXPECT_EQ(multi->FindEntry(Clsid(2)), nullptr);
    // Without a class id every call appends, under the null GUID.
    multi->AddEntry(b.object, nullptr, nullptr);
    multi->AddEntry(b.object, nullptr, nullptr);
    EXPECT_EQ(multi->EntryCount(), 3u);
    // The null GUID finds the first of the two entries added without a class id, both holding b.
    EXPECT_EQ(multi->FindEntry(plat::CLSID{}), b.object);

    // Removing the entry releases the multi-action's reference to a.
    multi->RemoveAction(Clsid(1));
    multi->RemoveAction(Clsid(1));  // gone: nothing happens
    EXPECT_EQ(multi->EntryCount(), 2u);
    EXPECT_EQ(multi->FindEntry(Clsid(1)), nullptr);
    // a is held by the test alone again; b twice more by the multi-action.
    EXPECT_EQ(a->AddRef(), 2u);
    a->Release();
    EXPECT_EQ(b->AddRef(), 4u);
    b->Release();
  }
  EXPECT_EQ(LiveObjectCount(), live);
}

// An action that removes its own entry, and with it the multi-action's reference, while it runs.
class SelfRemovingActionC : public KrlCalloutActionC {
 public:
  SelfRemovingActionC(KrlCalloutMultiActionC* owner, plat::CLSID clsid)
      : owner_(owner), clsid_(clsid) {}
  plat::HRESULT Run(QVTKRLCalloutEventI*, std::uint32_t* result) override {
    // This drops the multi-action's only reference to the action; the walk's own AddRef keeps it
    // alive until the walk releases it after the loop.
    owner_->RemoveAction(clsid_);
    *result = answer_;  // still alive: the run holds the action
    return plat::S_OK;
  }

 private:
  KrlCalloutMultiActionC* owner_;
  plat::CLSID clsid_;
  std::uint32_t answer_ = 0;
};

TEST(CalloutMultiActionTest, AnActionMayRemoveItsOwnEntryWhileItRuns) {
  TestLogC log;
  const std::int32_t live = LiveObjectCount();
  {
    std::vector<ScriptedActionC::RunT> journal;
    HeldT<KrlCalloutEventC> event;
    HeldT<KrlCalloutMultiActionC> multi;
    // The action starts at count 0, so after AddAction the entry holds its only reference and the
    // final Release of the walk frees it; the live count check catches a leak or an early free.
    auto* remover = new SelfRemovingActionC(multi.object, Clsid(1));
    multi->AddAction(Clsid(1), remover);  // the multi-action holds its only reference
    HeldT<ScriptedActionC> next(2, 0u, plat::S_OK, &journal);
    multi->AddAction(Clsid(2), next.object);
    // The 1 is overwritten with the multi-action's result word 0.
    std::uint32_t result = 1;
    EXPECT_EQ(multi->Run(event.object, &result), plat::S_OK);
    EXPECT_EQ(result, 0u);
    // Only the entry for Clsid(2) is left.
    EXPECT_EQ(multi->EntryCount(), 1u);
    ASSERT_EQ(journal.size(), 1u);
    // The remover writes no journal entry, so the only run noted is the next action's.
    EXPECT_EQ(journal[0].id, 2);
  }
  EXPECT_EQ(LiveObjectCount(), live);
}

TEST(CalloutMultiActionTest, AnEntrysRecordIsTheActionContextOnlyWhileItRuns) {
  TestLogC log;
  std::vector<ScriptedActionC::RunT> journal;
  HeldT<KrlCalloutEventC> event;
  // The test works on a context of its own, popped at the end, so the action contexts set here do
  // not outlast it.
  KRContextC* context = GetCurrentContext()->PushCopy();
  auto earlier = std::make_unique<CalloutPackageC>();
  // One pass starts with no action context, the other with an earlier record as the action
  // context.
  for (void* previous : {static_cast<void*>(nullptr), static_cast<void*>(earlier.get())}) {
    SCOPED_TRACE(previous == nullptr ? "no action context" : "an action context before");
    journal.clear();
    context->SetActionContext(previous);
    auto record = std::make_unique<CalloutPackageC>();
    {
      HeldT<KrlCalloutMultiActionC> multi;
      HeldT<ScriptedActionC> with_record(1, 0u, plat::S_OK, &journal);
      HeldT<ScriptedActionC> without_record(2, 0u, plat::S_OK, &journal);
      multi->AddEntry(with_record.object, record.get(), nullptr);
      multi->AddEntry(without_record.object, nullptr, nullptr);
      std::uint32_t result = 0;
      EXPECT_EQ(multi->Run(event.object, &result), plat::S_OK);
    }
    ASSERT_EQ(journal.size(), 2u);
    // While the entry with a record ran, that record was the action context.
    EXPECT_EQ(journal[0].action_context, record.get());
    // The entry without a record saw the action context from before the run, put back when the
    // first entry's run returned.
    EXPECT_EQ(journal[1].action_context, previous);
    // The record goes with its package; the context names what it named before the run, and
    // what it names can be used.
    record.reset();
    void* now = GetCurrentContext()->GetActionContext();
    EXPECT_EQ(now, previous);
    if (now != nullptr) {
      EXPECT_NE(dynamic_cast<CalloutPackageC*>(static_cast<CalloutPackageC*>(now)), nullptr);
    }
  }
  context->Pop();
}

TEST(CalloutEventTest, CarriesItsNameAndObjectsWithOneReferenceEach) {
  const std::int32_t live = LiveObjectCount();
  {
    HeldT<KrlCalloutEventC> event;
    plat::BSTR name = nullptr;
    ASSERT_EQ(event->get_Name(&name), plat::S_OK);
    // A new event answers an empty name rather than failing.
    EXPECT_EQ(plat::SysStringLen(name), 0u);
    plat::SysFreeString(name);
    event->SetName(u"after:Files");
    ASSERT_EQ(event->get_Name(&name), plat::S_OK);
    EXPECT_EQ(std::u16string(name), u"after:Files");
    plat::SysFreeString(name);

    HeldT<KrlComponentC> component;
    HeldT<KrlCalloutActionC> some_object;  // any object stands for the context and the task
    plat::IUnknown* unknown = static_cast<QVTKRLCalloutActionI*>(some_object.object);
    event->SetComponent(component.object);
    event->SetContext(unknown);
    event->SetTask(unknown);
    event->SetTask(unknown);  // the same again: still one reference for the task
    // The test's reference, the context's, the task's and this AddRef give 4; a second reference
    // for the task would give 5.
    EXPECT_EQ(unknown->AddRef(), 4u);
    unknown->Release();

    QVTKRLComponentI* got_component = nullptr;
    ASSERT_EQ(event->get_Component(&got_component), plat::S_OK);
    EXPECT_EQ(got_component, static_cast<QVTKRLComponentI*>(component.object));
    // Each getter hands out its own reference, which the caller releases.
    got_component->Release();
    plat::IUnknown* got = nullptr;
    ASSERT_EQ(event->get_Task(&got), plat::S_OK);
    EXPECT_EQ(got, unknown);
    got->Release();
    event->SetContext(nullptr);
    ASSERT_EQ(event->get_Context(&got), plat::S_OK);
    // Setting a null context leaves get_Context answering null with success.
    EXPECT_EQ(got, nullptr);

    EXPECT_EQ(event->get_Name(nullptr), plat::E_INVALIDARG);
    EXPECT_EQ(event->get_Context(nullptr), plat::E_INVALIDARG);
    EXPECT_EQ(event->get_Task(nullptr), plat::E_INVALIDARG);
    EXPECT_EQ(event->get_Component(nullptr), plat::E_INVALIDARG);
    void* view = nullptr;
    ASSERT_EQ(event->QueryInterface(plat::IID_IDispatch, &view), plat::S_OK);
    static_cast<plat::IUnknown*>(view)->Release();
    // The event offers IDispatch but not the action interface.
    EXPECT_EQ(event->QueryInterface(IID_QVTKRLCalloutActionI, &view), plat::E_NOINTERFACE);
  }
  // The event released what it held.
  EXPECT_EQ(LiveObjectCount(), live);
}

TEST(CalloutEventTest, TheComponentsNameIsLogged) {
  TestLogC log;
  HeldT<KrlCalloutEventC> event;
  event->SetName(u"after:X");
  HeldT<KrlComponentC> component;
  component->SetAttribute("unused", "1");
  plat::BSTR name = BSTRHolderC(StringC::FromWideText(u"Files"), true).Get();
  component->put_Name(name);
  plat::SysFreeString(name);
  event->SetComponent(component.object);
  HeldT<KrlCalloutMultiActionC> multi;
  std::uint32_t result = 0;
  // With no entries nothing runs, so only the event line and the result line are logged.
  EXPECT_EQ(multi->Run(event.object, &result), plat::E_UNEXPECTED);
  const std::vector<std::string> texts = log.Texts();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0],
            "Invoking callout actions for event \u201c"
            "after:X\u201d, task \u201c\u201d, "
            "component \u201c"
            "Files\u201d");
  // 0x8000FFFF is the value of E_UNEXPECTED, the status when no entry ran.
  EXPECT_EQ(texts[1], "Result from processing callout actions: 0x8000FFFF");
}

TEST(CalloutFactoriesTest, EachRequestGivesANewObject) {
  const std::int32_t live = LiveObjectCount();
  {
    const struct {
      const char* what;
      ComFactoryC* factory;
      plat::REFIID iid;
    } cases[] = {
        {"event", new KrlCalloutEventFactoryC(), IID_QVTKRLCalloutEventI},
        {"multi-action", new KrlCalloutMultiActionFactoryC(), IID_QVTKRLCalloutActionI},
    };
    // Each factory is made with new and released once its two objects have been checked, so the
    // live count covers the factories too.
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      void* one = nullptr;
      void* two = nullptr;
      ASSERT_EQ(c.factory->CreateInstance(nullptr, c.iid, &one), plat::S_OK);
      ASSERT_EQ(c.factory->CreateInstance(nullptr, c.iid, &two), plat::S_OK);
      // Two requests give two distinct objects, each with the reference released just below.
      EXPECT_NE(one, two);
      static_cast<plat::IUnknown*>(one)->Release();
      static_cast<plat::IUnknown*>(two)->Release();
      c.factory->Release();
    }
  }
  EXPECT_EQ(LiveObjectCount(), live);
}

}  // namespace
