/*
 * Tests ArgListC, a list of tagged argument records, and MakeArgList, which reads a printf-style
 * format and stores each argument it names as a record. The first group checks the list itself. An
 * empty list has no body, and the first add allocates one. Copies share that body and count
 * references to it, and the builder and maker functions choose the tag for each value. The second
 * group passes real variable arguments through the Make helpers and checks the records that come
 * back: length modifiers, positional and star arguments, null pointers and the 128-position table.
 * It also checks that the StringC and the std::string_view forms of the format read the same
 * arguments.
 */
#include "common/foundation/arg_list.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/foundation/testing/text.h"

namespace {

using foundation_testing::S;

// MakeArgList from the variable arguments of this call.
ArgListC Make(const char* format, ...) {
  // The va_list is usable only between va_start and va_end, so the list is built inside that
  // window; the tests read the returned records after va_end, so they must hold the values
  // themselves.
  va_list arguments;
  va_start(arguments, format);
  ArgListC list;
  MakeArgList(&list, S(format), arguments);
  va_end(arguments);
  return list;
}

// A default list allocates nothing. Count is 0 and At returns null for any index, and NoArgs is
// one shared object with the same empty state.
TEST(ArgListTest, EmptyListHasNoBody) {
  ArgListC list;
  EXPECT_EQ(list.Body(), nullptr);
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.At(0), nullptr);
  ArgListC copy = list;
  EXPECT_EQ(copy.Body(), nullptr);
  const ArgListC& none = NoArgs;
  EXPECT_EQ(none.Body(), nullptr);
  EXPECT_EQ(none.Count(), 0);
  EXPECT_EQ(&static_cast<const ArgListC&>(NoArgs), &none);  // one list, however often named
}

TEST(ArgListTest, CapacityGrowsBySixteen) {
  ArgListC list;
  list.AddInt32Arg(0);
  ASSERT_NE(list.Body(), nullptr);
  EXPECT_EQ(list.Body()->capacity, 16);
  for (int i = 1; i < 16; ++i) list.AddInt32Arg(i);
  EXPECT_EQ(list.Body()->capacity, 16);
  list.AddInt32Arg(16);
  EXPECT_EQ(list.Body()->capacity, 32);
  EXPECT_EQ(list.Count(), 17);
  for (int i = 0; i < 17; ++i) {
    ASSERT_NE(list.At(i), nullptr);
    EXPECT_EQ(list.At(i)->value.i32, i);
  }
  // At returns null for an index past the end or below zero, and does not assert, so callers may
  // probe.
  EXPECT_EQ(list.At(17), nullptr);
  EXPECT_EQ(list.At(-1), nullptr);
}

// A copy shares the body, and adding through the original after the copy shows in the copy (count
// 2), so adds write into the shared body in place.
TEST(ArgListTest, CopiesShareTheBody) {
  ArgListC list;
  list.AddInt32Arg(1);
  ArgListC copy = list;
  EXPECT_EQ(copy.Body(), list.Body());
  list.AddInt32Arg(2);
  EXPECT_EQ(copy.Count(), 2);
  EXPECT_EQ(list.Body()->RefCount(), 2);
}

// Four threads each copy and drop their own handle 5000 times. After the joins the count must be
// back to exactly 1, so concurrent copies and releases of one body must keep the reference count
// exact.
TEST(ArgListTest, FinishedListIsReleasedOnAnyThread) {
  ArgListC list;
  list.AddStringArg(S("text")).AddTextArg("copy").AddInt32Arg(1);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([copy = list]() mutable {
      for (int i = 0; i < 5000; ++i) {
        ArgListC again = copy;
        EXPECT_EQ(again.Count(), 3);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(list.Body()->RefCount(), 1);
}

TEST(ArgListTest, BuildersMakeTheirTags) {
  StringC name = S("name");
  char text[] = "text";
  ArgListC list;
  list.AddInt32Arg(-5)
      .AddUInt32Arg(0xFFFFFFFFu)
      .AddStringArg(name)
      .AddTextArg(text)
      .AddTextArg(nullptr);
  text[0] = 'X';  // the list holds its own copy
  ASSERT_EQ(list.Count(), 5);
  EXPECT_EQ(list.At(0)->tag, ArgListC::kTagInt32);
  EXPECT_EQ(list.At(0)->value.i32, -5);
  EXPECT_EQ(list.At(1)->tag, ArgListC::kTagUInt32);
  EXPECT_EQ(list.At(1)->value.u32, 0xFFFFFFFFu);
  EXPECT_EQ(list.At(2)->tag, ArgListC::kTagString);
  // A string record shares the caller's StringC representation (same Impl) rather than copying the
  // characters.
  EXPECT_EQ(list.At(2)->string.Impl(), name.Impl());
  EXPECT_EQ(list.At(3)->tag, ArgListC::kTagText);
  EXPECT_STREQ(list.At(3)->value.text, "text");
  EXPECT_EQ(list.At(4)->tag, ArgListC::kTagText);
  ASSERT_NE(list.At(4)->value.text, nullptr);
  EXPECT_STREQ(list.At(4)->value.text, "");
}

TEST(ArgListTest, RecordsAndTextsBeyondTheBodysOwnRoomKeepTheirValues) {
  // A body keeps its first records and texts in itself; a list longer than that, with texts
  // longer than that, and with records made by the caller in between, holds them all the same.
  StringC name = S("name");
  const std::string long_text(300, 't');
  std::vector<std::string> texts;
  ArgListC list;
  for (int i = 0; i < 48; ++i) {
    switch (i % 4) {
      case 0:
        list.AddInt32Arg(i);
        break;
      case 1:
        list.AddStringArg(name);
        break;
      case 2:
        // The text at every other text slot (i = 2, 10, 18, ...) is the 300-character one, so long
        // and short texts alternate across growth steps.
        texts.push_back(i % 8 == 2 ? long_text : "text " + std::to_string(i));
        list.AddTextArg(texts.back().c_str());
        break;
      default: {
        // A record built by the caller and appended whole, between records the list builds, to
        // check that both kinds survive growth and copying.
        auto* record = new ArgListC::ArgC();
        record->tag = ArgListC::kTagUInt32;
        record->value.u32 = static_cast<std::uint32_t>(i);
        list.AddArgRecord(record);
        break;
      }
    }
  }
  ArgListC copy = list;
  ASSERT_EQ(copy.Count(), 48);
  // 48 records need three growth steps, 16 then 32 then 48.
  EXPECT_EQ(copy.Body()->capacity, 48);
  for (int i = 0; i < 48; ++i) {
    SCOPED_TRACE("entry " + std::to_string(i));
    const ArgListC::ArgC* record = copy.At(i);
    switch (i % 4) {
      case 0:
        EXPECT_EQ(record->tag, ArgListC::kTagInt32);
        EXPECT_EQ(record->value.i32, i);
        break;
      case 1:
        EXPECT_EQ(record->tag, ArgListC::kTagString);
        EXPECT_EQ(record->string.Impl(), name.Impl());
        break;
      case 2:
        EXPECT_EQ(record->tag, ArgListC::kTagText);
        // Text entries sit at i = 2, 6, 10, ..., so i / 4 gives 0, 1, 2, ..., the order in which
        // they were pushed into texts.
        EXPECT_STREQ(record->value.text, texts[static_cast<std::size_t>(i / 4)].c_str());
        break;
      default:
        EXPECT_EQ(record->tag, ArgListC::kTagUInt32);
        EXPECT_EQ(record->value.u32, static_cast<std::uint32_t>(i));
        break;
    }
    // Every record is a whole one, whatever holds it: the string of a record of another kind is
    // the empty string.
    if (i % 4 != 1) {
      EXPECT_TRUE(record->string.IsEmpty());
    }
  }
}

// NewArgRecord appends a zeroed record with the given tag and returns a pointer into the list.
// Writes through that pointer show in At, and InitTime can set the record up in place.
TEST(ArgListTest, NewArgRecordAppendsAZeroRecordOfTheTag) {
  ArgListC list;
  ArgListC::ArgC* first = list.NewArgRecord(ArgListC::kTagInt64);
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(list.At(0), first);
  EXPECT_EQ(first->tag, ArgListC::kTagInt64);
  EXPECT_EQ(first->value.i64, 0);
  EXPECT_TRUE(first->string.IsEmpty());
  first->value.i64 = -7;
  list.NewArgRecord(ArgListC::kTagTime)->InitTime(5);
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list.At(0)->value.i64, -7);
  EXPECT_EQ(list.At(1)->tag, ArgListC::kTagTime);
  EXPECT_EQ(list.At(1)->value.time.low, 5u);
}

// Each maker builds a list of one record. The ArgMaker overload is chosen by the C++ type of its
// argument, and that type fixes the tag.
TEST(ArgListTest, OneElementMakers) {
  const struct {
    ArgListC list;
    std::uint32_t tag;
  } cases[] = {
      {MakeInt32ArgList(-1), ArgListC::kTagInt32},
      {MakeUInt32ArgList(7), ArgListC::kTagUInt32},
      {MakeUInt16ArgList(65535), ArgListC::kTagUInt16},
      {MakeStringArgList(S("s")), ArgListC::kTagString},
      {MakeTextArgList("t"), ArgListC::kTagText},
      {ArgMaker(std::int32_t{3}), ArgListC::kTagInt32},
      {ArgMaker(std::uint32_t{3}), ArgListC::kTagUInt32},
      {ArgMaker(std::uint16_t{3}), ArgListC::kTagUInt16},
      {ArgMaker(S("s")), ArgListC::kTagString},
      {ArgMaker("t"), ArgListC::kTagText},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(c.list.Count(), 1);
    EXPECT_EQ(c.list.At(0)->tag, c.tag);
  }
  EXPECT_EQ(MakeUInt16ArgList(65535).At(0)->value.u16, 65535);
  // A null text given to MakeTextArgList becomes an empty text, as with AddTextArg.
  EXPECT_STREQ(MakeTextArgList(nullptr).At(0)->value.text, "");
}

// Given a whole record, ArgMaker copies its tag and value, here a pointer kept as the same
// address.
TEST(ArgListTest, MakeArgCopiesTheRecord) {
  int object = 0;
  ArgListC::ArgC pointer;
  pointer.tag = ArgListC::kTagPointer;
  pointer.value.pointer = &object;
  ArgListC list = ArgMaker(pointer);
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(list.At(0)->tag, ArgListC::kTagPointer);
  EXPECT_EQ(list.At(0)->value.pointer, &object);

  // A text record's copy owns its own text, so both can be freed.
  ArgListC source = MakeTextArgList("owned");
  // The copy of a text record gets a separate buffer, so freeing either list leaves the other's
  // text intact.
  ArgListC copy = ArgMaker.MakeArg(*source.At(0));
  EXPECT_NE(copy.At(0)->value.text, source.At(0)->value.text);
  EXPECT_STREQ(copy.At(0)->value.text, "owned");

  // The string of a string record is shared, the value of any other kind copied whole.
  StringC name = S("name");
  ArgListC strings = ArgMaker(*MakeStringArgList(name).At(0));
  EXPECT_EQ(strings.At(0)->tag, ArgListC::kTagString);
  EXPECT_EQ(strings.At(0)->string.Impl(), name.Impl());
  ArgListC::ArgC guid;
  guid.tag = ArgListC::kTagGuid;
  // Every field of the guid, down to the last byte of data4, must come through the copy.
  guid.value.guid = GuidRecordT{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  ArgListC guids = ArgMaker(guid);
  EXPECT_EQ(guids.At(0)->tag, ArgListC::kTagGuid);
  EXPECT_EQ(guids.At(0)->value.guid.data1, 1u);
  EXPECT_EQ(guids.At(0)->value.guid.data4[7], 11);
}

// InitTime splits a 64-bit value into 32-bit halves. 0x123456789A gives low 0x3456789A and high
// 0x12, and sets the tag to kTagTime.
TEST(ArgListTest, InitTimeStoresTheHalves) {
  ArgListC::ArgC record;
  record.InitTime(0x123456789ALL);
  EXPECT_EQ(record.tag, ArgListC::kTagTime);
  EXPECT_EQ(record.value.time.low, 0x3456789Au);
  EXPECT_EQ(record.value.time.high, 0x12u);
}

// One expected record for ExpectIntegers: the tag and the value IntegerValue should read back.
struct Expected {
  std::uint32_t tag;
  std::int64_t value;  // the integer value read back by tag
};

// Reads the union member that the tag selects and widens it to 64 bits. Any other tag reads as 0,
// so non-integer records compare equal by value.
std::int64_t IntegerValue(const ArgListC::ArgC& record) {
  switch (record.tag) {
    case ArgListC::kTagInt16:
      return record.value.i16;
    case ArgListC::kTagInt32:
      return record.value.i32;
    case ArgListC::kTagInt64:
      return record.value.i64;
    case ArgListC::kTagUInt16:
      return record.value.u16;
    case ArgListC::kTagUInt32:
      return record.value.u32;
    case ArgListC::kTagUInt64:
      // The unsigned value is cast to signed. The test values stay below the signed maximum, so
      // they read back unchanged.
      return static_cast<std::int64_t>(record.value.u64);
    case ArgListC::kTagCodePoint:
      return record.value.code_point;
    default:
      return 0;
  }
}

// The count is asserted first so that a short list stops the check before At is called past its
// end.
void ExpectIntegers(const ArgListC& list, std::initializer_list<Expected> expected) {
  ASSERT_EQ(list.Count(), static_cast<std::int32_t>(expected.size()));
  std::int32_t i = 0;
  for (const Expected& e : expected) {
    SCOPED_TRACE("entry " + std::to_string(i));
    EXPECT_EQ(list.At(i)->tag, e.tag);
    EXPECT_EQ(IntegerValue(*list.At(i)), e.value);
    ++i;
  }
}

// Length modifiers narrow the value that was passed. %hhu of 0x1FF keeps the low byte, 255, but is
// stored under kTagInt32. %hhd of 0xFF gives -1. %hd of 0x18000 keeps 0x8000, read as -32768 in an
// Int16, and %hx keeps 0x8001 unsigned.
TEST(MakeArgListTest, IntegerConversions) {
  ExpectIntegers(Make("%hhu", 0x1FF), {{ArgListC::kTagInt32, 255}});
  ExpectIntegers(Make("%hhd", 0xFF), {{ArgListC::kTagInt32, -1}});
  ExpectIntegers(Make("%hd", 0x18000), {{ArgListC::kTagInt16, -32768}});
  ExpectIntegers(Make("%hx", 0x18001), {{ArgListC::kTagUInt16, 0x8001}});
  ExpectIntegers(Make("%d %i %c", -1, 2, 'A'),
                 {{ArgListC::kTagInt32, -1}, {ArgListC::kTagInt32, 2}, {ArgListC::kTagInt32, 65}});
  // %b is read like the other unsigned conversions, as a 32-bit unsigned value.
  ExpectIntegers(Make("%u %x %X %o %b", 1u, 2u, 3u, 4u, 0xFFFFFFFFu),
                 {{ArgListC::kTagUInt32, 1},
                  {ArgListC::kTagUInt32, 2},
                  {ArgListC::kTagUInt32, 3},
                  {ArgListC::kTagUInt32, 4},
                  {ArgListC::kTagUInt32, 0xFFFFFFFF}});
  // long is 64 bits on this platform: kept whole.
  ExpectIntegers(Make("%ld %lu", -5000000000L, 5000000000UL),
                 {{ArgListC::kTagInt64, -5000000000LL}, {ArgListC::kTagUInt64, 5000000000LL}});
  ExpectIntegers(Make("%lld %llx", -9000000000LL, 0x123456789ULL),
                 {{ArgListC::kTagInt64, -9000000000LL}, {ArgListC::kTagUInt64, 0x123456789LL}});
  ExpectIntegers(Make("%C", 0x20AC), {{ArgListC::kTagCodePoint, 0x20AC}});
  // Flags, width and precision written as digits take no argument and do not change the tag.
  ExpectIntegers(Make("%-+ #08.3d", 7), {{ArgListC::kTagInt32, 7}});
}

// Records are stored by argument position and not by the order of the directives, so %2$s written
// first still lands at index 1.
TEST(MakeArgListTest, PositionsGapsAndFields) {
  ArgListC list = Make("%2$s %1$d", 42, "second");
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list.At(0)->tag, ArgListC::kTagInt32);
  EXPECT_EQ(list.At(0)->value.i32, 42);
  EXPECT_EQ(list.At(1)->tag, ArgListC::kTagText);
  EXPECT_STREQ(list.At(1)->value.text, "second");

  // Naming only position 5 stores positions 1 to 4 as Int32 records as well, so each gap keeps its
  // place in the list.
  ExpectIntegers(Make("%5$d", 1, 2, 3, 4, 5), {{ArgListC::kTagInt32, 1},
                                               {ArgListC::kTagInt32, 2},
                                               {ArgListC::kTagInt32, 3},
                                               {ArgListC::kTagInt32, 4},
                                               {ArgListC::kTagInt32, 5}});
  // The star width and star precision each take an int argument before the string, giving three
  // records in order.
  ArgListC fields = Make("%*.*s", 6, 2, "text");
  ASSERT_EQ(fields.Count(), 3);
  EXPECT_EQ(fields.At(0)->value.i32, 6);
  EXPECT_EQ(fields.At(1)->value.i32, 2);
  EXPECT_STREQ(fields.At(2)->value.text, "text");
  // "*2$": the width at position 2, the current position does not move.
  ExpectIntegers(Make("%*2$d", 9, 4), {{ArgListC::kTagInt32, 9}, {ArgListC::kTagInt32, 4}});
  // A later kind replaces an earlier one at the same position.
  ExpectIntegers(Make("%1$d %1$u", 3u), {{ArgListC::kTagUInt32, 3}});
  // Positions below the highest that no directive names stay gaps, whatever the order.
  ArgListC gapped = Make("%4$s %1$u", 1u, 2, 3, "four");
  ASSERT_EQ(gapped.Count(), 4);
  EXPECT_EQ(gapped.At(0)->tag, ArgListC::kTagUInt32);
  EXPECT_EQ(gapped.At(1)->tag, ArgListC::kTagInt32);
  EXPECT_EQ(gapped.At(2)->value.i32, 3);
  EXPECT_STREQ(gapped.At(3)->value.text, "four");
}

// Every call passes 1, 2 and 3. The count is the number of records made, and a count of 0 marks a
// format whose directives read none of the arguments.
TEST(MakeArgListTest, DirectivesWithoutArguments) {
  const struct {
    const char* format;
    std::int32_t count;
  } cases[] = {
      {"%d %%d", 1}, {"%%", 0},    {"%y", 0},         {"%hs %d", 1},    {"%lls", 0},
      {"100%", 0},   {"%5", 0},    {"\xc3\xa9%d", 1}, {"%\xc3\xa9", 0}, {"plain", 0},
      {"%0$d", 0},   {"%*0$d", 1}, {"%.", 0},         {"%qd", 0},       {"%ls", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    EXPECT_EQ(Make(c.format, 1, 2, 3).Count(), c.count);
  }
  // The %%d after %s is a literal percent and d, so only the text is read.
  ArgListC text = Make("%s %%d", "only");
  ASSERT_EQ(text.Count(), 1);
  EXPECT_STREQ(text.At(0)->value.text, "only");
}

// %p and %lp store pointers. A null %s gives an empty text, a null %S an empty string, and a null
// %t a zero time. %t takes a pointer to a 64-bit value and splits it like InitTime.
TEST(MakeArgListTest, PointersTextsStringsAndTimes) {
  int object = 0;
  StringC name = S("name");
  std::int64_t when = 2208988800LL;  // 2040-01-01 00:00:00 UTC, beyond 32 bits of seconds
  ArgListC list =
      Make("%p %lp %s %s %S %S %t %t", &object, &object, "text", static_cast<const char*>(nullptr),
           &name, static_cast<const StringC*>(nullptr), &when,
           static_cast<const std::int64_t*>(nullptr));
  ASSERT_EQ(list.Count(), 8);
  EXPECT_EQ(list.At(0)->tag, ArgListC::kTagPointer);
  EXPECT_EQ(list.At(0)->value.pointer, &object);
  EXPECT_EQ(list.At(1)->value.pointer, &object);
  EXPECT_STREQ(list.At(2)->value.text, "text");
  EXPECT_STREQ(list.At(3)->value.text, "");
  EXPECT_EQ(list.At(4)->tag, ArgListC::kTagString);
  EXPECT_EQ(list.At(4)->string.Impl(), name.Impl());
  EXPECT_TRUE(list.At(5)->string.IsEmpty());
  EXPECT_EQ(list.At(6)->tag, ArgListC::kTagTime);
  EXPECT_EQ(list.At(6)->value.time.low, static_cast<std::uint32_t>(when));
  EXPECT_EQ(list.At(6)->value.time.high, static_cast<std::uint32_t>(when >> 32));
  EXPECT_EQ(list.At(7)->value.time.low, 0u);
}

// The position table has 128 entries. A directive naming a position beyond it is skipped without
// reading, and parsing goes on with the rest of the format.
TEST(MakeArgListTest, PositionsFrom128OnAreNotRead) {
  // Position 128 is the table's last entry: 127 gaps and the value.
  ArgListC last =
      Make("%128$d", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
           0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
           0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
           0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
           0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 77);
  ASSERT_EQ(last.Count(), 128);
  EXPECT_EQ(last.At(127)->value.i32, 77);

  // The last position is too large even for 32 bits and must still count as beyond the table.
  const char* beyond[] = {"%129$d", "%200$s", "%99999999999$d"};
  for (const char* format : beyond) {
    SCOPED_TRACE(format);
    EXPECT_EQ(Make(format, 1).Count(), 0);
  }
  // The rest of the format is still read.
  ArgListC mixed = Make("%300$d %1$s %2$u", "one", 2u);
  ASSERT_EQ(mixed.Count(), 2);
  EXPECT_STREQ(mixed.At(0)->value.text, "one");
  EXPECT_EQ(mixed.At(1)->value.u32, 2u);

  // 130 sequential directives: the first 128 are read.
  std::string many;
  // 130 sequential %d directives, but only the first 128 fit the table. Arguments 129 and 130 are
  // passed and never read.
  for (int i = 0; i < 130; ++i) many += "%d";
  ArgListC sequential =
      Make(many.c_str(), 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
           22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43,
           44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 64, 65,
           66, 67, 68, 69, 70, 71, 72, 73, 74, 75, 76, 77, 78, 79, 80, 81, 82, 83, 84, 85, 86, 87,
           88, 89, 90, 91, 92, 93, 94, 95, 96, 97, 98, 99, 100, 101, 102, 103, 104, 105, 106, 107,
           108, 109, 110, 111, 112, 113, 114, 115, 116, 117, 118, 119, 120, 121, 122, 123, 124, 125,
           126, 127, 128, 129, 130);
  ASSERT_EQ(sequential.Count(), 128);
  EXPECT_EQ(sequential.At(0)->value.i32, 1);
  EXPECT_EQ(sequential.At(127)->value.i32, 128);
}

// Like Make but writing into a list the caller already holds, to test what MakeArgList does with
// its previous contents.
void MakeInto(ArgListC* list, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  MakeArgList(list, S(format), arguments);
  va_end(arguments);
}

// MakeArgList replaces the list's body instead of editing the shared one, so kept still sees
// Int32. With no directives the list ends empty, and with a null list the arguments are still read
// and then dropped.
TEST(MakeArgListTest, ResultIsReplaced) {
  ArgListC list = MakeInt32ArgList(1);
  ArgListC kept = list;
  MakeInto(&list, "%u", 5u);
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(list.At(0)->tag, ArgListC::kTagUInt32);
  EXPECT_EQ(kept.At(0)->tag, ArgListC::kTagInt32) << "the old body is not changed";
  MakeInto(&list, "no directives");
  EXPECT_EQ(list.Count(), 0);
  MakeInto(nullptr, "%s %d", "read and dropped", 2);
}

// Same as Make, but the format goes to the std::string_view form of MakeArgList.
ArgListC MakeFromBytes(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  ArgListC list;
  MakeArgList(&list, std::string_view(format), arguments);
  va_end(arguments);
  return list;
}

// Both forms of the format must give the same tags and values, text by content and integers by
// IntegerValue.
TEST(MakeArgListTest, AFormatGivenAsItsBytesReadsTheSameArguments) {
  // Every format reads the arguments (1, 2, "three", 4) with their own types.
  const char* const formats[] = {
      "Retrieving %3$s: file %1$d of %2$d",
      "%2$u %1$d %3$s",
      "%d %%d %d %s %d",
      "100%",
      "caf\xc3\xa9 %d %d %s",
      "%\xc3\xa9%d",
      "",
      "%hd %hhu %s %u",
  };
  for (const char* format : formats) {
    SCOPED_TRACE(format);
    const ArgListC from_string = Make(format, 1, 2, "three", 4);
    const ArgListC from_bytes = MakeFromBytes(format, 1, 2, "three", 4);
    ASSERT_EQ(from_bytes.Count(), from_string.Count());
    for (std::int32_t i = 0; i < from_string.Count(); ++i) {
      EXPECT_EQ(from_bytes.At(i)->tag, from_string.At(i)->tag);
      if (from_string.At(i)->tag == ArgListC::kTagText) {
        EXPECT_STREQ(from_bytes.At(i)->value.text, from_string.At(i)->value.text);
      } else {
        EXPECT_EQ(IntegerValue(*from_bytes.At(i)), IntegerValue(*from_string.At(i)));
      }
    }
  }
  // Positions and widths written with digits of another script count as digits.
  ArgListC arabic = MakeFromBytes("%\xd9\xa2$d %\xd9\xa1$s", "one", 2);
  ASSERT_EQ(arabic.Count(), 2);
  EXPECT_STREQ(arabic.At(0)->value.text, "one");
  EXPECT_EQ(arabic.At(1)->value.i32, 2);
}

}  // namespace
