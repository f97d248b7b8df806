/*
 * Exercises the string representations through the factory interface and, where a test needs the
 * body, through StringImplC directly: construction in each encoding, reads and searches by index,
 * comparisons, changes in place, new representations, conversion to other encodings, formatting
 * and concurrent readers. The helpers make texts either with FromBytes, which may hand back the
 * shared empty or one-character objects, or with NewImpl, which always gives a new object that one
 * handle holds and may therefore be changed. Most tests check results against a reference built
 * separately: code points read back with CharAt, a plain search over them, or a byte-by-byte
 * comparison. Tests that set the machine's code page use a fixture with a temporary machine root
 * of its own.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/foundation/arg_list.h"
#include "common/foundation/counted_ptr.h"
#include "common/foundation/encoding_names.h"
#include "common/foundation/text_codec.h"
#include "common/kitcore/string_impl_c.h"
#include "common/kitcore/testing/string_impl_test_util.h"
#include "common/kitcore_api/kitcore.h"
#include "platform/testing/temp_root.h"
#include "platform/text.h"

namespace {

using ImplPtr = CountedPtrM<StringImplI>;

// Every test reaches the factory through this one call, so GetFactory on any representation can be
// compared against it.
StringImplFactoryI* Factory() { return GetStringImplFactory(1); }

// A representation of UTF-8 text through FromText (shared ones for "" and single ASCII bytes).
ImplPtr Utf8(const std::string& text) {
  // The handle takes over the reference the factory returns. For "" and a single ASCII byte the
  // result is a shared immortal object, so a handle made here must not be used for changes in
  // place.
  return ImplPtr(
      Factory()->FromBytes(text.data(), static_cast<std::uint32_t>(text.size()), kEncUtf8));
}

// A fresh representation that one handle holds, so it may be changed in place.
ImplPtr Fresh(const std::string& text, const char* encoding = kEncUtf8) {
  // NewImpl always makes a new object, so IsShared stays false while only this handle holds it,
  // and Erase, Insert, Append and the case mappings may change it. Passing kEncVutf8 stores the
  // bytes unchecked and leaves the character count unknown, which lets tests reach the uncounted
  // state.
  return ImplPtr(
      Factory()->NewImpl(text.data(), static_cast<std::uint32_t>(text.size()), encoding));
}

// Borrows the UTF-8 buffer, copies ByteLength bytes out of it and checks the byte after them.
// Every test that reads text this way therefore also checks that the text is NUL-terminated. The
// buffer goes back through ReleaseBuffer in the same encoding before returning.
std::string Text(StringImplI* impl) {
  char* buffer = nullptr;
  EXPECT_TRUE(impl->GetBuffer(&buffer, kEncUtf8));
  std::string text(buffer, impl->ByteLength(kEncUtf8));
  EXPECT_EQ(buffer[text.size()], '\0');
  impl->ReleaseBuffer(buffer, kEncUtf8);
  return text;
}

// Every character read by index, plus the 0 that CharAt gives right after the end.
void ExpectCharacters(StringImplI* impl, const std::u32string& expected) {
  // Reads every index in ascending order, so the position cache is driven forward one character at
  // a time.
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(impl->CharAt(static_cast<std::int32_t>(i)), static_cast<std::uint32_t>(expected[i]))
        << "index " << i;
  }
  EXPECT_EQ(impl->CharAt(static_cast<std::int32_t>(expected.size())), 0u);
  EXPECT_EQ(impl->Length(), static_cast<std::int32_t>(expected.size()));
}

// Reduces a comparison to -1, 0 or 1, because Compare may return any magnitude (a byte difference
// or a length difference, as a later test shows).
int Sign(std::int32_t value) { return (value > 0) - (value < 0); }

// ---- Construction

TEST(StringImplTest, NoBytesGiveTheSharedEmptyRepresentation) {
  // When no bytes are given, every name maps to the one shared empty object: known, unknown and
  // null alike, whether or not the pointer is null.
  const char* encodings[] = {kEncAscii, kEncUtf8,           kEncWchar,
                             kEncVutf8, "no-such-encoding", nullptr};
  for (const char* encoding : encodings) {
    EXPECT_EQ(Factory()->FromBytes("x", 0, encoding), GetEmptyStringImpl());
    EXPECT_EQ(Factory()->FromBytes(nullptr, 0, encoding), GetEmptyStringImpl());
  }
  // FromText and FromUTF16 stop at the terminator, so an empty or null text gives that same
  // object.
  EXPECT_EQ(Factory()->FromText("", kEncUtf16), GetEmptyStringImpl());
  EXPECT_EQ(Factory()->FromUTF16(u""), GetEmptyStringImpl());
  EXPECT_EQ(Factory()->FromUTF16(nullptr), GetEmptyStringImpl());
}

TEST(StringImplTest, SingleAsciiByteGivesTheSameRepresentationInAnyEncoding) {
  // For the byte 'A' the same cached object comes back whatever the encoding name, an unknown one
  // included. NewImpl, by contrast, gives the empty text for an unknown name.
  StringImplI* first = Factory()->FromBytes("A", 1, kEncUtf8);
  const char* encodings[] = {kEncAscii, kEncWchar, kEncUtf16be, "no-such-encoding"};
  for (const char* encoding : encodings) {
    EXPECT_EQ(Factory()->FromBytes("A", 1, encoding), first) << encoding;
  }
  EXPECT_EQ(Factory()->FromChar('A'), first);
  EXPECT_EQ(Factory()->FromText("A", kEncSystem8), first);
  // A different byte gives a different cached object.
  EXPECT_NE(Factory()->FromBytes("B", 1, kEncUtf8), first);
  EXPECT_EQ(first->Length(), 1);
  EXPECT_EQ(first->CharAt(0), static_cast<std::uint32_t>('A'));
}

TEST(StringImplTest, SharedRepresentationsAreImmortal) {
  // Releasing three more times than the test acquired, and letting a handle go out of scope, must
  // leave both immortal objects intact, because their AddRef and Release do nothing.
  StringImplI* shared[] = {Factory()->FromBytes("q", 1, kEncUtf8), GetEmptyStringImpl()};
  for (StringImplI* impl : shared) {
    EXPECT_TRUE(impl->IsShared());
    for (int i = 0; i < 3; ++i) impl->Release();
    { ImplPtr handle(impl); }
    EXPECT_TRUE(impl->IsShared());
    EXPECT_EQ(impl->GetFactory(), Factory());
  }
  // FromBytes still returns a working "q" after the extra releases.
  EXPECT_EQ(Text(Factory()->FromBytes("q", 1, kEncUtf8)), "q");
}

TEST(StringImplTest, ByteAboveAsciiIsDecodedIntoANewRepresentation) {
  // A single byte of 0x80 or more is never taken from the cache: each call makes a new, unshared
  // object. Latin-1 reads the byte as U+0080, while ASCII (out of range) and UTF-8 (a lone
  // continuation byte) both read it as U+FFFD.
  struct Case {
    const char* encoding;
    std::uint32_t code_point;
  } cases[] = {
      {kEncLatin1, 0x80}, {kEncAscii, 0xFFFD}, {kEncUtf8, 0xFFFD},  // a lone continuation byte
  };
  for (const Case& c : cases) {
    StringImplI* first = Factory()->FromBytes("\x80", 1, c.encoding);
    // The handle releases first at the end of each round, even though first was obtained as a raw
    // pointer.
    ImplPtr hold_first(first);
    ImplPtr second(Factory()->FromBytes("\x80", 1, c.encoding));
    EXPECT_NE(first, second.get()) << c.encoding;
    // The raw pointer holds no reference, so only hold_first counts and the object is not shared.
    EXPECT_FALSE(first->IsShared());
    EXPECT_EQ(first->Length(), 1);
    EXPECT_EQ(first->CharAt(0), c.code_point) << c.encoding;
  }
}

TEST(StringImplTest, NewImplIsAlwaysANewRepresentation) {
  ImplPtr a(Factory()->NewImpl("A", 1, kEncUtf8));
  ImplPtr b(Factory()->NewImpl("A", 1, kEncUtf8));
  EXPECT_NE(a.get(), b.get());
  EXPECT_NE(a.get(), Factory()->FromChar('A'));
  EXPECT_FALSE(a->IsShared());
  // Copying the handle adds a reference. From then on IsShared is true, which is what rules out
  // changing the text in place.
  ImplPtr copy = a;
  EXPECT_TRUE(a->IsShared());
}

TEST(StringImplTest, UnknownEncodingGivesAValidEmptyText) {
  // Names the library does not know, near misses of real names and null included, give an empty
  // text rather than a failure.
  const char* names[] = {"latin1", "utf-8", nullptr};
  for (const char* name : names) {
    ImplPtr impl(Factory()->NewImpl("abc", 3, name));
    EXPECT_EQ(impl->Length(), 0);
    EXPECT_TRUE(impl->IsEmpty());
    EXPECT_EQ(Text(impl.get()), "");
    // The cast relies on NewImpl returning a plain StringImplC. The body must still own a buffer
    // of at least one byte holding the NUL, as Assign promises for an unknown name.
    auto* body = static_cast<StringImplC*>(impl.get());
    ASSERT_NE(body->Bytes(), nullptr);
    EXPECT_GE(body->Capacity(), 1u);
    EXPECT_EQ(body->Bytes()[0], 0);
  }
}

TEST(StringImplTest, EncodingNamesMatchInEitherCase) {
  // The Latin-1 byte 0xE9 becomes the two UTF-8 bytes C3 A9 even though the name is spelled in
  // capitals.
  ImplPtr impl(Factory()->NewImpl("caf\xe9", 4, "ISO-8859-1"));
  EXPECT_EQ(Text(impl.get()), "caf\xc3\xa9");
}

// Each input ends partway through a character: two bytes of a three-byte UTF-8 sequence, one odd
// byte after a whole UTF-16 unit, or a high surrogate with no low one after it. The partial tail
// becomes a single U+FFFD, and the characters before it are kept.
TEST(StringImplTest, IncompleteLastCharacterBecomesReplacement) {
  struct Case {
    std::string bytes;
    const char* encoding;
    std::u32string expected;
  } cases[] = {
      {"A\xE2\x82", kEncUtf8, U"A\uFFFD"},
      {std::string("A\0B", 3), kEncWchar, U"A\uFFFD"},
      {std::string("\x3D\xD8", 2), kEncUtf16le, U"\uFFFD"},  // a high surrogate alone
  };
  for (const Case& c : cases) {
    ImplPtr impl(
        Factory()->NewImpl(c.bytes.data(), static_cast<std::uint32_t>(c.bytes.size()), c.encoding));
    ExpectCharacters(impl.get(), c.expected);
  }
}

TEST(StringImplTest, UncheckedUtf8IsTakenAsItIs) {
  // vutf8 copies the bytes unchanged, yet CharAt still decodes them, so the two-byte sequence
  // reads as one character.
  ImplPtr impl(Factory()->FromBytes("\xC3\xA9x", 3, kEncVutf8));
  EXPECT_EQ(Text(impl.get()), "\xC3\xA9x");
  ExpectCharacters(impl.get(), U"\u00E9x");
}

// NewImpl with vutf8 must agree with a default-constructed body loaded by Assign from the same
// bytes: same stored bytes, same terminator, same capacity and same length. Malformed sequences
// and an embedded NUL are stored as given, and the name also matches in capitals.
TEST(StringImplTest, NewImplOfUncheckedBytesLoadsThemAsAssignDoes) {
  const struct {
    const char* name;
    std::string bytes;
    const char* encoding;
  } cases[] = {
      {"no bytes", "", kEncVutf8},
      {"one byte", "A", kEncVutf8},
      {"text", "C:\\Program Files\\setup.msi", kEncVutf8},
      {"malformed",
       "a\x80"
       "b\xE2\x82",
       kEncVutf8},
      {"a NUL inside", std::string("a\0b", 3), kEncVutf8},
      {"name in capitals", "abc", "VUTF8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto size = static_cast<std::uint32_t>(c.bytes.size());
    ImplPtr impl(Factory()->NewImpl(c.bytes.data(), size, c.encoding));
    ImplPtr again(Factory()->NewImpl(c.bytes.data(), size, c.encoding));
    EXPECT_NE(impl.get(), again.get());
    EXPECT_FALSE(impl->IsShared());
    // A stack object used only to produce the reference capacity and length; no handle ever holds
    // it.
    StringImplC assigned;
    assigned.Assign(c.bytes.data(), size, kEncVutf8);
    const auto* body = static_cast<StringImplC*>(impl.get());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(body->Bytes()), body->Size()), c.bytes);
    EXPECT_EQ(body->Bytes()[body->Size()], 0);
    // Equal capacities mean both ways of loading size their buffers alike for every input here,
    // the empty one included.
    EXPECT_EQ(body->Capacity(), assigned.Capacity());
    EXPECT_EQ(impl->Length(), assigned.Length());
  }
  // A null pointer with a non-zero length is read as no bytes at all.
  ImplPtr none(Factory()->NewImpl(nullptr, 5, kEncVutf8));
  EXPECT_TRUE(none->IsEmpty());
  EXPECT_EQ(static_cast<StringImplC*>(none.get())->Bytes()[0], 0);
}

TEST(StringImplTest, FromCharAndFromUtf16) {
  // FromChar writes the code point as UTF-8 of two or four bytes. 0x80000000 has no UTF-8 form, so
  // it yields the shared empty object.
  ImplPtr e_acute(Factory()->FromChar(0xE9));
  EXPECT_EQ(Text(e_acute.get()), "\xC3\xA9");
  ImplPtr emoji(Factory()->FromChar(0x1F600));
  EXPECT_EQ(Text(emoji.get()), "\xF0\x9F\x98\x80");
  EXPECT_EQ(Factory()->FromChar(0x80000000u), GetEmptyStringImpl());
  // FromUTF16 joins the surrogate pair for U+1F600 into one character, giving 7 in all.
  ImplPtr wide(Factory()->FromUTF16(u"h\u00E9llo\U0001F600"));
  ExpectCharacters(wide.get(), U"h\u00E9llo\U0001F600");
}

TEST(StringImplTest, ReserveGrowsByHalfOrToTheNextMultipleOfEight) {
  // The first capacity is 4 bytes (3 plus the NUL) rounded up to 8. For 9 bytes the growth step is
  // 8 * 3 / 2 = 12, then 12 | 31 = 31, then plus 1, which gives 32. The bytes survive each growth.
  ImplPtr impl = Fresh("abc");
  auto* body = static_cast<StringImplC*>(impl.get());
  EXPECT_EQ(body->Capacity(), 8u);  // 3 bytes and the NUL, rounded up to 8
  body->Reserve(8);
  EXPECT_EQ(body->Capacity(), 8u);  // enough already
  body->Reserve(9);
  EXPECT_EQ(body->Capacity(), 32u);  // ((8 * 3 / 2) | 31) + 1
  body->Reserve(100);
  EXPECT_EQ(body->Capacity(), 104u);  // 100 rounded up beats ((32 * 3 / 2) | 31) + 1 = 64
  EXPECT_EQ(Text(impl.get()), "abc");
}

// ---- Queries

TEST(StringImplTest, FindsFollowTheirIndexRules) {
  // index is the "after" argument of Find and the "before" argument of FindLast. Find starts just
  // past index. FindLast takes only matches that end at or before index: in "abab" before 3, "ab"
  // at 2 would end at 4, so the answer is 0. Before 4, or before any index past the end, the whole
  // text counts. Matches may overlap ("aa" in "aaa" after 0 is 1), and an empty pattern finds
  // nothing.
  struct Case {
    const char* text;
    const char* pattern;
    std::int32_t index;
    std::int32_t find;
    std::int32_t find_last;
  } cases[] = {
      {"abab", "b", -1, 1, 3},
      {"abab", "b", 1, 3, -1},
      {"abab", "ab", -1, 0, 2},
      {"abab", "ab", 3, -1, 0},
      {"abab", "ab", 4, -1, 2},
      {"abab", "ab", 99, -1, 2},
      {"abab", "", -1, -1, -1},
      {"abab", "abc", -1, -1, -1},
      {"", "a", -1, -1, -1},
      {"aaa", "aa", -1, 0, 1},
      {"aaa", "aa", 0, 1, -1},
      {"x\u00E9\u20ACy\u00E9\u20AC", "\u00E9\u20AC", -1, 1, 4},
      {"x\u00E9\u20ACy\u00E9\u20AC", "\u00E9\u20AC", 3, 4, 1},
      {"\U0001F600a\U0001F600a", "\U0001F600a", -1, 0, 2},
      {"\U0001F600a\U0001F600a", "\U0001F600a", 0, 2, -1},
  };
  for (const Case& c : cases) {
    ImplPtr text = Utf8(c.text);
    ImplPtr pattern = Utf8(c.pattern);
    EXPECT_EQ(text->Find(pattern.get(), c.index), c.find)
        << c.text << " / " << c.pattern << " after " << c.index;
    EXPECT_EQ(text->FindLast(pattern.get(), c.index), c.find_last)
        << c.text << " / " << c.pattern << " before " << c.index;
    // A match moves the position cache; reads by index stay right.
    ImplPtr reference = Fresh(c.text);
    for (std::int32_t i = reference->Length(); i >= 0; --i) {
      EXPECT_EQ(text->CharAt(i), reference->CharAt(i)) << c.text << " index " << i;
    }
  }
}

// Searches agree with a search over decoded code points, whether the text is all single bytes
// (searched by bytes) or not, counted or not, and with texts holding unchecked bytes.
TEST(StringImplTest, FindsAgreeWithACodePointSearch) {
  const std::vector<std::string> alphabets = {
      "ab",                                        // single bytes only
      "a\xff",                                     // single bytes, one reading as U+FFFD
      std::string("ab") + "\xc3\xa9",              // a two-byte character
      std::string("a") + "\xef\xbf\xbd" + "\xff",  // U+FFFD and an unchecked byte that reads as it
  };
  // A fixed seed makes every run see the same texts and patterns.
  std::mt19937 random(7);
  for (const std::string& alphabet : alphabets) {
    // The alphabet's pieces: whole sequences, so texts are built from characters.
    std::vector<std::string> pieces;
    // Splits the alphabet into whole characters by the lead byte: 0xC0 and up gives two bytes,
    // 0xE0 and up gives three, and anything else gives one. The alphabets hold only one-, two- and
    // three-byte characters plus the 0xFF byte, which stays a piece of its own.
    for (std::size_t i = 0; i < alphabet.size();) {
      std::size_t n = (static_cast<unsigned char>(alphabet[i]) >= 0xC0 &&
                       static_cast<unsigned char>(alphabet[i]) < 0xF8)
                          ? (static_cast<unsigned char>(alphabet[i]) >= 0xE0 ? 3 : 2)
                          : 1;
      pieces.push_back(alphabet.substr(i, n));
      i += n;
    }
    for (int round = 0; round < 300; ++round) {
      std::string text, pattern;
      // A text has 0 to 11 pieces and a pattern 1 to 3, so empty texts and patterns longer than
      // the text both occur.
      int text_length = static_cast<int>(random() % 12);
      int pattern_length = 1 + static_cast<int>(random() % 3);
      for (int i = 0; i < text_length; ++i) text += pieces[random() % pieces.size()];
      for (int i = 0; i < pattern_length; ++i) pattern += pieces[random() % pieces.size()];
      ImplPtr impl = Fresh(text, kEncVutf8);
      // Even rounds leave the vutf8 text uncounted, so both states are checked against the same
      // reference.
      if (round % 2) impl->Length();  // counted: the single-byte search applies
      ImplPtr needle = Fresh(pattern, kEncVutf8);

      // The reference: code points as CharAt reads them.
      std::vector<std::uint32_t> chars, wanted;
      // The reference comes from CharAt, so an unchecked 0xFF and a real U+FFFD are the same
      // character here, and the searches must treat them as equal.
      for (std::int32_t i = 0; i < impl->Length(); ++i) chars.push_back(impl->CharAt(i));
      for (std::int32_t i = 0; i < needle->Length(); ++i) wanted.push_back(needle->CharAt(i));
      auto matches_at = [&](std::size_t start) {
        return start + wanted.size() <= chars.size() &&
               std::equal(wanted.begin(), wanted.end(), chars.begin() + start);
      };
      const auto n = static_cast<std::int32_t>(chars.size());
      // from runs from -1, which means the whole text, to n, where no start remains for Find.
      for (std::int32_t from = -1; from <= n; ++from) {
        std::int32_t expected = -1;
        // The first match starting after from; matches_at checks that the pattern fits before the
        // end.
        for (std::int32_t i = from + 1; i < n && expected < 0; ++i) {
          if (matches_at(i)) expected = i;
        }
        EXPECT_EQ(impl->Find(needle.get(), from), expected)
            << text << " / " << pattern << " " << from;
        std::int32_t expected_char = -1;
        for (std::int32_t i = from + 1; i < n && expected_char < 0; ++i) {
          if (chars[i] == wanted[0]) expected_char = i;
        }
        // The reference for FindChar uses the pattern's first code point only.
        EXPECT_EQ(impl->FindChar(wanted[0], from), expected_char) << text << " " << from;
        // A negative or past-the-end "before" means the whole text. A match must end at or before
        // end, so the scan starts at end minus the pattern length: with n 5, a pattern of 2 and
        // from 3, the candidates are 1, then 0.
        std::int32_t end = (from < 0 || from > n) ? n : from;
        std::int32_t expected_last = -1;
        for (std::int32_t i = end - static_cast<std::int32_t>(wanted.size()); i >= 0; --i) {
          if (matches_at(i)) {
            expected_last = i;
            break;
          }
        }
        EXPECT_EQ(impl->FindLast(needle.get(), from), expected_last)
            << text << " / " << pattern << " " << from;
      }
    }
  }
}

// The same index rules as the text searches, for one code point. In "aba", after 0 skips index 0
// and finds 2; before 2 looks only at indices 0 and 1; before 5 lies past the end and covers the
// whole text.
TEST(StringImplTest, CharacterFindsFollowTheirIndexRules) {
  struct Case {
    const char* text;
    std::uint32_t code_point;
    std::int32_t index;
    std::int32_t find;
    std::int32_t find_last;
  } cases[] = {
      {"aba", 'a', -1, 0, 2},
      {"aba", 'a', 2, -1, 0},
      {"aba", 'a', 0, 2, -1},
      {"aba", 'b', 5, -1, 1},
      {"aba", 'z', -1, -1, -1},
      {"\u00E9x\u00E9", 0xE9, 0, 2, -1},
      {"\u00E9x\u00E9", 0xE9, 2, -1, 0},
      {"\u00E9x\u00E9", 0xE9, -7, 0, 2},  // negative: the whole text
  };
  for (const Case& c : cases) {
    ImplPtr text = Utf8(c.text);
    EXPECT_EQ(text->FindChar(c.code_point, c.index), c.find) << c.text << " after " << c.index;
    EXPECT_EQ(text->FindLastChar(c.code_point, c.index), c.find_last)
        << c.text << " before " << c.index;
  }
}

// Each character of the text is tested for membership in the set. In "  ab  " with " " and index
// 1, FindFirstOf starts at 2 and finds 4, FindLastOf looks only at index 0, and FindLastNotOf
// finds nothing there. With an empty set, every character counts as "not of".
TEST(StringImplTest, SetFindsTestEveryCodePointOfTheSet) {
  struct Case {
    const char* text;
    const char* set;
    std::int32_t index;
    std::int32_t first_of;
    std::int32_t last_of;
    std::int32_t first_not_of;
    std::int32_t last_not_of;
  } cases[] = {
      {"  ab  ", " ", -1, 0, 5, 2, 3},
      {"  ab  ", " ", 1, 4, 0, 2, -1},
      {"  ab  ", "ba", -1, 2, 3, 0, 5},
      {"abc", "", -1, -1, -1, 0, 2},  // an empty set matches nothing
      {"abc", "", 0, -1, -1, 1, -1},
      {"x\u20ACy\u00E9", "\u00E9\u20AC", -1, 1, 3, 0, 2},
      {"abc", "abc", -1, 0, 2, -1, -1},
  };
  for (const Case& c : cases) {
    ImplPtr text = Utf8(c.text);
    ImplPtr set = Utf8(c.set);
    EXPECT_EQ(text->FindFirstOf(set.get(), c.index), c.first_of) << c.text << " " << c.index;
    EXPECT_EQ(text->FindLastOf(set.get(), c.index), c.last_of) << c.text << " " << c.index;
    EXPECT_EQ(text->FindFirstNotOf(set.get(), c.index), c.first_not_of) << c.text << " " << c.index;
    EXPECT_EQ(text->FindLastNotOf(set.get(), c.index), c.last_not_of) << c.text << " " << c.index;
  }
}

// The shared empty object overrides these methods. Each answers as a zero-length text would, and
// Substring returns the object itself.
TEST(StringImplTest, EmptyRepresentationFindsNothing) {
  StringImplI* empty = GetEmptyStringImpl();
  ImplPtr a = Utf8("a");
  EXPECT_EQ(empty->Find(a.get(), -1), -1);
  EXPECT_EQ(empty->FindLast(a.get(), -1), -1);
  EXPECT_EQ(empty->FindChar('a', -1), -1);
  EXPECT_EQ(empty->FindFirstNotOf(GetEmptyStringImpl(), -1), -1);
  EXPECT_EQ(empty->Length(), 0);
  EXPECT_EQ(empty->CharAt(0), 0u);
  EXPECT_EQ(empty->ByteLength(kEncWchar), 0u);
  EXPECT_EQ(empty->Substring(0, 3), empty);
}

// Negative indices and indices at or past the length give 0, the largest int32 included. Index 2
// is the last character in both texts, one byte long in the first and three bytes long in the
// second.
TEST(StringImplTest, CharAtOutsideTheTextIsZero) {
  struct Case {
    const char* text;
    std::uint32_t last;
  } cases[] = {{"abc", 'c'}, {"a\u00E9\u20AC", 0x20AC}};
  for (const Case& c : cases) {
    ImplPtr impl = Utf8(c.text);
    EXPECT_EQ(impl->CharAt(-1), 0u);
    EXPECT_EQ(impl->CharAt(-100), 0u);
    EXPECT_EQ(impl->CharAt(3), 0u);  // CharAt(Length)
    EXPECT_EQ(impl->CharAt(0x7FFFFFFF), 0u);
    EXPECT_EQ(impl->CharAt(2), c.last);
  }
}

// Reading far past the end may leave the cache at the end of the text, since Seek reports the byte
// length with the end index there. Every later read, forward or back from that point, must still
// land on the right character. Character 5, U+1F600, starts at byte 8 after a (1), é (2), b (1), €
// (3) and c (1).
TEST(StringImplTest, SeekPastTheEndKeepsLaterReadsRight) {
  // Counted (utf8) and uncounted (vutf8) non-ASCII texts, walked in every order.
  const char* encodings[] = {kEncUtf8, kEncVutf8};
  for (const char* encoding : encodings) {
    ImplPtr impl = Fresh("a\u00E9b\u20ACc\U0001F600d", encoding);
    EXPECT_EQ(impl->CharAt(50), 0u);
    EXPECT_EQ(impl->CharAt(6), static_cast<std::uint32_t>('d'));
    EXPECT_EQ(impl->CharAt(7), 0u);
    EXPECT_EQ(impl->CharAt(5), 0x1F600u);
    EXPECT_EQ(impl->CharAt(1), 0xE9u);
    EXPECT_EQ(impl->CharAt(50), 0u);
    EXPECT_EQ(impl->CharAt(4), static_cast<std::uint32_t>('c'));
    ExpectCharacters(impl.get(), U"a\u00E9b\u20ACc\U0001F600d");
  }
}

// Indices from -2 to length + 2 inclusive move the cache both ways by any distance, and indices
// outside the text must give 0.
TEST(StringImplTest, RandomIndexOrderAlwaysReadsTheRightCharacter) {
  const std::u32string expected = U"x\u00E9\u20AC\U0001F600yz\u00E9\u00E9abc\u20AC\U0001F600q";
  ImplPtr impl = Fresh("x\u00E9\u20AC\U0001F600yz\u00E9\u00E9abc\u20AC\U0001F600q", kEncVutf8);
  std::mt19937 random(7);
  std::uniform_int_distribution<int> pick(-2, static_cast<int>(expected.size()) + 2);
  for (int i = 0; i < 2000; ++i) {
    int index = pick(random);
    std::uint32_t want =
        index >= 0 && index < static_cast<int>(expected.size()) ? expected[index] : 0;
    ASSERT_EQ(impl->CharAt(index), want) << "index " << index << " step " << i;
  }
}

// ---- Comparisons

TEST(StringImplTest, CompareOrdersByCodePointThenLength) {
  // Compare orders by code point, so "ABC" sorts before "abc" and U+00C9 before U+00E9.
  // CompareIgnoreCase folds case first, which makes those pairs equal.
  struct Case {
    const char* a;
    const char* b;
    int compare;
    int ignore_case;
  } cases[] = {
      {"abc", "abcd", -1, -1},
      {"abc", "abc", 0, 0},
      {"ABC", "abc", -1, 0},
      {"b", "a", 1, 1},
      {"\u00E9", "z", 1, 1},
      {"\u00C9", "\u00E9", -1, 0},
      {"", "a", -1, -1},
      {"", "", 0, 0},
      // KELVIN SIGN lowers to k: equal code points, then the byte lengths decide.
      {"\u212A", "k", 1, 1},
      // A text used up first sorts first, however many bytes its characters take.
      {"\u212A", "kab", 1, -1},
  };
  for (const Case& c : cases) {
    ImplPtr a = Utf8(c.a);
    ImplPtr b = Utf8(c.b);
    EXPECT_EQ(Sign(a->Compare(b.get())), c.compare) << c.a << " / " << c.b;
    EXPECT_EQ(Sign(b->Compare(a.get())), -c.compare) << c.b << " / " << c.a;
    EXPECT_EQ(Sign(a->CompareIgnoreCase(b.get())), c.ignore_case) << c.a << " / " << c.b;
    EXPECT_EQ(Sign(b->CompareIgnoreCase(a.get())), -c.ignore_case) << c.b << " / " << c.a;
  }
  ImplPtr self = Fresh("same");
  // The same object on both sides must compare as 0.
  EXPECT_EQ(self->Compare(self.get()), 0);
}

// Compare returns a value, not just a sign: the first differing bytes subtracted as unsigned
// values, or, when one text is a prefix of the other, the difference of their byte lengths. So
// "abcdef" against "ab" gives 4, "" against "abc" gives -3, and é (lead byte 0xC3) against z gives
// 0xC3 - 'z'. Texts of 8, 17 and 300 bytes put the difference at varied places, and embedded NULs
// compare like any other byte.
TEST(StringImplTest, CompareGivesTheFirstByteDifferenceElseTheLengthDifference) {
  const std::string path = "C:\\Program Files\\Veldrane\\Launcher\\cache\\pkg-0042\\setup.msi";
  std::string late = path;
  late.back() = 'j';  // 'i' - 'j' at the last byte
  const std::string long_text(300, 'x');
  std::string long_late = long_text;
  long_late[250] = 'y';
  const struct {
    std::string a;
    std::string b;
    std::int32_t compare;
  } cases[] = {
      {"abc", "abd", 'c' - 'd'},
      {"b", "a", 1},
      {"a", "z", 'a' - 'z'},
      {"\u00E9", "z", 0xC3 - 'z'},
      {"abc", "abcd", -1},
      {"abcdef", "ab", 4},
      {"", "abc", -3},
      {"abcdefgh", "abcdefgi", 'h' - 'i'},
      {"abcdefghijklmnopq", "abcdefghijklmnopr", 'q' - 'r'},
      {path, path, 0},
      {path, late, 'i' - 'j'},
      {path, path + "x", -1},
      {long_text, long_text, 0},
      {long_text, long_late, 'x' - 'y'},
      {long_text + "abc", long_text, 3},
      {std::string("a\0b", 3), std::string("a\0c", 3), 'b' - 'c'},
      {std::string("a\0", 2), "a", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a + " / " + c.b);
    // vutf8 keeps the bytes exactly as given, NULs included, so byte differences reach Compare
    // unchanged.
    ImplPtr a = Fresh(c.a, kEncVutf8);
    ImplPtr b = Fresh(c.b, kEncVutf8);
    EXPECT_EQ(a->Compare(b.get()), c.compare);
    EXPECT_EQ(b->Compare(a.get()), -c.compare);
    // A representation of another implementation is read through the interface.
    ImplPtr foreign(new ForeignStringImplC(b.get()));
    EXPECT_EQ(a->Compare(foreign.get()), c.compare);
  }
}

TEST(StringImplTest, CompareFindsTheFirstDifferenceAtEveryPlace) {
  // Texts of every length up to past two runs of the 64 bytes compared at a time (so that each
  // block and word of every way of comparing, and each drawn-back last one, holds a difference
  // somewhere), differing at every place, by a byte above or below or by one of 0x80 or more,
  // against the first differing byte found one by one.
  for (std::size_t size = 0; size <= 140; ++size) {
    std::string text;
    // The 50 letters 'A' to 'r' keep every byte below 0x80. A change of 0x80 - 'A' then lifts the
    // byte at that place to 0x80 or more, which tests that bytes are read as unsigned.
    for (std::size_t i = 0; i < size; ++i) text += static_cast<char>('A' + i % 50);
    ImplPtr base = Fresh(text, kEncVutf8);
    for (std::size_t place = 0; place < size; ++place) {
      for (int change : {-3, 1, 0x80 - 'A'}) {
        std::string other = text;
        other[place] = static_cast<char>(other[place] + change);
        ImplPtr changed = Fresh(other, kEncVutf8);
        // With 'A' in text and 0x80 in other, the result is 65 - 128 = -63, negative as an
        // unsigned byte comparison demands.
        const std::int32_t expected = std::int32_t{static_cast<std::uint8_t>(text[place])} -
                                      std::int32_t{static_cast<std::uint8_t>(other[place])};
        ASSERT_EQ(base->Compare(changed.get()), expected) << size << " bytes, at " << place;
        ASSERT_EQ(changed->Compare(base.get()), -expected) << size << " bytes, at " << place;
      }
    }
    ImplPtr same = Fresh(text, kEncVutf8);
    EXPECT_EQ(base->Compare(same.get()), 0) << size;
    // A prefix that is one byte shorter gives -1 at every size, 0 included.
    ImplPtr longer = Fresh(text + "!", kEncVutf8);
    EXPECT_EQ(base->Compare(longer.get()), -1) << size;
    EXPECT_EQ(longer->Compare(base.get()), 1) << size;
  }
}

// Runs of digits compare by numeric value with leading zeros ignored, so when the values tie, as
// in "a2" and "a02", the texts are equal. Other characters compare by code point, or after case
// folding when ignore_case is set: "B" is below "a" as is but above it when folded, and in "x1"
// against "xa" the digit comes first.
TEST(StringImplTest, CompareNaturalOrdersDigitRunsByValue) {
  struct Case {
    const char* a;
    const char* b;
    bool ignore_case;
    int expected;
  } cases[] = {
      {"file9", "file10", false, -1},
      {"a2", "a02", false, 0},
      {"007", "7", false, 0},
      {"B", "a", false, -1},
      {"B", "a", true, 1},
      {"x1", "xa", false, -1},
      {"abc", "abcd", false, -1},
      {"abc", "abc", false, 0},
      {"", "", false, 0},
      {"a10b", "a10c", false, -1},
      {"a10b2", "a010b10", false, -1},
      // Runs far beyond 32 bits compare by value, not by an overflowing sum.
      {"v4294967296", "v4294967295", false, 1},
      {"n123456789012345678901234567890", "n123456789012345678901234567891", false, -1},
      {"n999999999999999999999999999999", "n1000000000000000000000000000000", false, -1},
      {"n000000000000000000000000000000005", "n5", false, 0},
      // Digits of other scripts have their values: ARABIC-INDIC DIGIT THREE is 3.
      {"x\u0663", "x3", false, 0},
      {"x\u0663", "x4", false, -1},
      {"\u00C9a", "\u00E9b", true, -1},
  };
  for (const Case& c : cases) {
    ImplPtr a = Utf8(c.a);
    ImplPtr b = Utf8(c.b);
    EXPECT_EQ(a->CompareNatural(b.get(), c.ignore_case), c.expected)
        << c.a << " / " << c.b << " ignore case " << c.ignore_case;
    EXPECT_EQ(b->CompareNatural(a.get(), c.ignore_case), -c.expected)
        << c.b << " / " << c.a << " ignore case " << c.ignore_case;
  }
}

// The empty object's own comparisons: equal to another empty text, below every non-empty one, and
// a non-empty text compared against it is positive.
TEST(StringImplTest, EmptyRepresentationComparesBelowAnyText) {
  StringImplI* empty = GetEmptyStringImpl();
  ImplPtr a = Utf8("a");
  ImplPtr also_empty = Fresh("");
  EXPECT_EQ(empty->Compare(a.get()), -1);
  EXPECT_EQ(empty->CompareIgnoreCase(a.get()), -1);
  EXPECT_EQ(empty->CompareNatural(a.get(), true), -1);
  EXPECT_EQ(empty->Compare(also_empty.get()), 0);
  EXPECT_EQ(empty->CompareNatural(empty, false), 0);
  EXPECT_GT(a->Compare(empty), 0);
}

// ---- Changes in place

TEST(StringImplTest, EraseRemovesCharactersAndKeepsCountsRight) {
  // Each text first reads its last character, which leaves the position cache at the far end, so
  // Erase must keep that cache consistent with the shorter text. A negative count erases to the
  // end, and a start past the end erases nothing.
  struct Case {
    const char* text;
    std::int32_t start;
    std::int32_t count;
    std::u32string expected;
  } cases[] = {
      {"abcd", 2, 10, U"ab"},
      {"abcd", 1, 2, U"ad"},
      {"abcd", 0, 1, U"bcd"},
      {"abcd", -3, 1, U"bcd"},  // a negative start is 0
      {"abcd", 1, -1, U"a"},
      {"abcd", 0, -1, U""},
      {"abcd", 9, 1, U"abcd"},
      {"abcd", 2, 0, U"abcd"},
      {"a\u00E9b\u20ACc", 1, 3, U"ac"},
      {"a\u00E9b\u20ACc", 3, -1, U"a\u00E9b"},
      {"\U0001F600\u00E9", 0, 1, U"\u00E9"},
  };
  const char* encodings[] = {kEncUtf8, kEncVutf8};
  for (const char* encoding : encodings) {
    for (const Case& c : cases) {
      ImplPtr impl = Fresh(c.text, encoding);
      impl->CharAt(impl->Length() - 1);  // a cache at the far end
      impl->Erase(c.start, c.count);
      ExpectCharacters(impl.get(), c.expected);
      // ByteLength must match the stored text, so the byte length is kept in step with the
      // characters removed.
      EXPECT_EQ(impl->ByteLength(kEncUtf8), Text(impl.get()).size());
    }
  }
}

TEST(StringImplTest, InsertKeepsEveryIndexRightWhenTheCacheLiesFurtherRight) {
  // primed is read before the insertion, leaving the cache at or beyond the insertion point.
  // Everything from that point on then shifts. In "abcdefgh" primed at 6, inserting é at 1 moves
  // 'g' from index 6, byte 6 to index 7, byte 8, since é takes two bytes.
  struct Case {
    const char* text;
    const char* encoding;
    std::int32_t primed;  // index read before the insertion, which sets the cache
    std::int32_t index;
    const char* inserted;
    std::u32string expected;
  } cases[] = {
      {"abcdefgh", kEncVutf8, 6, 1, "\u00E9", U"a\u00E9bcdefgh"},
      {"abcdefgh", kEncUtf8, 6, 1, "\u00E9", U"a\u00E9bcdefgh"},
      // Close to the cache: the insertion point is found walking back from it.
      {"abcdefgh", kEncVutf8, 6, 5, "\u00E9", U"abcde\u00E9fgh"},
      {"a\u00E9\u20ACd\u00E9\u20ACgh", kEncUtf8, 7, 6, "\u00E9",
       U"a\u00E9\u20ACd\u00E9\u20AC\u00E9gh"},
      {"a\u00E9cd\u20ACfgh", kEncUtf8, 6, 2, "\u00E9", U"a\u00E9\u00E9cd\u20ACfgh"},
      {"a\u00E9cd\u20ACfgh", kEncUtf8, 7, 0, "\U0001F600x", U"\U0001F600xa\u00E9cd\u20ACfgh"},
      {"a\u00E9cd", kEncUtf8, 3, 4, "\u20AC", U"a\u00E9cd\u20AC"},
      {"a\u00E9cd", kEncUtf8, 3, 40, "\u20AC", U"a\u00E9cd\u20AC"},  // past the end: appended
      {"a\u00E9cd", kEncUtf8, 3, -2, "z", U"za\u00E9cd"},            // negative: at the start
  };
  for (const Case& c : cases) {
    ImplPtr impl = Fresh(c.text, c.encoding);
    impl->CharAt(c.primed);
    ImplPtr inserted = Utf8(c.inserted);
    impl->Insert(c.index, inserted.get());
    ExpectCharacters(impl.get(), c.expected);
    // Walking backwards from the end must agree too.
    ImplPtr again = Fresh(c.text, c.encoding);
    again->CharAt(c.primed);
    again->Insert(c.index, inserted.get());
    for (std::int32_t i = static_cast<std::int32_t>(c.expected.size()) - 1; i >= 0; --i) {
      EXPECT_EQ(again->CharAt(i), static_cast<std::uint32_t>(c.expected[i])) << "index " << i;
    }
  }
}

// The empty text adds no bytes and no characters.
TEST(StringImplTest, InsertOfEmptyTextChangesNothing) {
  ImplPtr impl = Fresh("abc");
  impl->Insert(1, GetEmptyStringImpl());
  EXPECT_EQ(Text(impl.get()), "abc");
}

// The source is the target itself and grows during the call, yet the result must hold the text as
// it was before: "a" + "abé" + "bé" for the insert, and two copies for the append.
TEST(StringImplTest, InsertAndAppendOfATextIntoItself) {
  ImplPtr impl = Fresh("ab\u00E9");
  impl->Insert(1, impl.get());
  EXPECT_EQ(Text(impl.get()), "aab\u00E9b\u00E9");
  ExpectCharacters(impl.get(), U"aab\u00E9b\u00E9");
  ImplPtr twice = Fresh("x\u20AC");
  twice->Append(twice.get());
  EXPECT_EQ(Text(twice.get()), "x\u20ACx\u20AC");
  EXPECT_EQ(twice->Length(), 4);
}

// Appends characters of one to four UTF-8 bytes. The hundred single bytes after them make the
// buffer grow, and the count stays right at 4 + 100 = 104.
TEST(StringImplTest, AppendCharGrowsTheText) {
  ImplPtr impl = Fresh("");
  const std::u32string characters = U"a\u00E9\u20AC\U0001F600";
  for (char32_t c : characters) impl->AppendChar(static_cast<std::uint32_t>(c));
  impl->AppendChar(0x80000000u);  // no UTF-8 form: nothing appended
  ExpectCharacters(impl.get(), characters);
  EXPECT_EQ(Text(impl.get()), "a\u00E9\u20AC\U0001F600");
  for (int i = 0; i < 100; ++i) impl->AppendChar('z');
  EXPECT_EQ(impl->Length(), 104);
  EXPECT_EQ(impl->CharAt(103), static_cast<std::uint32_t>('z'));
}

TEST(StringImplTest, AppendAddsTheOtherText) {
  ImplPtr impl = Fresh("ab");
  ImplPtr other = Utf8("\u00E9\u20AC");
  impl->Append(other.get());
  impl->Append(GetEmptyStringImpl());
  ExpectCharacters(impl.get(), U"ab\u00E9\u20AC");
}

// A mapping may change a character's byte length either way (the existing notes give the sizes),
// while the character count must stay the same. Characters with no case mapping, or outside the
// BMP, stay as they are.
TEST(StringImplTest, CaseMappingCrossesUtf8LengthBoundaries) {
  struct Case {
    const char* text;
    const char* upper;
    const char* lower;
  } cases[] = {
      {"abcXYZ", "ABCXYZ", "abcxyz"},
      {"\u0131", "I", "\u0131"},                         // dotless i: two bytes up to one
      {"\u017F", "S", "\u017F"},                         // long s
      {"\u0130", "\u0130", "i"},                         // I with dot: two bytes down to one
      {"\u212A", "\u212A", "k"},                         // KELVIN SIGN: three bytes down to one
      {"\u2126", "\u2126", "\u03C9"},                    // OHM SIGN: three bytes down to two
      {"\u00FF", "\u0178", "\u00FF"},                    // y with diaeresis
      {"\u00B5", "\u039C", "\u00B5"},                    // micro sign
      {"\uFF41\uFF3A", "\uFF21\uFF3A", "\uFF41\uFF5A"},  // the last ranges of both tables
      {"\u20AC\U0001F600\u0250", "\u20AC\U0001F600\u0250", "\u20AC\U0001F600\u0250"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    ImplPtr upper = Fresh(c.text);
    std::int32_t length = upper->Length();
    upper->ToUpper();
    EXPECT_EQ(Text(upper.get()), c.upper) << c.text;
    EXPECT_EQ(upper->Length(), length);
    ImplPtr lower = Fresh(c.text);
    lower->ToLower();
    EXPECT_EQ(Text(lower.get()), c.lower) << c.text;
    EXPECT_EQ(lower->Length(), length);
  }
}

TEST(StringImplTest, CaseMappingOfALongTextGrowsTheBuffer) {
  std::string text;
  for (int i = 0; i < 300; ++i) text += "\u0131";  // 2 bytes each, 1 byte upper
  for (int i = 0; i < 300; ++i) text += "\u023F";  // in neither table
  for (int i = 0; i < 300; ++i) text += "\u2126";  // 3 bytes, 2 bytes lower
  ImplPtr impl = Fresh(text);
  impl->ToUpper();
  impl->ToLower();
  EXPECT_EQ(impl->Length(), 900);
  EXPECT_EQ(impl->CharAt(0), static_cast<std::uint32_t>('i'));
  EXPECT_EQ(impl->CharAt(899), 0x03C9u);
}

// Lowercase Latin, Greek alpha and fullwidth z move up. Neighbors just outside the ranges ('{',
// 0x60, 0xFF5B), uppercase letters, 0, 0xFFFF and code points above the BMP stay as they are.
TEST(StringImplTest, UpperCaseTableIsSearchedFromItsFirstRange) {
  struct Case {
    std::uint32_t code_point;
    std::uint32_t upper;
  } cases[] = {
      {'a', 'A'},         {'z', 'Z'},       {'A', 'A'},       {'{', '{'},
      {0x60, 0x60},       {0xFF5A, 0xFF3A}, {0xFF5B, 0xFF5B}, {0xFFFF, 0xFFFF},
      {0x1F600, 0x1F600}, {0x3B1, 0x391},   {0, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(UnicodeToUpper(c.code_point), c.upper) << c.code_point;
}

// ---- New representations

TEST(StringImplTest, SubstringTakesCharactersFromTheStart) {
  // Counts are in characters. A negative start is 0, a negative count or one past the end takes
  // the rest, and a start past the end gives the empty text.
  struct Case {
    const char* text;
    std::int32_t start;
    std::int32_t count;
    const char* expected;
  } cases[] = {
      {"abcdef", 1, 2, "bc"},
      {"abcdef", 4, -1, "ef"},
      {"abcdef", 4, 10, "ef"},
      {"abcdef", -3, 2, "ab"},
      {"abcdef", 9, 2, ""},
      {"abcdef", 2, 0, ""},
      {"a\u00E9\u20AC\U0001F600z", 1, 3, "\u00E9\u20AC\U0001F600"},
      {"a\u00E9\u20AC\U0001F600z", 3, -1, "\U0001F600z"},
  };
  for (const Case& c : cases) {
    ImplPtr text = Utf8(c.text);
    ImplPtr part(Factory()->Substring(text.get(), c.start, c.count));
    EXPECT_EQ(Text(part.get()), c.expected) << c.text << " " << c.start << " " << c.count;
    // Compared against a text built fresh from the expected bytes, so the part's character count
    // must be right as well as its bytes.
    EXPECT_EQ(part->Length(), ImplPtr(Factory()->FromText(c.expected, kEncUtf8))->Length());
  }
  ImplPtr text = Utf8("whole");
  // Asking for the whole text, from 0 or from a negative start, returns the same object rather
  // than a copy.
  EXPECT_EQ(text->Substring(0, -1), text.get());
  EXPECT_EQ(text->Substring(-4, -1), text.get());
}

TEST(StringImplTest, ConcatJoinsBothTexts) {
  struct Case {
    const char* first;
    const char* second;
    const char* expected;
  } cases[] = {
      {"ab", "\u00E9\u20AC", "ab\u00E9\u20AC"},
      {"", "x", "x"},
      {"x", "", "x"},
      {"", "", ""},
  };
  // In every case here, both-empty included, Concat gives an unshared object whose count is the
  // sum of the two counts.
  for (const Case& c : cases) {
    ImplPtr first = Utf8(c.first);
    ImplPtr second = Utf8(c.second);
    ImplPtr joined(Factory()->Concat(first.get(), second.get()));
    EXPECT_EQ(Text(joined.get()), c.expected);
    EXPECT_FALSE(joined->IsShared());
    EXPECT_EQ(joined->Length(), first->Length() + second->Length());
  }
  // Joining an unchecked vutf8 text with itself must still decode as two copies of its characters.
  ImplPtr unchecked = Fresh("\u00E9z", kEncVutf8);
  ImplPtr joined(Factory()->Concat(unchecked.get(), unchecked.get()));
  ExpectCharacters(joined.get(), U"\u00E9z\u00E9z");
}

// ---- Other encodings

class StringImplEncodingTest : public ::testing::Test {
 protected:
  // A machine of its own, so "system-8" is the default code page, 1252.
  plat::testing::TempMachineRoot root_;
};

// GetBuffer lends the text converted. ASCII and Latin-1 write '~' for characters they cannot hold
// and return false; the UTF-16 forms and wchar keep every character and return true. The
// terminator is one byte for the single-byte encodings and two for the others, and ByteLength
// leaves it out. Plain utf16 and wchar, the latter also spelled in capitals, give the same bytes
// as utf16le.
TEST_F(StringImplEncodingTest, GetBufferEncodesInEveryEncoding) {
  struct Case {
    const char* encoding;
    std::string bytes;  // without the terminator
    std::size_t terminator;
    bool lossless;
  } cases[] = {
      {kEncAscii, "A~~~", 1, false},
      {kEncLatin1, "A\xE9~~", 1, false},
      {kEncUtf16le, std::string("A\0\xE9\0\xAC\x20\x3D\xD8\x00\xDE", 10), 2, true},
      {kEncUtf16be, std::string("\0A\0\xE9\x20\xAC\xD8\x3D\xDE\x00", 10), 2, true},
      {kEncUtf16, std::string("A\0\xE9\0\xAC\x20\x3D\xD8\x00\xDE", 10), 2, true},
      {kEncWchar, std::string("A\0\xE9\0\xAC\x20\x3D\xD8\x00\xDE", 10), 2, true},
      {"WCHAR_T", std::string("A\0\xE9\0\xAC\x20\x3D\xD8\x00\xDE", 10), 2, true},
  };
  ImplPtr impl = Utf8("A\u00E9\u20AC\U0001F600");
  for (const Case& c : cases) {
    char* buffer = nullptr;
    EXPECT_EQ(impl->GetBuffer(&buffer, c.encoding), c.lossless) << c.encoding;
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(std::string(buffer, c.bytes.size()), c.bytes) << c.encoding;
    for (std::size_t i = 0; i < c.terminator; ++i) EXPECT_EQ(buffer[c.bytes.size() + i], 0);
    impl->ReleaseBuffer(buffer, c.encoding);
    EXPECT_EQ(impl->ByteLength(c.encoding), c.bytes.size()) << c.encoding;
  }
}

// The fixture's machine sets code page 1252, where é and € take one byte each, and FromText reads
// those bytes back to an equal text.
TEST_F(StringImplEncodingTest, System8IsTheMachinesCodePage) {
  ImplPtr impl = Utf8("A\u00E9\u20AC");
  char* buffer = nullptr;
  EXPECT_TRUE(impl->GetBuffer(&buffer, kEncSystem8));
  ASSERT_NE(buffer, nullptr);
  EXPECT_STREQ(buffer, "A\xE9\x80");  // code page 1252
  impl->ReleaseBuffer(buffer, kEncSystem8);
  EXPECT_EQ(impl->ByteLength(kEncSystem8), 3u);
  ImplPtr back(Factory()->FromText("A\xE9\x80", kEncSystem8));
  EXPECT_EQ(back->Compare(impl.get()), 0);
}

// ASCII text is copied, not converted, where the code page keeps it: under every code page the
// platform has, the copy is what the code page's own conversion gives, both ways, in every way of
// lending or copying the text; a text with one other character anywhere is converted.
TEST_F(StringImplEncodingTest, AsciiTextIsTheSameBytesUnderEveryCodePage) {
  std::string ascii;
  // Characters 1 to 127. NUL is left out so that the C string ends at the text's end.
  for (int c = 1; c < 0x80; ++c) ascii.push_back(static_cast<char>(c));
  for (const std::uint32_t page :
       {874u, 932u, 936u, 949u, 950u, 1250u, 1251u, 1252u, 1253u, 1254u, 1255u, 1256u, 1257u, 1258u,
        437u, 850u, 20127u, 28591u, 65001u}) {
    root_.WriteMachineConf("system_code_page = " + std::to_string(page) + "\n");
    ASSERT_EQ(plat::GetACP(), page);
    // Every listed code page must be one whose system-8 conversion keeps ASCII as is.
    EXPECT_TRUE(Sys8KeepsAscii()) << page;
    // What the code page itself gives.
    std::vector<char16_t> units(ascii.begin(), ascii.end());
    std::string encoded(ascii.size(), '\0');
    ASSERT_EQ(plat::WideCharToMultiByte(page, 0, units.data(), static_cast<int>(units.size()),
                                        encoded.data(), static_cast<int>(encoded.size()), nullptr,
                                        nullptr),
              static_cast<int>(ascii.size()));
    ImplPtr impl = Utf8(ascii.c_str());
    char* buffer = nullptr;
    EXPECT_TRUE(impl->GetBuffer(&buffer, kEncSystem8));
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(std::string(buffer), encoded) << page;
    impl->ReleaseBuffer(buffer, kEncSystem8);
    EXPECT_EQ(impl->ByteLength(kEncSystem8), ascii.size());
    // One spare byte: CopyTo writes the text and its NUL and reports the length without the NUL.
    std::string copy(ascii.size() + 1, 'x');
    std::uint32_t size = static_cast<std::uint32_t>(copy.size());
    EXPECT_TRUE(impl->CopyTo(copy.data(), &size, kEncSystem8));
    EXPECT_EQ(size, ascii.size());
    EXPECT_EQ(copy, encoded + std::string(1, '\0')) << page;
    size = 3;  // short: the first bytes, unterminated
    std::string short_copy(4, 'x');
    EXPECT_TRUE(impl->CopyTo(short_copy.data(), &size, kEncSystem8));
    // size still reports the whole length of 127 although only 3 bytes were written, and the
    // fourth byte stays untouched.
    EXPECT_EQ(size, ascii.size());
    EXPECT_EQ(short_copy, encoded.substr(0, 3) + "x");
    ImplPtr back(Factory()->FromText(encoded.c_str(), kEncSystem8));
    EXPECT_EQ(back->Compare(impl.get()), 0) << page;
  }
  // One character outside ASCII, first or last, and a combining mark after ASCII letters: the
  // code page's conversion, composition included (1252).
  root_.WriteMachineConf("system_code_page = 1252\n");
  const struct {
    const char* utf8;
    const char* system8;
    const char* back;  // the system-8 text read back, in UTF-8
  } converted[] = {{"\xc3\xa9" "abc", "\xe9" "abc", "\xc3\xa9" "abc"},
                   {"abc\xc3\xa9", "abc\xe9", "abc\xc3\xa9"},
                   {"abce\xcc\x81", "abc\xe9", "abc\xc3\xa9"},
                   {"abc\xe2\x82\xac", "abc\x80", "abc\xe2\x82\xac"}};
  for (const auto& c : converted) {
    ImplPtr impl = Utf8(c.utf8);
    char* buffer = nullptr;
    EXPECT_TRUE(impl->GetBuffer(&buffer, kEncSystem8));
    ASSERT_NE(buffer, nullptr);
    EXPECT_STREQ(buffer, c.system8);
    impl->ReleaseBuffer(buffer, kEncSystem8);
    ImplPtr back(Factory()->FromText(c.system8, kEncSystem8));
    EXPECT_EQ(back->Compare(Utf8(c.back).get()), 0) << c.back;
  }
}

// For UTF-8 in any case GetBuffer lends the representation's own bytes with no copy. ByteLength
// counts c, a, f and the two bytes of é, which makes 5.
TEST_F(StringImplEncodingTest, Utf8BufferIsTheRepresentationsOwn) {
  ImplPtr impl = Utf8("caf\u00E9");
  char* buffer = nullptr;
  EXPECT_TRUE(impl->GetBuffer(&buffer, kEncUtf8));
  EXPECT_EQ(reinterpret_cast<const std::uint8_t*>(buffer),
            static_cast<StringImplC*>(impl.get())->Bytes());
  impl->ReleaseBuffer(buffer, kEncUtf8);
  EXPECT_EQ(impl->ByteLength("UTF8"), 5u);
}

// These names have no output conversion, vutf8 included. GetBuffer fails and sets the buffer to
// null, ReleaseBuffer accepts that null, ByteLength is 0, and CopyTo reports 0 without writing.
TEST_F(StringImplEncodingTest, UnknownEncodingLendsNothing) {
  ImplPtr impl = Utf8("abc");
  const char* names[] = {kEncVutf8, "latin1", nullptr};
  for (const char* name : names) {
    // The buffer starts as a non-null pointer so the test can see GetBuffer clear it.
    char* buffer = reinterpret_cast<char*>(&impl);
    EXPECT_FALSE(impl->GetBuffer(&buffer, name));
    EXPECT_EQ(buffer, nullptr);
    impl->ReleaseBuffer(buffer, name);
    EXPECT_EQ(impl->ByteLength(name), 0u);
    char out[8] = "xxxxxxx";
    std::uint32_t size = sizeof(out);
    EXPECT_FALSE(impl->CopyTo(out, &size, name));
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(out[0], 'x');
  }
}

TEST_F(StringImplEncodingTest, UncheckedTextEndingInAPartialSequenceStaysTerminated) {
  // 'a' then the first two bytes of a three-byte sequence.
  ImplPtr impl = Fresh("a\xE2\x82", kEncVutf8);
  struct Case {
    const char* encoding;
    std::string bytes;
  } cases[] = {
      {kEncWchar, std::string("a\0\xFD\xFF", 4)},
      {kEncAscii, "a~"},
      {kEncUtf16be, std::string("\0a\xFF\xFD", 4)},
  };
  for (const Case& c : cases) {
    char* buffer = nullptr;
    impl->GetBuffer(&buffer, c.encoding);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(std::string(buffer, c.bytes.size()), c.bytes) << c.encoding;
    std::uint32_t unit = c.encoding == std::string(kEncAscii) ? 1 : 2;
    for (std::uint32_t i = 0; i < unit; ++i) EXPECT_EQ(buffer[c.bytes.size() + i], 0);
    impl->ReleaseBuffer(buffer, c.encoding);
    EXPECT_EQ(impl->ByteLength(c.encoding), c.bytes.size()) << c.encoding;

    // The buffer is exactly the text plus its terminator, and CopyTo must fill it with the
    // terminator in the last place.
    std::vector<char> exact(c.bytes.size() + unit, 'x');
    std::uint32_t size = static_cast<std::uint32_t>(exact.size());
    impl->CopyTo(exact.data(), &size, c.encoding);
    EXPECT_EQ(size, c.bytes.size());
    EXPECT_EQ(std::string(exact.data(), c.bytes.size()), c.bytes);
    EXPECT_EQ(exact.back(), 0);
  }
}

TEST_F(StringImplEncodingTest, CopyToShortBufferCopiesWhatFitsAndReportsTheWholeLength) {
  // CopyTo writes at most *size bytes and always sets *size to the full length without the
  // terminator: 10 bytes for five UTF-16 units. A buffer of 12 takes the text and its two-byte
  // NUL, 11 takes one byte of the NUL, and smaller buffers take a prefix that may end inside a
  // unit. Bytes beyond what fits stay 'x'.
  ImplPtr impl = Utf8("h\u00E9llo");
  const std::string wide("h\0\xE9\0l\0l\0o\0\0\0", 12);
  struct Case {
    std::uint32_t size;
    std::uint32_t copied;
  } cases[] = {{0, 0}, {3, 3}, {4, 4}, {10, 10}, {11, 11}, {12, 12}, {16, 12}};
  for (const Case& c : cases) {
    std::vector<char> buffer(16, 'x');
    std::uint32_t size = c.size;
    EXPECT_TRUE(impl->CopyTo(buffer.data(), &size, kEncUtf16le));
    EXPECT_EQ(size, 10u) << "buffer of " << c.size;
    EXPECT_EQ(std::string(buffer.data(), c.copied), wide.substr(0, c.copied));
    if (c.copied < buffer.size()) {
      EXPECT_EQ(buffer[c.copied], 'x') << "buffer of " << c.size;
    }
  }
  std::uint32_t size = 0;
  // ASCII cannot hold é, and both ASCII calls return false. The call with no buffer still reports
  // the 5 bytes needed, and the full copy shows é written as '~'.
  EXPECT_FALSE(impl->CopyTo(nullptr, &size, kEncAscii));
  EXPECT_EQ(size, 5u);
  char ascii[8];
  size = sizeof(ascii);
  EXPECT_FALSE(impl->CopyTo(ascii, &size, kEncAscii));
  EXPECT_STREQ(ascii, "h~llo");
}

TEST_F(StringImplEncodingTest, BstrRoundTrip) {
  const char* texts[] = {"A\u00E9\u20AC\U0001F600", "", "plain"};
  for (const char* text : texts) {
    ImplPtr impl = Utf8(text);
    // ToBSTR gives a holder with one reference, a BSTR and no narrow copy.
    BSTRRecordC* holder = impl->ToBSTR();
    ASSERT_NE(holder, nullptr);
    ASSERT_NE(holder->bstr, nullptr);
    EXPECT_EQ(holder->narrow, nullptr);
    EXPECT_EQ(holder->refs, 1);
    std::u16string expected;
    {
      char* wide = nullptr;
      impl->GetBuffer(&wide, kEncWchar);
      // ByteLength in wchar counts bytes, two per unit, hence the division.
      expected.assign(reinterpret_cast<const char16_t*>(wide), impl->ByteLength(kEncWchar) / 2);
      impl->ReleaseBuffer(wide, kEncWchar);
    }
    EXPECT_EQ(plat::SysStringLen(holder->bstr), expected.size());
    EXPECT_EQ(std::u16string(holder->bstr, plat::SysStringLen(holder->bstr)), expected);
    EXPECT_EQ(holder->bstr[expected.size()], 0);
    // The holder passes to FromBSTR, so the test does not free it, and the text built from it must
    // compare equal to the original.
    ImplPtr back(Factory()->FromBSTR(holder));  // takes the holder over
    EXPECT_EQ(back->Compare(impl.get()), 0) << text;
  }
  // A null holder, or a holder whose BSTR is not set, gives the shared empty object.
  EXPECT_EQ(Factory()->FromBSTR(nullptr), GetEmptyStringImpl());
  auto* no_bstr = new BSTRRecordC;
  EXPECT_EQ(Factory()->FromBSTR(no_bstr), GetEmptyStringImpl());
}

// ---- Formatting

TEST(StringImplTest, FormatRunsTheFormatterIntoANewRepresentation) {
  ImplPtr format = Utf8("n=%d, \u00E9");
  // %d takes the int32 argument, and the é after it passes through unchanged.
  ArgListC arguments = MakeInt32ArgList(42);
  ImplPtr result(Factory()->Format(format.get(), arguments));
  EXPECT_EQ(Text(result.get()), "n=42, \u00E9");
  EXPECT_FALSE(result->IsShared());

  std::u32string seen;
  // Runs the same formatting but hands each code point, together with the context pointer, to the
  // callback instead of building a text.
  Factory()->FormatToCallback(
      [](void* context, std::uint32_t code_point) {
        static_cast<std::u32string*>(context)->push_back(static_cast<char32_t>(code_point));
      },
      &seen, format.get(), arguments);
  EXPECT_EQ(seen, U"n=42, \u00E9");
}

// ---- Threads

TEST(StringImplTest, ConcurrentReadersAlwaysSeeTheRightCharacter) {
  // 40 rounds of six pieces give 280 characters of one to four bytes, 560 bytes in all.
  std::u32string expected;
  std::string text;
  const char* pieces[] = {"a", "\u00E9", "\u20AC", "\U0001F600", "bc", "\u0416"};
  // Each piece's code points, padded with zeros that the loop skips; only "bc" has two.
  const char32_t points[][3] = {{U'a'}, {0xE9}, {0x20AC}, {0x1F600}, {U'b', U'c'}, {0x416}};
  for (int round = 0; round < 40; ++round) {
    for (int p = 0; p < 6; ++p) {
      text += pieces[p];
      for (char32_t c : points[p]) {
        if (c) expected.push_back(c);
      }
    }
  }
  // Unchecked bytes leave the count unknown, so readers race to fill count and cache.
  ImplPtr shared = Fresh(text, kEncVutf8);
  // Many threads read one vutf8 text that no one has counted yet, so they race to fill the count
  // and the position cache.
  const int length = static_cast<int>(expected.size());
  constexpr int kThreads = 8;
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ImplPtr mine = shared;  // handles copied and released on every thread
      std::mt19937 random(static_cast<unsigned>(t) + 1);
      std::uniform_int_distribution<int> pick(-1, length + 1);
      for (int i = 0; i < 4000; ++i) {
        int index = pick(random);
        std::uint32_t want = index >= 0 && index < length ? expected[index] : 0;
        // Each thread counts failures in its own slot, so no two threads write the same int; the
        // totals are read only after the join.
        if (mine->CharAt(index) != want) ++failures[t];
        if (i % 64 == 0 && mine->Length() != length) ++failures[t];
        // When FindChar finds U+1F600 from a random index, the index must point at a real U+1F600
        // even while other readers move the cache.
        if (i % 97 == 0 && mine->FindChar(0x1F600, index) != -1 &&
            mine->CharAt(mine->FindChar(0x1F600, index)) != 0x1F600u) {
          ++failures[t];
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;

  // Threads racing to make the same one-character representation all get one object.
  std::vector<StringImplI*> made(kThreads, nullptr);
  threads.clear();
  // Eight threads ask for the cached '~' at once, and all must get the one object.
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&made, t] { made[t] = Factory()->FromBytes("~", 1, kEncAscii); });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(made[t], made[0]);
  EXPECT_EQ(made[0]->CharAt(0), static_cast<std::uint32_t>('~'));
}

}  // namespace
