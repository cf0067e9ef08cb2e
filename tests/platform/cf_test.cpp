// Core Foundation stand-in: strings, numbers, reference counting, collections.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "platform/cf_test_support.h"

namespace {

// ---------------------------------------------------------------- strings

TEST(CFStringTest, MacRomanHighCharactersMapToUnicodeAndBack) {
  // Bytes 1 through 255, one each; the checks below subtract 1 because byte 1 sits at index 0.
  std::vector<UInt8> all;
  for (int b = 1; b < 256; ++b)
    all.push_back(UInt8(b));
  CFHolder s(CFStringCreateWithBytes(nullptr, all.data(), CFIndex(all.size()),
                                     kCFStringEncodingMacRoman, false));
  ASSERT_TRUE(s);
  // 255 units for 255 bytes: every Mac Roman byte maps to exactly one UTF-16 unit.
  ASSERT_EQ(CFStringGetLength(s), 255);
  struct {
    UInt8 byte;
    UniChar unicode;
  } known[] = {{0x41, 'A'},    {0x80, 0x00C4}, {0x8E, 0x00E9}, {0xA5, 0x2022}, {0xAA, 0x2122},
               {0xB5, 0x00B5}, {0xBD, 0x03A9}, {0xCA, 0x00A0}, {0xD2, 0x201C}, {0xDB, 0x20AC},
               {0xDE, 0xFB01}, {0xF0, 0xF8FF}, {0xF5, 0x0131}, {0xFF, 0x02C7}};
  for (auto k : known)
    EXPECT_EQ(CFStringGetCharacterAtIndex(s, k.byte - 1), k.unicode) << int(k.byte);

  // 300 bytes hold the 255 encoded bytes plus the terminator, which must land at index 255.
  char back[300];
  ASSERT_TRUE(CFStringGetCString(s, back, sizeof back, kCFStringEncodingMacRoman));
  EXPECT_EQ(0, memcmp(back, all.data(), all.size()));
  EXPECT_EQ(back[255], '\0');

  // Through UTF-8 and back again.
  char utf8[1024];
  // Each character takes at most 3 UTF-8 bytes, so 255 * 3 + 1 = 766 bytes fit in 1024.
  ASSERT_TRUE(CFStringGetCString(s, utf8, sizeof utf8, kCFStringEncodingUTF8));
  CFHolder again(CFStringCreateWithCString(nullptr, utf8, kCFStringEncodingUTF8));
  EXPECT_TRUE(CFEqual(s, again));

  // The literal is split so that "5" is not read as part of the hex escape \xDB.
  CFHolder roman(CFStringCreateWithCString(nullptr,
                                           "caf\x8E \xDB"
                                           "5",
                                           kCFStringEncodingMacRoman));
  EXPECT_EQ(UTF8(roman), "café €5");
  // A character Mac Roman lacks (a with macron) cannot be written in it.
  CFHolder macron(Str("\xC4\x81"));
  EXPECT_FALSE(CFStringGetCString(macron, back, sizeof back, kCFStringEncodingMacRoman));
  EXPECT_FALSE(CFStringGetCString(macron, back, sizeof back, kCFStringEncodingASCII));
}

TEST(CFStringTest, UTF8IsDecodedStrictly) {
  const char *invalid[] = {
      "\x80",             // lone continuation byte
      "\xC0\xAF",         // overlong '/'
      "\xE0\x80\xAF",     // overlong, three bytes
      "\xED\xA0\x80",     // UTF-16 surrogate
      "\xF4\x90\x80\x80", // above U+10FFFF
      "ok\xE2\x82",       // truncated sequence
      "\xFF",
  };
  // Str answers null for each malformed sequence rather than substituting a replacement character.
  for (const char *bad : invalid)
    EXPECT_EQ(Str(bad), nullptr) << bad;

  CFHolder s(Str("A\xE2\x82\xAC\xF0\x9D\x84\x9E")); // A, euro sign, G clef (outside the BMP)
  ASSERT_TRUE(s);
  EXPECT_EQ(CFStringGetLength(s), 4); // UTF-16 units: the clef is a surrogate pair
  // Index 2 is the first half of the clef's surrogate pair.
  EXPECT_EQ(CFStringGetCharacterAtIndex(s, 2), 0xD834);
  EXPECT_EQ(UTF8(s), "A\xE2\x82\xAC\xF0\x9D\x84\x9E");
  // A direct pointer is optional, so it is checked only when one is given.
  const char *ptr = CFStringGetCStringPtr(s, kCFStringEncodingUTF8);
  if (ptr) {
    EXPECT_STREQ(ptr, "A\xE2\x82\xAC\xF0\x9D\x84\x9E");
  }

  // An unpaired surrogate has no UTF-8 form.
  const UniChar lone[] = {'a', 0xDC00};
  CFHolder broken(CFStringCreateWithCharacters(nullptr, lone, 2));
  char buf[16];
  EXPECT_FALSE(CFStringGetCString(broken, buf, sizeof buf, kCFStringEncodingUTF8));
}

TEST(CFStringTest, GetCStringNeedsRoomForTheTerminator) {
  CFHolder s(Str("abc"));
  char buf[8];
  // "abc" needs 4 bytes with its terminator, so a 3-byte buffer fails.
  EXPECT_FALSE(CFStringGetCString(s, buf, 3, kCFStringEncodingASCII));
  EXPECT_TRUE(CFStringGetCString(s, buf, 4, kCFStringEncodingASCII));
  EXPECT_STREQ(buf, "abc");
  CFHolder e(Str("\xC3\xA9")); // é: two bytes in UTF-8, one in Mac Roman
  // é takes 3 bytes with the terminator in UTF-8 but only 2 in Mac Roman.
  EXPECT_FALSE(CFStringGetCString(e, buf, 2, kCFStringEncodingUTF8));
  EXPECT_TRUE(CFStringGetCString(e, buf, 2, kCFStringEncodingMacRoman));
  EXPECT_EQ(UInt8(buf[0]), 0x8E);
  // 0xE9 lies outside ASCII, so creation fails.
  EXPECT_EQ(CFStringCreateWithCString(nullptr, "\xE9", kCFStringEncodingASCII), nullptr);
}

// Without flags the comparison goes by code unit, so "ABC" sorts before "abc"; when one string is
// a prefix of the other the shorter is less; case folding also covers letters outside ASCII.
TEST(CFStringTest, Compare) {
  struct {
    const char *a, *b;
    CFStringCompareFlags flags;
    CFComparisonResult expected;
  } cases[] = {
      {"abc", "abc", 0, kCFCompareEqualTo},
      {"abc", "abd", 0, kCFCompareLessThan},
      {"abd", "abc", 0, kCFCompareGreaterThan},
      {"ab", "abc", 0, kCFCompareLessThan},
      {"ABC", "abc", 0, kCFCompareLessThan},
      {"ABC", "abc", kCFCompareCaseInsensitive, kCFCompareEqualTo},
      {"\xC3\x89lan", "\xC3\xA9LAN", kCFCompareCaseInsensitive, kCFCompareEqualTo}, // Élan / éLAN
      {"Gain", "gainx", kCFCompareCaseInsensitive, kCFCompareLessThan},
  };
  for (const auto &c : cases) {
    CFHolder a(Str(c.a)), b(Str(c.b));
    EXPECT_EQ(CFStringCompare(a, b, c.flags), c.expected) << c.a << " vs " << c.b;
  }
}

// The same literal yields the same object, and retains and releases leave its count alone, so it
// stays readable after more releases than retains. A created string with equal text is equal to it
// and hashes the same.
TEST(CFStringTest, ConstantStringsAreSharedAndNeverFreed) {
  CFStringRef a = CFSTR("Vorlen constant");
  EXPECT_EQ(a, CFSTR("Vorlen constant"));
  const CFIndex before = CFGetRetainCount(a);
  for (int i = 0; i < 5; ++i)
    CFRelease(a);
  CFRetain(a);
  EXPECT_EQ(CFGetRetainCount(a), before);
  EXPECT_EQ(UTF8(a), "Vorlen constant");
  CFHolder made(Str("Vorlen constant"));
  EXPECT_TRUE(CFEqual(a, made));
  EXPECT_EQ(CFHash(a), CFHash(made));
  CFHolder copy(CFStringCreateCopy(nullptr, made));
  EXPECT_TRUE(CFEqual(copy, made));
}

// Each accessor given null or an object of another type answers a neutral value; the number's
// count staying at 1 shows none of these calls retained or released it.
TEST(CFStringTest, NullAndWrongTypesAreHarmless) {
  SInt32 v = 7;
  CFHolder n(CFNumberCreate(nullptr, kCFNumberSInt32Type, &v));
  CFStringRef notString = reinterpret_cast<CFStringRef>(n.get());
  char buf[8] = "x";
  EXPECT_EQ(CFStringGetLength(nullptr), 0);
  EXPECT_EQ(CFStringGetLength(notString), 0);
  EXPECT_FALSE(CFStringGetCString(notString, buf, sizeof buf, kCFStringEncodingUTF8));
  EXPECT_EQ(CFStringGetCStringPtr(notString, kCFStringEncodingUTF8), nullptr);
  EXPECT_EQ(CFStringCreateWithCString(nullptr, nullptr, kCFStringEncodingUTF8), nullptr);
  EXPECT_EQ(CFDataGetLength(reinterpret_cast<CFDataRef>(n.get())), 0);
  EXPECT_EQ(CFArrayGetCount(reinterpret_cast<CFArrayRef>(n.get())), 0);
  EXPECT_EQ(CFDictionaryGetValue(reinterpret_cast<CFDictionaryRef>(n.get()), n), nullptr);
  EXPECT_FALSE(CFBooleanGetValue(reinterpret_cast<CFBooleanRef>(n.get())));
  EXPECT_FALSE(CFNumberGetValue(nullptr, kCFNumberSInt32Type, &v));
  EXPECT_FALSE(CFEqual(nullptr, n));
  EXPECT_EQ(CFGetTypeID(nullptr), 0u);
  CFRelease(nullptr);
  EXPECT_EQ(CFGetRetainCount(n), 1);
}

// ---------------------------------------------------------------- numbers

// One conversion: the value read back and whether it was exact.
struct Converted {
  // The result of CFNumberGetValue: false when the conversion lost information.
  bool exact;
  long double value;
};
// The union is zeroed and wide enough for every type, so CFNumberGetValue can write any width into
// it; only the member matching type is read back, and any unlisted type is read as Float64.
Converted Read(CFNumberRef n, CFNumberType type) {
  union {
    SInt8 s8;
    SInt16 s16;
    SInt32 s32;
    SInt64 s64;
    Float32 f32;
    Float64 f64;
  } u{};
  bool ok = CFNumberGetValue(n, type, &u);
  switch (type) {
  case kCFNumberSInt8Type:
    return {ok, static_cast<long double>(u.s8)};
  case kCFNumberSInt16Type:
    return {ok, static_cast<long double>(u.s16)};
  case kCFNumberSInt32Type:
    return {ok, static_cast<long double>(u.s32)};
  case kCFNumberSInt64Type:
    return {ok, static_cast<long double>(u.s64)};
  case kCFNumberFloat32Type:
    return {ok, u.f32};
  default:
    return {ok, u.f64};
  }
}

// 300 - 256 = 44 in 8 bits; 2^53 + 1 is the first integer a double cannot hold and rounds to 2^53,
// as 2^24 + 1 = 16777217 does in a float; reals go to integers toward zero, so 3.75 gives 3 and
// -3.75 gives -3; out-of-range values clamp to the target's maximum; NaN gives 0.
TEST(CFNumberTest, ConversionsReportLoss) {
  struct {
    bool isFloat;
    SInt64 i;
    double d;
    CFNumberType to;
    long double expected;
    bool exact;
  } cases[] = {
      {false, 300, 0, kCFNumberSInt16Type, 300, true},
      {false, 300, 0, kCFNumberSInt8Type, 44, false}, // wraps, reported lossy
      {false, -128, 0, kCFNumberSInt8Type, -128, true},
      {false, -5, 0, kCFNumberFloat64Type, -5, true},
      {false, (SInt64(1) << 53) + 1, 0, kCFNumberFloat64Type, (SInt64(1) << 53), false},
      {false, SInt64(1) << 53, 0, kCFNumberFloat64Type, (SInt64(1) << 53), true},
      {false, 16777217, 0, kCFNumberFloat32Type, 16777216, false},
      {true, 0, 3.75, kCFNumberSInt32Type, 3, false},
      {true, 0, -3.75, kCFNumberSInt32Type, -3, false},
      {true, 0, -2.0, kCFNumberSInt32Type, -2, true},
      {true, 0, 1e20, kCFNumberSInt64Type, std::numeric_limits<SInt64>::max(), false},
      {true, 0, 0.5, kCFNumberFloat32Type, 0.5, true},
      {true, 0, 0.1, kCFNumberFloat32Type, 0.1f, false},
      {true, 0, 1e300, kCFNumberFloat32Type, std::numeric_limits<float>::max(), false},
      {true, 0, NAN, kCFNumberSInt32Type, 0, false},
  };
  // Integers are created as SInt64 and reals as Float64 before converting.
  for (const auto &c : cases) {
    CFHolder n(c.isFloat ? CFNumberCreate(nullptr, kCFNumberFloat64Type, &c.d)
                         : CFNumberCreate(nullptr, kCFNumberSInt64Type, &c.i));
    Converted r = Read(n, c.to);
    EXPECT_EQ(r.exact, c.exact) << (c.isFloat ? c.d : double(c.i)) << " to type " << c.to;
    EXPECT_EQ(r.value, c.expected) << (c.isFloat ? c.d : double(c.i)) << " to type " << c.to;
  }
}

TEST(CFNumberTest, KindsAndEquality) {
  int i = 1;
  double one = 1.0, half = 1.5;
  float f = 0.25f;
  CFIndex idx = -9;
  CFHolder ni(CFNumberCreate(nullptr, kCFNumberIntType, &i)),
      nd(CFNumberCreate(nullptr, kCFNumberDoubleType, &one)),
      nh(CFNumberCreate(nullptr, kCFNumberFloat64Type, &half)),
      nf(CFNumberCreate(nullptr, kCFNumberFloatType, &f)),
      nx(CFNumberCreate(nullptr, kCFNumberCFIndexType, &idx));
  // Requested C types are stored under fixed-width kinds: int as SInt32, double as Float64, float
  // as Float32, CFIndex as SInt64.
  EXPECT_EQ(CFNumberGetType(ni), kCFNumberSInt32Type);
  EXPECT_EQ(CFNumberGetType(nd), kCFNumberFloat64Type);
  EXPECT_EQ(CFNumberGetType(nf), kCFNumberFloat32Type);
  EXPECT_EQ(CFNumberGetType(nx), kCFNumberSInt64Type);
  EXPECT_FALSE(CFNumberIsFloatType(ni));
  EXPECT_TRUE(CFNumberIsFloatType(nf));
  // Numbers compare by value across kinds, so 1 equals 1.0 and hashes the same, while 1.5 differs;
  // a number never equals a boolean.
  EXPECT_TRUE(CFEqual(ni, nd));
  EXPECT_EQ(CFHash(ni), CFHash(nd));
  EXPECT_FALSE(CFEqual(ni, nh));
  EXPECT_FALSE(CFEqual(ni, kCFBooleanTrue));
  EXPECT_EQ(Read(nf, kCFNumberFloat64Type).value, 0.25);
  EXPECT_EQ(Read(nx, kCFNumberSInt8Type).value, -9);
  // 99 is not a number type, so creation fails.
  EXPECT_EQ(CFNumberCreate(nullptr, 99, &i), nullptr);
  EXPECT_TRUE(CFBooleanGetValue(kCFBooleanTrue));
  EXPECT_FALSE(CFBooleanGetValue(kCFBooleanFalse));
  EXPECT_EQ(CFGetTypeID(kCFBooleanTrue), CFBooleanGetTypeID());
}

// ---------------------------------------------------------------- collections

TEST(CFDictionaryTest, RetainsValuesAndReleasesThemOnce) {
  // Each object starts at count 1, held by the test; each dictionary holding it adds 1.
  CFStringRef key = Str("key");
  CFStringRef v1 = Str("first"), v2 = Str("second");
  CFMutableDictionaryRef d = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                       &kCFTypeDictionaryValueCallBacks);
  CFDictionarySetValue(d, key, v1);
  EXPECT_EQ(CFGetRetainCount(key), 2);
  EXPECT_EQ(CFGetRetainCount(v1), 2);
  CFDictionarySetValue(d, key, v2); // replaces: first is let go
  EXPECT_EQ(CFGetRetainCount(v1), 1);
  EXPECT_EQ(CFGetRetainCount(v2), 2);
  CFDictionaryAddValue(d, key, v1); // key present: no change
  EXPECT_EQ(CFDictionaryGetValue(d, key), v2);
  EXPECT_EQ(CFGetRetainCount(v1), 1);

  // The copy retains every value again, so v2 reaches 3; removing from the copy gives back only
  // the copy's reference.
  CFMutableDictionaryRef copy = CFDictionaryCreateMutableCopy(nullptr, 0, d);
  EXPECT_EQ(CFGetRetainCount(v2), 3);
  EXPECT_TRUE(CFEqual(copy, d));
  CFDictionaryRemoveValue(copy, key);
  EXPECT_EQ(CFGetRetainCount(v2), 2);
  EXPECT_FALSE(CFEqual(copy, d));
  CFRelease(copy);
  CFRelease(d);
  // Releasing both dictionaries returns each count to the test's single reference.
  EXPECT_EQ(CFGetRetainCount(key), 1);
  EXPECT_EQ(CFGetRetainCount(v2), 1);
  CFRelease(key);
  CFRelease(v1);
  CFRelease(v2);
}

TEST(CFDictionaryTest, LooksUpByValueAndKeepsInsertionOrder) {
  CFHolder d(CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                       &kCFTypeDictionaryValueCallBacks));
  const char *names[] = {"zeta", "alpha", "mid", "beta"};
  for (int i = 0; i < 4; ++i) {
    CFHolder k(Str(names[i]));
    CFHolder v(CFNumberCreate(nullptr, kCFNumberIntType, &i));
    CFDictionarySetValue(d, k, v);
  }
  CFHolder alpha(Str("alpha"));
  // alpha leaves and gamma joins at the end, so the order becomes zeta, mid, beta, gamma rather
  // than sorted.
  CFDictionaryRemoveValue(d, alpha);
  CFHolder gamma(Str("gamma"));
  CFDictionarySetValue(d, gamma, kCFBooleanTrue);

  std::vector<std::string> order;
  // Entries are visited in insertion order; ctx carries the vector being filled.
  CFDictionaryApplyFunction(
      d,
      [](const void *k, const void *, void *ctx) {
        static_cast<std::vector<std::string> *>(ctx)->push_back(UTF8(static_cast<CFStringRef>(k)));
      },
      &order);
  EXPECT_EQ(order, (std::vector<std::string>{"zeta", "mid", "beta", "gamma"}));

  // Lookups go by equality, not identity: fresh key objects find the entries.
  for (auto [name, expected] : {std::pair{"zeta", 0}, {"mid", 2}, {"beta", 3}}) {
    CFHolder k(Str(name));
    const void *v = nullptr;
    ASSERT_TRUE(CFDictionaryGetValueIfPresent(d, k, &v)) << name;
    EXPECT_EQ(Read(static_cast<CFNumberRef>(v), kCFNumberSInt32Type).value, expected);
  }
  EXPECT_FALSE(CFDictionaryContainsKey(d, alpha));
  // Four entries: one removed, one added.
  EXPECT_EQ(CFDictionaryGetCount(d), 4);

  // Numeric keys: 1 and 1.0 are the same key.
  double one = 1.0;
  SInt8 oneInt = 1;
  CFHolder kd(CFNumberCreate(nullptr, kCFNumberFloat64Type, &one)),
      ki(CFNumberCreate(nullptr, kCFNumberSInt8Type, &oneInt));
  CFDictionarySetValue(d, kd, kCFBooleanFalse);
  EXPECT_EQ(CFDictionaryGetValue(d, ki), kCFBooleanFalse);

  // An immutable dictionary ignores edits.
  const void *keys[] = {alpha.get()};
  const void *values[] = {kCFBooleanTrue};
  CFHolder fixed(CFDictionaryCreate(nullptr, keys, values, 1, &kCFTypeDictionaryKeyCallBacks,
                                    &kCFTypeDictionaryValueCallBacks));
  CFDictionarySetValue(const_cast<CFMutableDictionaryRef>(fixed.get()), gamma, kCFBooleanTrue);
  CFDictionaryRemoveValue(const_cast<CFMutableDictionaryRef>(fixed.get()), alpha);
  EXPECT_EQ(CFDictionaryGetCount(fixed), 1);
  EXPECT_EQ(CFDictionaryGetValue(fixed, alpha), kCFBooleanTrue);
}

TEST(CFArrayTest, RetainsValuesAndAnswersNullOutOfRange) {
  CFStringRef s = Str("x");
  CFMutableArrayRef a = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
  CFArrayAppendValue(a, s);
  CFArrayAppendValue(a, s);
  // The test's reference plus one per append gives 3.
  EXPECT_EQ(CFGetRetainCount(s), 3);
  EXPECT_EQ(CFArrayGetCount(a), 2);
  EXPECT_EQ(CFArrayGetValueAtIndex(a, 1), s);
  // Index 2 equals the count and -1 is negative; both answer null.
  EXPECT_EQ(CFArrayGetValueAtIndex(a, 2), nullptr);
  EXPECT_EQ(CFArrayGetValueAtIndex(a, -1), nullptr);
  const void *vals[] = {s};
  CFHolder fixed(CFArrayCreate(nullptr, vals, 1, &kCFTypeArrayCallBacks));
  CFArrayAppendValue(const_cast<CFMutableArrayRef>(fixed.get()), s); // immutable: ignored
  EXPECT_EQ(CFArrayGetCount(fixed), 1);
  // The immutable array retained s once at creation, giving 4.
  EXPECT_EQ(CFGetRetainCount(s), 4);
  CFArrayRemoveValueAtIndex(a, 0);
  EXPECT_EQ(CFGetRetainCount(s), 3);
  CFRelease(a);
  // Releasing a drops its one remaining element; what is left is the test's reference and the one
  // held by fixed.
  EXPECT_EQ(CFGetRetainCount(s), 2);
  CFRelease(s);
}

TEST(CFDataTest, GrowsAndCopiesWithinBounds) {
  const UInt8 bytes[] = {1, 2, 3, 4};
  CFHolder m(CFDataCreateMutable(nullptr, 0));
  // Even empty mutable data gives a non-null pointer.
  EXPECT_NE(CFDataGetBytePtr(m), nullptr);
  CFDataAppendBytes(m, bytes, 4);
  CFDataAppendBytes(m, bytes, 2);
  // Growing to 8 fills the two new bytes with zero.
  CFDataSetLength(m, 8);
  const UInt8 expected[] = {1, 2, 3, 4, 1, 2, 0, 0};
  ASSERT_EQ(CFDataGetLength(m), 8);
  EXPECT_EQ(0, memcmp(CFDataGetBytePtr(m), expected, 8));
  CFDataGetMutableBytePtr(m)[7] = 9;
  UInt8 out[3] = {7, 7, 7};
  // Copies bytes 6 and 7: the zero from growth and the 9 just written.
  CFDataGetBytes(m, CFRangeMake(6, 2), out);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 9);
  CFDataGetBytes(m, CFRangeMake(7, 2), out); // past the end: nothing copied
  // out[0] keeps the 0 from the previous copy, showing the call wrote nothing.
  EXPECT_EQ(out[0], 0);
  CFHolder fixed(CFDataCreate(nullptr, bytes, 4));
  // Immutable data offers no writable pointer and ignores length changes.
  EXPECT_EQ(CFDataGetMutableBytePtr(const_cast<CFMutableDataRef>(fixed.get())), nullptr);
  CFDataSetLength(const_cast<CFMutableDataRef>(fixed.get()), 0);
  EXPECT_EQ(CFDataGetLength(fixed), 4);
}

} // namespace
