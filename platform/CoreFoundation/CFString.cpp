// Strings: UTF-16 code units, with a UTF-8 copy kept for CFStringGetCStringPtr.
// Encodings: UTF-8 (strict: no overlong forms, no surrogates), ASCII,
// Mac Roman (full table), ISO Latin 1, UTF-16 ("Unicode").
#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <mutex>
#include <unordered_map>

#include "CFRuntimeInternal.h"

using namespace cfrt;

// String object: chars is authoritative, and refreshCache must run after any change to it, because
// CFStringGetCStringPtr and ParseNumber read the cached fields.
struct __CFString final : Object {
  static constexpr CFTypeID kTypeID = kTypeString;
  __CFString(std::u16string u, bool isConstant, bool isMutable)
      : Object(kTypeID, isConstant), chars(std::move(u)), mutable_(isMutable) {
    refreshCache();
  }
  bool equals(const Object &other) const override {
    // Equality compares UTF-16 units exactly, with no normalisation or case folding.
    return chars == static_cast<const __CFString &>(other).chars;
  }
  CFHashCode hash() const override {
    // Hashes the raw bytes of the units, so strings that are equal have equal hashes.
    return HashBytes(chars.data(), chars.size() * sizeof(char16_t));
  }
  void refreshCache();

  std::u16string chars;
  std::string utf8;      // valid when utf8Ok
  bool utf8Ok = false;   // no unpaired surrogate and no NUL
  bool allASCII = false; // every unit below 0x80
  // Fixed when the object is created; the mutators check it and do nothing on immutable strings.
  const bool mutable_;
};

namespace {

// Mac Roman bytes 0x80-0xFF.
const char16_t kMacRomanHigh[128] = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1, 0x00E0, 0x00E2, 0x00E4, 0x00E3,
    0x00E5, 0x00E7, 0x00E9, 0x00E8, 0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3,
    0x00F2, 0x00F4, 0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC, 0x2020, 0x00B0, 0x00A2, 0x00A3,
    0x00A7, 0x2022, 0x00B6, 0x00DF, 0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8,
    0x221E, 0x00B1, 0x2264, 0x2265, 0x00A5, 0x00B5, 0x2202, 0x2211, 0x220F, 0x03C0, 0x222B, 0x00AA,
    0x00BA, 0x03A9, 0x00E6, 0x00F8, 0x00BF, 0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB,
    0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5, 0x0152, 0x0153, 0x2013, 0x2014, 0x201C, 0x201D,
    0x2018, 0x2019, 0x00F7, 0x25CA, 0x00FF, 0x0178, 0x2044, 0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02,
    0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1, 0x00CB, 0x00C8, 0x00CD, 0x00CE,
    0x00CF, 0x00CC, 0x00D3, 0x00D4, 0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9, 0x0131, 0x02C6, 0x02DC,
    0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7,
};

// Code points from 0x10000 become a surrogate pair. Example: U+1F600 gives 0xF600 after the
// subtraction, then 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
void AppendCodePoint(std::u16string &out, char32_t cp) {
  if (cp < 0x10000) {
    out.push_back(char16_t(cp));
  } else {
    cp -= 0x10000;
    out.push_back(char16_t(0xD800 + (cp >> 10)));
    out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
  }
}

// Strict decoder: a stray continuation byte, a 5-byte or longer lead, a truncated sequence, an
// overlong form, a surrogate or a value above 0x10FFFF makes it return false. Output may already
// be partly written by then.
bool DecodeUTF8(const UInt8 *b, size_t n, std::u16string &out) {
  size_t i = 0;
  while (i < n) {
    UInt8 c = b[i];
    if (c < 0x80) {
      out.push_back(c);
      ++i;
      continue;
    }
    size_t len;
    char32_t cp, min;
    // The lead byte gives the length, its payload bits and the smallest value that length may
    // encode.
    if ((c & 0xE0) == 0xC0) {
      len = 2, cp = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3, cp = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4, cp = c & 0x07, min = 0x10000;
    } else {
      return false;
    }
    if (n - i < len)
      return false;
    for (size_t k = 1; k < len; ++k) {
      if ((b[i + k] & 0xC0) != 0x80)
        return false;
      cp = (cp << 6) | (b[i + k] & 0x3F);
    }
    // For example, C0 80 decodes to 0, which is below min 0x80 and so is an overlong form; ED A0
    // 80 decodes to 0xD800, which is a surrogate.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    AppendCodePoint(out, cp);
    i += len;
  }
  return true;
}

bool DecodeBytes(const UInt8 *b, size_t n, CFStringEncoding enc, bool external,
                 std::u16string &out) {
  out.clear();
  switch (enc) {
  case kCFStringEncodingUTF8:
    // A UTF-8 BOM is dropped only for external representations.
    if (external && n >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF)
      b += 3, n -= 3;
    return DecodeUTF8(b, n, out);
  case kCFStringEncodingASCII:
    for (size_t i = 0; i < n; ++i) {
      if (b[i] >= 0x80)
        return false;
      out.push_back(b[i]);
    }
    return true;
  case kCFStringEncodingMacRoman:
    for (size_t i = 0; i < n; ++i)
      out.push_back(b[i] < 0x80 ? char16_t(b[i]) : kMacRomanHigh[b[i] - 0x80]);
    return true;
  case kCFStringEncodingISOLatin1:
    for (size_t i = 0; i < n; ++i)
      out.push_back(b[i]);
    return true;
  case kCFStringEncodingUnicode: {
    // An odd byte count cannot be whole UTF-16 units.
    if (n % 2)
      return false;
    bool big = false; // host order (little endian) unless a byte-order mark says otherwise
    if (n >= 2 && ((b[0] == 0xFE && b[1] == 0xFF) || (b[0] == 0xFF && b[1] == 0xFE))) {
      big = b[0] == 0xFE;
      b += 2, n -= 2;
    }
    // Units are copied as they are, so unpaired surrogates are kept; they later clear utf8Ok.
    for (size_t i = 0; i < n; i += 2)
      out.push_back(big ? char16_t((b[i] << 8) | b[i + 1]) : char16_t((b[i + 1] << 8) | b[i]));
    return true;
  }
  default:
    return false;
  }
}

// Appends one code point as UTF-8.
void PutUTF8(std::string &out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(char(cp));
  } else if (cp < 0x800) {
    out.push_back(char(0xC0 | (cp >> 6)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(char(0xE0 | (cp >> 12)));
    out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(char(0xF0 | (cp >> 18)));
    out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  }
}

// Pairs surrogates back into code points; an unpaired high or low surrogate makes the whole
// conversion fail.
bool EncodeUTF8(const std::u16string &u, std::string &out) {
  out.clear();
  out.reserve(u.size());
  for (size_t i = 0; i < u.size(); ++i) {
    char32_t c = u[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= u.size() || u[i + 1] < 0xDC00 || u[i + 1] > 0xDFFF)
        return false;
      // The inverse of AppendCodePoint: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (u[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return false;
    }
    PutUTF8(out, c);
  }
  return true;
}

bool EncodeString(const std::u16string &u, CFStringEncoding enc, std::string &out) {
  out.clear();
  switch (enc) {
  case kCFStringEncodingUTF8:
    return EncodeUTF8(u, out);
  case kCFStringEncodingASCII:
  case kCFStringEncodingISOLatin1:
    for (char16_t c : u) {
      // ASCII allows units below 0x80 and Latin 1 allows units below 0x100; any other unit fails
      // the whole string.
      if (c >= (enc == kCFStringEncodingASCII ? 0x80 : 0x100))
        return false;
      out.push_back(char(c));
    }
    return true;
  case kCFStringEncodingMacRoman:
    for (char16_t c : u) {
      if (c < 0x80) {
        out.push_back(char(c));
        continue;
      }
      // A linear search of the 128 high entries; a unit missing from the table cannot be encoded.
      const char16_t *hit = std::find(kMacRomanHigh, kMacRomanHigh + 128, c);
      if (hit == kMacRomanHigh + 128)
        return false;
      out.push_back(char(0x80 + (hit - kMacRomanHigh)));
    }
    return true;
  case kCFStringEncodingUnicode:
    // Always little endian with no byte-order mark, the same order DecodeBytes assumes when no
    // mark is present.
    for (char16_t c : u) {
      out.push_back(char(c & 0xFF));
      out.push_back(char(c >> 8));
    }
    return true;
  default:
    return false;
  }
}

// Simple one-unit lowering for ASCII, Latin 1, Greek and Cyrillic capitals; all other units are
// returned unchanged.
char16_t FoldCase(char16_t c) {
  if (c >= 'A' && c <= 'Z')
    return c + 32;
  if (c < 0xC0)
    return c;
  // 0xD7 lies between the Latin 1 capitals and is excluded, so it stays as it is.
  if (c <= 0xDE && c != 0xD7)
    return c + 32; // Latin-1 capitals
  if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2)
    return c + 32; // Greek capitals
  if (c >= 0x410 && c <= 0x42F)
    return c + 32; // Cyrillic capitals
  // Units 0x400 to 0x40F move to 0x450 to 0x45F.
  if (c >= 0x400 && c <= 0x40F)
    return c + 80;
  return c;
}

CFStringRef NewString(std::u16string u, bool isMutable = false) {
  return new __CFString(std::move(u), false, isMutable);
}

} // namespace

void __CFString::refreshCache() {
  // allASCII lets CFStringGetCStringPtr hand out the UTF-8 copy for single-byte encodings, because
  // units below 0x80 are the same bytes in each of them.
  allASCII = std::all_of(chars.begin(), chars.end(), [](char16_t c) { return c < 0x80; });
  // A string with an embedded NUL gets no C-string pointer, since its text would be cut at the
  // NUL.
  utf8Ok = EncodeUTF8(chars, utf8) && utf8.find('\0') == std::string::npos;
}

namespace cfrt {
// Unlike utf8Ok, this accepts embedded NULs; callers that need C strings check for them
// themselves.
bool StringToUTF8(CFStringRef s, std::string &out) {
  const __CFString *str = As<__CFString>(s);
  if (!str)
    return false;
  return EncodeUTF8(str->chars, out);
}
CFStringRef StringFromUTF8(const std::string &s) {
  return CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8 *>(s.data()),
                                 CFIndex(s.size()), kCFStringEncodingUTF8, false);
}
} // namespace cfrt

CFTypeID CFStringGetTypeID(void) { return kTypeString; }

// Interns by the C string's bytes, so repeated calls with the same text return the same constant
// object.
CFStringRef __CFStringMakeConstantString(const char *cStr) {
  if (!cStr)
    return nullptr;
  // Function-local statics are initialised once, and the lock serialises lookups and inserts.
  static std::mutex mutex;
  // Never destroyed: constant strings outlive every other static.
  static auto *table = new std::unordered_map<std::string, __CFString *>();
  std::lock_guard<std::mutex> lock(mutex);
  auto it = table->find(cStr);
  if (it != table->end())
    return it->second;
  std::u16string u;
  size_t n = strlen(cStr);
  // Bytes that are not UTF-8 fall back to Mac Roman, which never fails, so every C string yields
  // an object.
  if (!DecodeUTF8(reinterpret_cast<const UInt8 *>(cStr), n, u))
    DecodeBytes(reinterpret_cast<const UInt8 *>(cStr), n, kCFStringEncodingMacRoman, false, u);
  auto *s = new __CFString(std::move(u), true, false);
  table->emplace(cStr, s);
  return s;
}

CFStringRef CFStringCreateWithBytes(CFAllocatorRef, const UInt8 *bytes, CFIndex numBytes,
                                    CFStringEncoding encoding, Boolean isExternalRepresentation) {
  // A null pointer is accepted only together with zero length, which yields an empty string.
  if (numBytes < 0 || (!bytes && numBytes > 0))
    return nullptr;
  std::u16string u;
  if (!DecodeBytes(bytes, size_t(numBytes), encoding, isExternalRepresentation, u))
    return nullptr;
  return NewString(std::move(u));
}

CFStringRef CFStringCreateWithCString(CFAllocatorRef alloc, const char *cStr,
                                      CFStringEncoding encoding) {
  if (!cStr)
    return nullptr;
  return CFStringCreateWithBytes(alloc, reinterpret_cast<const UInt8 *>(cStr),
                                 CFIndex(strlen(cStr)), encoding, false);
}

CFStringRef CFStringCreateWithCharacters(CFAllocatorRef, const UniChar *chars, CFIndex numChars) {
  if (numChars < 0 || (!chars && numChars > 0))
    return nullptr;
  return NewString(numChars
                       ? std::u16string(reinterpret_cast<const char16_t *>(chars), size_t(numChars))
                       : std::u16string());
}

CFStringRef CFStringCreateCopy(CFAllocatorRef, CFStringRef theString) {
  const __CFString *s = As<__CFString>(theString);
  if (!s)
    return nullptr;
  // An immutable string cannot change, so a copy can share it with an extra retain; a mutable one
  // needs a new object.
  if (!s->mutable_)
    return static_cast<CFStringRef>(CFRetain(s));
  return NewString(s->chars);
}

// The capacity argument is ignored.
CFMutableStringRef CFStringCreateMutable(CFAllocatorRef, CFIndex) {
  return const_cast<CFMutableStringRef>(NewString(std::u16string(), true));
}

CFMutableStringRef CFStringCreateMutableCopy(CFAllocatorRef, CFIndex, CFStringRef theString) {
  const __CFString *s = As<__CFString>(theString);
  if (!s)
    return nullptr;
  return const_cast<CFMutableStringRef>(NewString(s->chars, true));
}

void CFStringAppend(CFMutableStringRef theString, CFStringRef appendedString) {
  __CFString *s = As<__CFString>(theString);
  const __CFString *a = As<__CFString>(appendedString);
  if (!s || !a || !s->mutable_)
    return;
  s->chars += a->chars; // a copy is taken first when appending to itself
  s->refreshCache();
}

void CFStringAppendCString(CFMutableStringRef theString, const char *cStr,
                           CFStringEncoding encoding) {
  __CFString *s = As<__CFString>(theString);
  if (!s || !cStr || !s->mutable_)
    return;
  std::u16string u;
  if (!DecodeBytes(reinterpret_cast<const UInt8 *>(cStr), strlen(cStr), encoding, false, u))
    return;
  s->chars += u;
  s->refreshCache();
}

CFIndex CFStringGetLength(CFStringRef theString) {
  const __CFString *s = As<__CFString>(theString);
  return s ? CFIndex(s->chars.size()) : 0;
}

UniChar CFStringGetCharacterAtIndex(CFStringRef theString, CFIndex idx) {
  const __CFString *s = As<__CFString>(theString);
  // An invalid string or an index out of range gives 0, which callers cannot tell apart from a
  // real U+0000.
  if (!s || idx < 0 || size_t(idx) >= s->chars.size())
    return 0;
  return s->chars[size_t(idx)];
}

void CFStringGetCharacters(CFStringRef theString, CFRange range, UniChar *buffer) {
  const __CFString *s = As<__CFString>(theString);
  // The range is checked as length <= size − location, so location + length cannot overflow.
  if (!s || !buffer || range.location < 0 || range.length < 0 ||
      size_t(range.location) > s->chars.size() ||
      size_t(range.length) > s->chars.size() - size_t(range.location))
    return;
  std::copy_n(s->chars.data() + range.location, range.length, buffer);
}

Boolean CFStringGetCString(CFStringRef theString, char *buffer, CFIndex bufferSize,
                           CFStringEncoding encoding) {
  const __CFString *s = As<__CFString>(theString);
  if (!s || !buffer || bufferSize <= 0)
    return false;
  std::string out;
  // Room for the terminator is required: "abc" needs a bufferSize of at least 4.
  if (!EncodeString(s->chars, encoding, out) || out.size() + 1 > size_t(bufferSize)) {
    // On failure the buffer holds an empty string; bufferSize > 0 ensures there is a byte to
    // write.
    buffer[0] = '\0';
    return false;
  }
  memcpy(buffer, out.data(), out.size());
  buffer[out.size()] = '\0';
  return true;
}

const char *CFStringGetCStringPtr(CFStringRef theString, CFStringEncoding encoding) {
  const __CFString *s = As<__CFString>(theString);
  // A string with an unpaired surrogate or a NUL never gets a pointer, in any encoding.
  if (!s || !s->utf8Ok)
    return nullptr;
  if (encoding == kCFStringEncodingUTF8)
    return s->utf8.c_str();
  if ((encoding == kCFStringEncodingASCII || encoding == kCFStringEncodingMacRoman ||
       encoding == kCFStringEncodingISOLatin1) &&
      s->allASCII)
    return s->utf8.c_str();
  return nullptr;
}

CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding encoding) {
  if (length < 0)
    return 0;
  switch (encoding) {
  case kCFStringEncodingUTF8:
    // Each UTF-16 unit takes at most 3 UTF-8 bytes, and a surrogate pair (2 units) needs 4 bytes,
    // which is below 6.
    return length * 3;
  case kCFStringEncodingUnicode:
    return length * 2;
  default:
    return length;
  }
}

CFComparisonResult CFStringCompare(CFStringRef theString1, CFStringRef theString2,
                                   CFStringCompareFlags compareOptions) {
  const __CFString *a = As<__CFString>(theString1), *b = As<__CFString>(theString2);
  if (!a || !b)
    return a ? kCFCompareGreaterThan : (b ? kCFCompareLessThan : kCFCompareEqualTo);
  const bool fold = compareOptions & kCFCompareCaseInsensitive;
  size_t n = std::min(a->chars.size(), b->chars.size());
  for (size_t i = 0; i < n; ++i) {
    char16_t x = a->chars[i], y = b->chars[i];
    if (fold)
      x = FoldCase(x), y = FoldCase(y);
    // Units are compared by their UTF-16 value, so characters above U+FFFF sort by surrogate
    // value, which puts them below U+E000.
    if (x != y)
      return x < y ? kCFCompareLessThan : kCFCompareGreaterThan;
  }
  if (a->chars.size() == b->chars.size())
    return kCFCompareEqualTo;
  // When one string is a prefix of the other, the shorter one sorts first.
  return a->chars.size() < b->chars.size() ? kCFCompareLessThan : kCFCompareGreaterThan;
}

Boolean CFStringHasPrefix(CFStringRef theString, CFStringRef prefix) {
  const __CFString *s = As<__CFString>(theString), *p = As<__CFString>(prefix);
  // compare fails when s is shorter than p, so the trailing size check does not change the result.
  return s && p && s->chars.compare(0, p->chars.size(), p->chars) == 0 &&
         s->chars.size() >= p->chars.size();
}

Boolean CFStringHasSuffix(CFStringRef theString, CFStringRef suffix) {
  const __CFString *s = As<__CFString>(theString), *p = As<__CFString>(suffix);
  // The size check must come first, or the subtraction would wrap.
  return s && p && s->chars.size() >= p->chars.size() &&
         s->chars.compare(s->chars.size() - p->chars.size(), p->chars.size(), p->chars) == 0;
}

namespace {
// Leading spaces skipped, then the longest number; 0 when there is none.
template <class T> T ParseNumber(CFStringRef str) {
  const __CFString *s = As<__CFString>(str);
  // A string with no UTF-8 copy parses as 0.
  if (!s || !s->utf8Ok)
    return 0;
  const char *p = s->utf8.c_str(), *end = p + s->utf8.size();
  while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r'))
    ++p;
  // std::from_chars does not accept a leading '+', so it is skipped here.
  if (p < end && *p == '+')
    ++p;
  T v = 0;
  // On no match, from_chars leaves v at 0; otherwise trailing text is ignored, so "  +42abc" gives
  // 42.
  std::from_chars(p, end, v);
  return v;
}
} // namespace

SInt32 CFStringGetIntValue(CFStringRef str) { return ParseNumber<SInt32>(str); }
double CFStringGetDoubleValue(CFStringRef str) { return ParseNumber<double>(str); }
