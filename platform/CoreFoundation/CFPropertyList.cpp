// Property lists through libplist. Input is untrusted: before libplist sees
// it, a structural pre-scan refuses nesting deeper than
// kCFPropertyListStandInMaxDepth, and for binary input also reference cycles,
// references out of range and shared references that would expand into an
// enormous tree. The conversion to CF objects checks depth again.
#include <plist/plist.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "CFRuntimeInternal.h"

using namespace cfrt;

namespace {

// One depth limit shared by the binary pre-scan (as a cap on its explicit stack), the XML
// pre-scan, FromPlist and ToPlist, so a tree accepted by a scan is not refused later for depth
// alone.
constexpr size_t kMaxDepth = kCFPropertyListStandInMaxDepth;
// 4194304 objects, counted per reference, so an object reached through two references counts
// twice, as it would in the expanded tree.
constexpr uint64_t kMaxNodes = 1u << 22;  // objects after expanding shared references
// Inputs above this are refused before the uint32_t casts passed to plist_from_bin and
// plist_from_xml, so those casts never truncate.
constexpr size_t kMaxInput = 0xFFFFFFF0u; // libplist takes 32-bit lengths

// Deleter that lets PlistPtr free a libplist tree on every early return.
struct PlistFree {
  void operator()(void *p) const { plist_free(p); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

// The error out-parameter is optional; with null, only the null result reports the failure.
void SetError(CFErrorRef *error, CFIndex code, const std::string &what) {
  if (error)
    *error = MakeError(code, what);
}

// ---- pre-scan of binary input

uint64_t ReadBE(const UInt8 *p, size_t n) {
  // Big-endian read of n bytes, n from 1 to 8; bytes 01 02 give 0x0102.
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i)
    v = (v << 8) | p[i];
  return v;
}

// Checks the trailer, every reachable object's offset, string bytes and references, then walks the
// graph once, before libplist parses the bytes; why gets the reason on failure.
bool ScanBinary(const UInt8 *p, size_t n, std::string &why) {
  // At least the 8-byte header and the 32-byte trailer must be present.
  if (n < 8 + 32 || memcmp(p, "bplist00", 8) != 0)
    return why = "not a binary property list", false;
  // Trailer layout as read here: byte 6 is the offset width, byte 7 the reference width, then
  // three 8-byte big-endian fields: object count, top object index and offset-table position.
  const UInt8 *t = p + n - 32;
  const size_t offSize = t[6], refSize = t[7];
  const uint64_t count = ReadBE(t + 8, 8), top = ReadBE(t + 16, 8), table = ReadBE(t + 24, 8);
  const uint64_t tableLimit = n - 32;
  // The offset table must lie between the header and the trailer; dividing instead of multiplying
  // count by offSize avoids overflow. Example: n = 100, table = 50 and offSize = 2 give tableLimit
  // 68, so count may be at most 9.
  if (offSize < 1 || offSize > 8 || refSize < 1 || refSize > 8 || count == 0 || top >= count ||
      table < 8 || table > tableLimit || count > (tableLimit - table) / offSize)
    return why = "damaged trailer", false;
  // Reads entry i of the offset table; the trailer check keeps every i below count inside the
  // buffer.
  auto offsetOf = [&](uint64_t i) { return ReadBE(p + table + i * offSize, offSize); };
  // Children of object i: fills refs, false when the object is damaged.
  auto children = [&](uint64_t i, std::vector<uint64_t> &refs) -> bool {
    refs.clear();
    uint64_t off = offsetOf(i);
    // An object must start after the header and before the offset table.
    if (off < 8 || off >= table)
      return false;
    const UInt8 marker = p[off];
    const int type = marker >> 4;
    // Only the two string kinds and the three reference-holding kinds need further checks; every
    // other marker is taken as a leaf with no references.
    if (type != 0x5 && type != 0x6 && type != 0xA && type != 0xC && type != 0xD)
      return true;
    // The low nibble is the item count; 0xF means the count follows as an integer object.
    uint64_t pos = off + 1, items = marker & 0xF;
    if (items == 0xF) {
      // The count object must have high nibble 1 and a size exponent from 0 to 3, so 1, 2, 4 or 8
      // bytes.
      if (pos >= table || (p[pos] & 0xF0) != 0x10 || (p[pos] & 0x0F) > 3)
        return false;
      // For example, 0x12 gives a 4-byte count.
      size_t len = size_t(1) << (p[pos] & 0x0F);
      if (len > table - pos - 1)
        return false;
      items = ReadBE(p + pos + 1, len);
      pos += 1 + len;
    }
    if (type == 0x5 || type == 0x6) {
      // Strings: a NUL inside one is refused (libplist asserts on such keys).
      const uint64_t unit = type == 0x5 ? 1 : 2;
      // The string's items units of unit bytes must end before the offset table.
      if (items > (table - pos) / unit)
        return false;
      for (uint64_t k = 0; k < items; ++k)
        if (p[pos + k * unit] == 0 && (unit == 1 || p[pos + k * unit + 1] == 0))
          return false;
      return true;
    }
    // Kind 0xD stores all keys and then all values, so it holds two references per item.
    const uint64_t nrefs = type == 0xD ? items * 2 : items;
    // With items no larger than table, which is itself below kMaxInput, items * 2 cannot overflow.
    if (items > table || pos > table || nrefs > (table - pos) / refSize)
      return false;
    refs.reserve(size_t(nrefs));
    for (uint64_t k = 0; k < nrefs; ++k) {
      uint64_t r = ReadBE(p + pos + k * refSize, refSize);
      // Each reference must name one of the count objects; this keeps every state and size index
      // in range.
      if (r >= count)
        return false;
      refs.push_back(r);
    }
    return true;
  };
  // Depth-first walk from the top object, memoising each object's expanded size.
  enum : UInt8 { kNew, kOpen, kDone };
  // kNew means not yet reached, kOpen means on the current path, and kDone means size holds the
  // object's expanded count.
  std::vector<UInt8> state(size_t(count), kNew);
  std::vector<uint64_t> size(size_t(count), 0);
  struct Frame {
    uint64_t obj;
    std::vector<uint64_t> refs;
    size_t next;
  };
  // An explicit stack rather than recursion, so hostile nesting cannot exhaust the C++ stack.
  std::vector<Frame> stack;
  stack.push_back({top, {}, 0});
  if (!children(top, stack.back().refs))
    return why = "damaged object", false;
  state[size_t(top)] = kOpen;
  while (!stack.empty()) {
    Frame &f = stack.back();
    // All children of f are finished, so its own expanded size can be summed.
    if (f.next == f.refs.size()) {
      uint64_t total = 1;
      for (uint64_t r : f.refs)
        total = std::min<uint64_t>(kMaxNodes + 1, total + size[size_t(r)]);
      if (total > kMaxNodes)
        return why = "too many objects", false;
      size[size_t(f.obj)] = total;
      state[size_t(f.obj)] = kDone;
      stack.pop_back();
      continue;
    }
    uint64_t c = f.refs[f.next++];
    // A shared child already finished is not walked again; its memoised size still counts once per
    // reference when the parent is totalled.
    if (state[size_t(c)] == kDone)
      continue;
    // An open child is an ancestor on the current path, so following it would loop.
    if (state[size_t(c)] == kOpen)
      return why = "reference cycle", false;
    // The stack holds the top object too, so at most kMaxDepth levels are walked.
    if (stack.size() >= kMaxDepth)
      return why = "nesting too deep", false;
    Frame child{c, {}, 0};
    if (!children(c, child.refs))
      return why = "damaged object", false;
    state[size_t(c)] = kOpen;
    // push_back may reallocate the stack, so f must not be used after this line within the same
    // iteration.
    stack.push_back(std::move(child));
  }
  return true;
}

// ---- pre-scan of XML input: container depth, skipping comments, CDATA,
// processing instructions and declarations.

bool ScanXML(const char *p, size_t n, std::string &why) {
  // Counts only open array and dict elements; a stray closing tag at depth 0 is ignored rather
  // than refused.
  size_t depth = 0;
  auto startsWith = [&](size_t i, const char *s) {
    size_t l = strlen(s);
    // Written as n − i >= l rather than i + l <= n; i never exceeds n, so there is no wraparound.
    return n - i >= l && memcmp(p + i, s, l) == 0;
  };
  // Returns the index just past the terminator, or n when there is none, which ends the scan.
  auto skipTo = [&](size_t i, const char *end) -> size_t {
    size_t l = strlen(end);
    for (; i + l <= n; ++i)
      if (memcmp(p + i, end, l) == 0)
        return i + l;
    return n;
  };
  size_t i = 0;
  while (i < n) {
    if (p[i] != '<') {
      ++i;
      continue;
    }
    // The order matters: comments and CDATA must be tested before the bare "<!" declaration case
    // would swallow them.
    if (startsWith(i, "<!--")) {
      i = skipTo(i + 4, "-->");
    } else if (startsWith(i, "<![CDATA[")) {
      i = skipTo(i + 9, "]]>");
    } else if (startsWith(i, "<?")) {
      i = skipTo(i + 2, "?>");
    } else if (startsWith(i, "<!")) {
      i = skipTo(i + 2, ">");
    } else {
      // Anything else is taken as an element tag; its name runs up to '>', '/' or whitespace.
      const bool closing = i + 1 < n && p[i + 1] == '/';
      size_t nameStart = i + (closing ? 2 : 1), j = nameStart;
      while (j < n && p[j] != '>' && p[j] != '/' && p[j] != ' ' && p[j] != '\t' && p[j] != '\r' &&
             p[j] != '\n')
        ++j;
      const std::string name(p + nameStart, j - nameStart);
      size_t end = j;
      while (end < n && p[end] != '>')
        ++end;
      // "<array/>" gives the name "array" with p[end − 1] == '/', so it opens no level.
      const bool selfClosing = end < n && end > i && p[end - 1] == '/';
      if (name == "array" || name == "dict") {
        if (closing) {
          if (depth > 0)
            --depth;
        } else if (!selfClosing && ++depth > kMaxDepth) {
          return why = "nesting too deep", false;
        }
      }
      // An unterminated tag ends the scan at n.
      i = end < n ? end + 1 : n;
    }
  }
  return true;
}

// ---- libplist tree to CF objects

struct ReadContext {
  CFOptionFlags options;
  std::string why;
};

// Returns a new object holding one reference, or nullptr with ctx.why set by the deepest failing
// call.
CFTypeRef FromPlist(plist_t node, size_t depth, ReadContext &ctx) {
  if (depth > kMaxDepth)
    return ctx.why = "nesting too deep", nullptr;
  // MutableContainersAndLeaves implies mutable containers as well.
  const bool mutableContainers =
      ctx.options & (kCFPropertyListMutableContainers | kCFPropertyListMutableContainersAndLeaves);
  const bool mutableLeaves = ctx.options & kCFPropertyListMutableContainersAndLeaves;
  switch (plist_get_node_type(node)) {
  case PLIST_BOOLEAN: {
    uint8_t b = 0;
    plist_get_bool_val(node, &b);
    // Booleans come back as the two shared constants rather than new objects.
    return b ? kCFBooleanTrue : kCFBooleanFalse;
  }
  case PLIST_UINT: {
    uint64_t u = 0;
    plist_get_uint_val(node, &u);
    // For example, 2^64−1 becomes −1; ToPlist casts back, so the bits survive a round trip.
    SInt64 v = SInt64(u); // values above the signed range keep their bits
    return CFNumberCreate(nullptr, kCFNumberSInt64Type, &v);
  }
  case PLIST_REAL: {
    double d = 0;
    plist_get_real_val(node, &d);
    return CFNumberCreate(nullptr, kCFNumberFloat64Type, &d);
  }
  case PLIST_STRING: {
    uint64_t len = 0;
    const char *s = plist_get_string_ptr(node, &len);
    // A null string pointer yields an empty string; bytes that are not strict UTF-8 make
    // CFStringCreateWithBytes return null.
    CFStringRef str = s ? CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8 *>(s),
                                                  CFIndex(len), kCFStringEncodingUTF8, false)
                        : CFStringCreateWithCString(nullptr, "", kCFStringEncodingUTF8);
    if (!str)
      return ctx.why = "string is not valid UTF-8", nullptr;
    if (mutableLeaves) {
      // The mutable copy replaces the immutable string, so the caller still receives a single
      // reference.
      CFStringRef m = CFStringCreateMutableCopy(nullptr, 0, str);
      CFRelease(str);
      return m;
    }
    return str;
  }
  case PLIST_DATA: {
    uint64_t len = 0;
    const char *d = plist_get_data_ptr(node, &len);
    const UInt8 *bytes = reinterpret_cast<const UInt8 *>(d);
    // A null data pointer is treated as empty.
    if (!d)
      len = 0;
    if (mutableLeaves) {
      CFMutableDataRef m = CFDataCreateMutable(nullptr, 0);
      CFDataAppendBytes(m, bytes, CFIndex(len));
      return m;
    }
    return CFDataCreate(nullptr, len ? bytes : nullptr, CFIndex(len));
  }
  case PLIST_ARRAY: {
    // Containers are built mutable so they can be filled; ArraySetMutable then sets the flag the
    // options ask for.
    CFMutableArrayRef a = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    plist_array_iter it = nullptr;
    plist_array_new_iter(node, &it);
    for (;;) {
      plist_t item = nullptr;
      // A null item marks the end of the array.
      plist_array_next_item(node, it, &item);
      if (!item)
        break;
      CFTypeRef v = FromPlist(item, depth + 1, ctx);
      // The partial array is released and the child's reason is kept.
      if (!v) {
        free(it);
        CFRelease(a);
        return nullptr;
      }
      CFArrayAppendValue(a, v);
      // The array's callbacks retain v, so this function's own reference is dropped.
      CFRelease(v);
    }
    free(it);
    ArraySetMutable(a, mutableContainers);
    return a;
  }
  case PLIST_DICT: {
    CFMutableDictionaryRef d = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                         &kCFTypeDictionaryValueCallBacks);
    plist_dict_iter it = nullptr;
    plist_dict_new_iter(node, &it);
    for (;;) {
      char *key = nullptr;
      plist_t item = nullptr;
      plist_dict_next_item(node, it, &key, &item);
      // On the end marker the key may still have been allocated, so it is freed here as well.
      if (!item) {
        free(key);
        break;
      }
      // A key that is not UTF-8 leaves k null, and then the value is not converted.
      CFStringRef k =
          key ? CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8) : nullptr;
      free(key);
      CFTypeRef v = k ? FromPlist(item, depth + 1, ctx) : nullptr;
      if (!v) {
        // The key reason is set only when the key failed; otherwise the reason from the value's
        // conversion stays.
        if (!k)
          ctx.why = "dictionary key is not valid UTF-8";
        CFRelease(k);
        free(it);
        CFRelease(d);
        return nullptr;
      }
      // Setting a key a second time replaces its value, so with duplicate keys the last one wins.
      CFDictionarySetValue(d, k, v);
      CFRelease(k);
      CFRelease(v);
    }
    free(it);
    DictionarySetMutable(d, mutableContainers);
    return d;
  }
  // Dates have no CF counterpart here, so they are refused.
  case PLIST_DATE:
    return ctx.why = "dates are not supported", nullptr;
  default:
    return ctx.why = "unsupported value type", nullptr;
  }
}

// ---- CF objects to a libplist tree

plist_t ToPlist(CFTypeRef cf, size_t depth, std::string &why) {
  // Writing has the same depth limit as reading.
  if (depth > kMaxDepth)
    return why = "nesting too deep", nullptr;
  const CFTypeID type = CFGetTypeID(cf);
  if (type == CFStringGetTypeID()) {
    std::string s;
    // A NUL would cut the C string passed to plist_new_string, and the binary pre-scan refuses
    // such strings on read.
    if (!StringToUTF8(static_cast<CFStringRef>(cf), s) || s.find('\0') != std::string::npos)
      return why = "string cannot be written", nullptr;
    return plist_new_string(s.c_str());
  }
  if (type == CFNumberGetTypeID()) {
    CFNumberRef n = static_cast<CFNumberRef>(cf);
    // Float kinds are written as reals; every other kind goes through SInt64 and is stored as its
    // unsigned bit pattern, so −1 is written as 2^64−1.
    if (CFNumberIsFloatType(n)) {
      double d = 0;
      CFNumberGetValue(n, kCFNumberFloat64Type, &d);
      return plist_new_real(d);
    }
    SInt64 v = 0;
    CFNumberGetValue(n, kCFNumberSInt64Type, &v);
    return plist_new_uint(uint64_t(v));
  }
  if (type == CFBooleanGetTypeID())
    return plist_new_bool(CFBooleanGetValue(static_cast<CFBooleanRef>(cf)));
  if (type == CFDataGetTypeID()) {
    CFDataRef d = static_cast<CFDataRef>(cf);
    return plist_new_data(reinterpret_cast<const char *>(CFDataGetBytePtr(d)),
                          uint64_t(CFDataGetLength(d)));
  }
  if (type == CFArrayGetTypeID()) {
    CFArrayRef a = static_cast<CFArrayRef>(cf);
    // Containers built with other callbacks may hold entries that are not CF objects, so they are
    // refused before CFGetTypeID is called on them.
    if (!ArrayHoldsCFTypes(a))
      return why = "array does not hold CF objects", nullptr;
    // Each appended item becomes owned by out, and out frees the whole partial tree on any early
    // return.
    PlistPtr out(plist_new_array());
    for (CFIndex i = 0, n = CFArrayGetCount(a); i < n; ++i) {
      plist_t item = ToPlist(CFArrayGetValueAtIndex(a, i), depth + 1, why);
      // The callee has already set why.
      if (!item)
        return nullptr;
      plist_array_append_item(out.get(), item);
    }
    return out.release();
  }
  if (type == CFDictionaryGetTypeID()) {
    CFDictionaryRef d = static_cast<CFDictionaryRef>(cf);
    if (!DictionaryHoldsCFTypes(d))
      return why = "dictionary does not hold CF objects", nullptr;
    const CFIndex n = CFDictionaryGetCount(d);
    // CFDictionaryGetKeysAndValues fills both arrays in matching order, so keys[i] belongs with
    // values[i].
    std::vector<const void *> keys(static_cast<size_t>(n)), values(static_cast<size_t>(n));
    CFDictionaryGetKeysAndValues(d, keys.data(), values.data());
    PlistPtr out(plist_new_dict());
    for (CFIndex i = 0; i < n; ++i) {
      std::string k;
      // A key must be a CF string with valid UTF-8 and no NUL, for the same C-string reason as
      // values.
      if (CFGetTypeID(keys[size_t(i)]) != CFStringGetTypeID() ||
          !StringToUTF8(static_cast<CFStringRef>(keys[size_t(i)]), k) ||
          k.find('\0') != std::string::npos)
        return why = "dictionary key is not a string", nullptr;
      plist_t item = ToPlist(values[size_t(i)], depth + 1, why);
      if (!item)
        return nullptr;
      plist_dict_set_item(out.get(), k.c_str(), item);
    }
    // Ownership of the finished tree passes to the caller.
    return out.release();
  }
  return why = "value is not a property-list type", nullptr;
}

} // namespace

// The allocator and options are ignored; the result depends only on the tree and the format.
CFDataRef CFPropertyListCreateData(CFAllocatorRef, CFPropertyListRef propertyList,
                                   CFPropertyListFormat format, CFOptionFlags, CFErrorRef *error) {
  // The error is cleared first, so on success it is always null.
  if (error)
    *error = nullptr;
  // Only the XML and binary formats are written; the OpenStep format is refused.
  if (format != kCFPropertyListXMLFormat_v1_0 && format != kCFPropertyListBinaryFormat_v1_0) {
    SetError(error, kCFPropertyListWriteStreamError, "unsupported property-list format");
    return nullptr;
  }
  std::string why;
  // The top object is depth 1, as on read.
  PlistPtr tree(ToPlist(propertyList, 1, why));
  if (!tree) {
    SetError(error, kCFPropertyListWriteStreamError, "cannot write property list: " + why);
    return nullptr;
  }
  char *out = nullptr;
  uint32_t length = 0;
  if (format == kCFPropertyListXMLFormat_v1_0)
    plist_to_xml(tree.get(), &out, &length);
  else
    plist_to_bin(tree.get(), &out, &length);
  // A null buffer from libplist means the conversion failed.
  if (!out) {
    SetError(error, kCFPropertyListWriteStreamError, "cannot write property list");
    return nullptr;
  }
  CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const UInt8 *>(out), CFIndex(length));
  // The buffer is freed with the free function that matches the writer that produced it.
  if (format == kCFPropertyListXMLFormat_v1_0)
    plist_to_xml_free(out);
  else
    plist_to_bin_free(out);
  return data;
}

CFPropertyListRef CFPropertyListCreateWithData(CFAllocatorRef, CFDataRef data,
                                               CFOptionFlags options, CFPropertyListFormat *format,
                                               CFErrorRef *error) {
  if (error)
    *error = nullptr;
  // Every read failure reports kCFPropertyListReadCorruptError with its reason appended.
  auto fail = [&](const std::string &why) -> CFPropertyListRef {
    SetError(error, kCFPropertyListReadCorruptError, "cannot read property list: " + why);
    return nullptr;
  };
  // Anything that is not a CFData, null included, is refused here.
  if (CFGetTypeID(data) != CFDataGetTypeID())
    return fail("no data");
  const UInt8 *bytes = CFDataGetBytePtr(data);
  const size_t n = size_t(CFDataGetLength(data));
  if (n == 0)
    return fail("empty data");
  // Larger inputs would not fit libplist's 32-bit length.
  if (n > kMaxInput)
    return fail("data too large");
  std::string why;
  plist_t root = nullptr;
  CFPropertyListFormat found;
  // The 6-byte prefix chooses the binary path; ScanBinary then demands the full "bplist00" header.
  if (n >= 6 && memcmp(bytes, "bplist", 6) == 0) {
    found = kCFPropertyListBinaryFormat_v1_0;
    if (!ScanBinary(bytes, n, why))
      return fail(why);
    plist_from_bin(reinterpret_cast<const char *>(bytes), uint32_t(n), &root);
  } else {
    found = kCFPropertyListXMLFormat_v1_0;
    // A NUL-terminated copy, so the parser can never read past the end.
    std::string text(reinterpret_cast<const char *>(bytes), n);
    size_t start = 0;
    // The BOM and leading whitespace are skipped only for this check; the full text, BOM included,
    // still goes to the scan and to the parser.
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0)
      start = 3;
    while (start < n && (text[start] == ' ' || text[start] == '\t' || text[start] == '\r' ||
                         text[start] == '\n'))
      ++start;
    // After the BOM and whitespace, the first character must be '<'; anything else, including
    // all-whitespace input, is refused.
    if (start >= n || text[start] != '<')
      return fail("not a property list");
    if (!ScanXML(text.data(), n, why))
      return fail(why);
    plist_from_xml(text.c_str(), uint32_t(n), &root);
  }
  // libplist leaves root null when it cannot parse the input.
  if (!root)
    return fail("malformed " +
                std::string(found == kCFPropertyListXMLFormat_v1_0 ? "XML" : "binary"));
  // tree frees the libplist tree when this function returns, on success and on failure.
  PlistPtr tree(root);
  ReadContext ctx{options, {}};
  CFPropertyListRef result = FromPlist(root, 1, ctx);
  if (!result)
    return fail(ctx.why);
  // The format is reported only on success.
  if (format)
    *format = found;
  return result;
}

// Validity is tested by building the libplist tree and discarding it; the same test runs for both
// accepted formats.
Boolean CFPropertyListIsValid(CFPropertyListRef plist, CFPropertyListFormat format) {
  if (format != kCFPropertyListXMLFormat_v1_0 && format != kCFPropertyListBinaryFormat_v1_0)
    return false;
  std::string why;
  PlistPtr tree(ToPlist(plist, 1, why));
  return tree != nullptr;
}
