// Core Foundation stand-in: property lists, URLs, bundles, the main bundle.
#include <CoreFoundation/CFBundleStandIn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include "platform/cf_test_support.h"

namespace {

// Copies the bytes of s by its length rather than up to a NUL, so strings with embedded zero bytes
// survive intact.
CFDataRef Bytes(const std::string &s) {
  return CFDataCreate(nullptr, reinterpret_cast<const UInt8 *>(s.data()), CFIndex(s.size()));
}

// Inverse of Bytes: reads the data's full length, NULs included, into a std::string.
std::string Text(CFDataRef d) {
  return std::string(reinterpret_cast<const char *>(CFDataGetBytePtr(d)),
                     size_t(CFDataGetLength(d)));
}

// Takes over the caller's reference to value: the dictionary retains it through the value
// callbacks, so the reference passed in is released right after insertion. Callers therefore pass
// freshly created objects.
void Set(CFMutableDictionaryRef d, const char *key, CFTypeRef value) {
  CFHolder k(Str(key));
  CFDictionarySetValue(d, k, value);
  CFRelease(value);
}

// Uses the standard CF type callbacks, so keys and values are retained on insert and compared with
// CFEqual.
CFMutableDictionaryRef NewDict() {
  return CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                   &kCFTypeDictionaryValueCallBacks);
}

// A state-like dictionary: nested array and dictionary, data, numbers of
// each kind, text outside ASCII.
CFDictionaryRef SampleState() {
  CFMutableDictionaryRef d = NewDict();
  // A negative integer; the XML check below looks for its exact text.
  SInt32 neg = -42;
  // 2^40 does not fit in 32 bits, so both writers must keep the wide integer.
  SInt64 big = SInt64(1) << 40;
  // tiny is a subnormal double, so reals must round trip bit for bit, not through a shortened
  // decimal form.
  double gain = 0.1, tiny = -2.5e-310;
  // 300 bytes is more than the 14 that fit in a binary marker's low nibble, so the data's length
  // must be written as a separate integer; i * 7 wraps modulo 256 to give varied bytes.
  std::vector<UInt8> blob(300);
  for (size_t i = 0; i < blob.size(); ++i)
    blob[i] = UInt8(i * 7);
  // The name mixes UTF-8 text outside ASCII with the characters XML must escape.
  Set(d, "name", Str("Vorlen \xC3\xA9\xE2\x82\xAC <&>"));
  Set(d, "version", CFNumberCreate(nullptr, kCFNumberSInt32Type, &neg));
  Set(d, "big", CFNumberCreate(nullptr, kCFNumberSInt64Type, &big));
  Set(d, "gain", CFNumberCreate(nullptr, kCFNumberFloat64Type, &gain));
  Set(d, "on", kCFBooleanTrue);
  Set(d, "off", kCFBooleanFalse);
  Set(d, "data", CFDataCreate(nullptr, blob.data(), CFIndex(blob.size())));
  // list gathers a real, an inner dictionary holding empty data, an empty array and an empty
  // string, so the empty case of each container and of data is covered.
  CFMutableArrayRef list = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
  CFHolder t(CFNumberCreate(nullptr, kCFNumberFloat64Type, &tiny));
  CFHolder inner(NewDict());
  CFHolder innerArray(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
  Set(inner, "empty", CFDataCreate(nullptr, nullptr, 0));
  CFArrayAppendValue(list, t);
  CFArrayAppendValue(list, inner);
  CFArrayAppendValue(list, innerArray);
  CFArrayAppendValue(list, CFSTR(""));
  Set(d, "list", list);
  return d;
}

// Each format is written, checked for its own marker, read back, compared with CFEqual, and
// checked for the format the reader reports.
TEST(CFPropertyListTest, RoundTripsThroughXMLAndBinary) {
  CFHolder state(SampleState());
  for (CFPropertyListFormat format :
       {kCFPropertyListXMLFormat_v1_0, kCFPropertyListBinaryFormat_v1_0}) {
    CFErrorRef error = nullptr;
    CFHolder data(CFPropertyListCreateData(nullptr, state, format, 0, &error));
    ASSERT_TRUE(data) << format;
    EXPECT_EQ(error, nullptr);
    if (format == kCFPropertyListXMLFormat_v1_0) {
      std::string xml = Text(data);
      EXPECT_NE(xml.find("<integer>-42</integer>"), std::string::npos);
      EXPECT_LT(xml.find("<key>name</key>"),
                xml.find("<key>version</key>")); // insertion order kept
    } else {
      // Binary property lists start with the eight-byte "bplist00" header.
      EXPECT_EQ(Text(data).compare(0, 8, "bplist00"), 0);
    }
    // Starts at 0 so the test sees the reader overwrite it with the detected format.
    CFPropertyListFormat found = 0;
    CFHolder back(
        CFPropertyListCreateWithData(nullptr, data, kCFPropertyListImmutable, &found, &error));
    ASSERT_TRUE(back) << format;
    EXPECT_EQ(found, format);
    EXPECT_TRUE(CFEqual(back, state)) << format;
    // Integers come back as 64-bit integers, reals as doubles.
    CFHolder key(Str("version")), gainKey(Str("gain"));
    auto dict = static_cast<CFDictionaryRef>(back.get());
    EXPECT_EQ(CFNumberGetType(static_cast<CFNumberRef>(CFDictionaryGetValue(dict, key))),
              kCFNumberSInt64Type);
    EXPECT_EQ(CFNumberGetType(static_cast<CFNumberRef>(CFDictionaryGetValue(dict, gainKey))),
              kCFNumberFloat64Type);
    // Immutable as asked.
    CFDictionaryRemoveValue(const_cast<CFMutableDictionaryRef>(dict), key);
    EXPECT_TRUE(CFDictionaryContainsKey(dict, key));

    // With mutable containers the same removal succeeds.
    CFHolder editable(CFPropertyListCreateWithData(nullptr, data, kCFPropertyListMutableContainers,
                                                   nullptr, nullptr));
    CFDictionaryRemoveValue(
        const_cast<CFMutableDictionaryRef>(static_cast<CFDictionaryRef>(editable.get())), key);
    EXPECT_FALSE(CFDictionaryContainsKey(static_cast<CFDictionaryRef>(editable.get()), key));
  }
}

// A URL is not a property list type, nor is a dictionary holding one or a dictionary whose key is
// a boolean rather than a string; null is refused as well. Each must give no data and an error
// with the write code.
TEST(CFPropertyListTest, WritingRefusesWhatIsNotAPropertyList) {
  CFHolder url(CFURLCreateWithFileSystemPath(nullptr, CFSTR("/tmp"), kCFURLPOSIXPathStyle, true));
  CFHolder d(NewDict());
  CFDictionarySetValue(d, CFSTR("where"), url);
  CFHolder numberKeyed(NewDict());
  CFDictionarySetValue(numberKeyed, kCFBooleanTrue, CFSTR("v"));
  for (CFTypeRef bad :
       {static_cast<CFTypeRef>(url.get()), static_cast<CFTypeRef>(d.get()),
        static_cast<CFTypeRef>(numberKeyed.get()), static_cast<CFTypeRef>(nullptr)}) {
    CFErrorRef error = nullptr;
    EXPECT_EQ(CFPropertyListCreateData(nullptr, bad, kCFPropertyListBinaryFormat_v1_0, 0, &error),
              nullptr);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(CFErrorGetCode(error), kCFPropertyListWriteStreamError);
    CFRelease(error);
  }
}

// Reads and expects failure with an error.
void ExpectRejected(CFDataRef data, const std::string &what) {
  CFErrorRef error = nullptr;
  // Options 0 asks for an immutable result; the format pointer may be null.
  CFPropertyListRef p = CFPropertyListCreateWithData(nullptr, data, 0, nullptr, &error);
  EXPECT_EQ(p, nullptr) << what;
  CFRelease(p);
  ASSERT_NE(error, nullptr) << what;
  EXPECT_EQ(CFErrorGetCode(error), kCFPropertyListReadCorruptError) << what;
  CFHolder description(CFErrorCopyDescription(error));
  // The error must carry a readable description, not only a code.
  EXPECT_GT(CFStringGetLength(description), 0);
  CFRelease(error);
}

TEST(CFPropertyListTest, GarbageAndTruncatedInputAreRejected) {
  // Covers empty input, text that is no plist, unclosed elements, a bare binary header and one
  // followed by junk, 64 zero bytes, a date element, and a string with invalid UTF-8. The
  // zero-byte entry is built by length because a literal would end at its first NUL.
  const std::string garbage[] = {"",
                                 "hello",
                                 "<",
                                 "<plist",
                                 "<plist><dict><key>a</key></plist>",
                                 "bplist00",
                                 "bplist00\xff\xff\xff",
                                 std::string(64, '\0'),
                                 "<plist><date>2020-01-01T00:00:00Z</date></plist>",
                                 "<plist><string>\xC0\xAF</string></plist>"};
  for (const std::string &g : garbage) {
    CFHolder d(Bytes(g));
    ExpectRejected(d, "garbage: " + g);
  }
  // Null data answers null even with no error pointer to fill.
  EXPECT_EQ(CFPropertyListCreateWithData(nullptr, nullptr, 0, nullptr, nullptr), nullptr);

  CFHolder state(SampleState());
  for (CFPropertyListFormat format :
       {kCFPropertyListXMLFormat_v1_0, kCFPropertyListBinaryFormat_v1_0}) {
    CFHolder full(CFPropertyListCreateData(nullptr, state, format, 0, nullptr));
    const std::string bytes = Text(full);
    // Every prefix of the binary form; prefixes of the XML form cut inside the document.
    const size_t end =
        format == kCFPropertyListXMLFormat_v1_0 ? bytes.rfind("</dict>") : bytes.size();
    // XML prefixes stop before the last "</dict>", so each leaves the top dictionary unclosed;
    // stepping 7 bytes keeps the loop short. Binary prefixes all lack the 32-byte trailer,
    // starting from 0 bytes.
    for (size_t n = 0; n < end; n += (format == kCFPropertyListXMLFormat_v1_0 ? 7 : 1)) {
      CFHolder cut(Bytes(bytes.substr(0, n)));
      ExpectRejected(cut, "prefix " + std::to_string(n) + " of format " + std::to_string(format));
    }
  }
}

// A binary property list of count arrays; array i holds references to the
// objects refs(i) (2-byte references and offsets).
std::string BinaryArrays(size_t count, const std::function<std::vector<size_t>(size_t)> &refs) {
  // Lays out the header, then each array as a marker byte whose low nibble is its count followed
  // by 2-byte big-endian references, then the offset table, then the 32-byte trailer. Counts above
  // 14 would not fit the nibble, and 2-byte offsets cap each object's position at 65535.
  std::string out = "bplist00";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < count; ++i) {
    // Object i's offset, taken before its bytes are appended, becomes entry i of the table.
    offsets.push_back(out.size());
    std::vector<size_t> r = refs(i);
    out.push_back(char(0xA0 | r.size()));
    for (size_t x : r)
      out += {char(x >> 8), char(x & 0xFF)};
  }
  // table is where the offset table starts; the trailer points to it.
  const size_t table = out.size();
  for (size_t o : offsets)
    out += {char(o >> 8), char(o & 0xFF)};
  // Fields left zero include the top object index, so array 0 is the root.
  std::string trailer(32, '\0');
  trailer[6] = 2; // offset size
  trailer[7] = 2; // reference size
  for (int b = 0; b < 8; ++b) {
    // Both 8-byte fields are big-endian: the object count at bytes 8 to 15, the table offset at 24
    // to 31.
    trailer[8 + b] = char(uint64_t(count) >> (56 - 8 * b));
    trailer[24 + b] = char(uint64_t(table) >> (56 - 8 * b));
  }
  return out + trailer;
}

TEST(CFPropertyListTest, HostileStructureIsRejectedQuickly) {
  // chain(n) links array i to i + 1 and leaves the last empty, giving n levels of nesting.
  auto chain = [](size_t n) {
    return [n](size_t i) { return i + 1 < n ? std::vector<size_t>{i + 1} : std::vector<size_t>{}; };
  };
  { // nesting within the limit is fine
    CFHolder d(Bytes(BinaryArrays(300, chain(300))));
    CFHolder p(CFPropertyListCreateWithData(nullptr, d, 0, nullptr, nullptr));
    EXPECT_EQ(CFGetTypeID(p), CFArrayGetTypeID());
  }
  // Each linked array takes 3 bytes, so the last of 20000 starts at 8 + 3 * 19999 = 60005, still
  // within a 2-byte offset; only the depth is at fault.
  CFHolder deep(Bytes(BinaryArrays(20000, chain(20000))));
  ExpectRejected(deep, "20000 nested arrays");
  // Array 0 refers to 1, 1 to 2, and 2 back to 0, so a reader without a guard would recurse
  // forever.
  CFHolder cycle(Bytes(BinaryArrays(3, [](size_t i) { return std::vector<size_t>{(i + 1) % 3}; })));
  ExpectRejected(cycle, "reference cycle");
  // Each array refers twice to the next: 2^60 objects once expanded.
  CFHolder bomb(Bytes(BinaryArrays(60, [](size_t i) {
    return i + 1 < 60 ? std::vector<size_t>{i + 1, i + 1} : std::vector<size_t>{};
  })));
  ExpectRejected(bomb, "exponential sharing");
  // Both arrays refer to object 7 when only 2 objects exist.
  CFHolder outOfRange(Bytes(BinaryArrays(2, [](size_t) { return std::vector<size_t>{7}; })));
  ExpectRejected(outOfRange, "reference out of range");

  // Unclosed nested XML arrays probe the XML reader's depth limit as the binary chain did.
  std::string xml = "<plist>";
  for (int i = 0; i < 100000; ++i)
    xml += "<array>";
  CFHolder deepXML(Bytes(xml));
  ExpectRejected(deepXML, "100000 nested XML arrays");
}

TEST(CFPropertyListTest, CorruptedBinaryNeverCrashes) {
  CFHolder state(SampleState());
  CFHolder full(
      CFPropertyListCreateData(nullptr, state, kCFPropertyListBinaryFormat_v1_0, 0, nullptr));
  const std::string good = Text(full);
  // A fixed seed makes every run corrupt the same bytes, so a failing round can be replayed by its
  // number.
  uint32_t seed = 12345;
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  for (int round = 0; round < 3000; ++round) {
    std::string bad = good;
    // Each round replaces 1 to 4 bytes at random positions with the top byte of the next value.
    for (int k = 0, flips = 1 + int(next() % 4); k < flips; ++k)
      bad[next() % bad.size()] = char(next() >> 24);
    CFHolder d(Bytes(bad));
    CFErrorRef error = nullptr;
    CFHolder p(CFPropertyListCreateWithData(nullptr, d, 0, nullptr, &error));
    EXPECT_NE(p.get() == nullptr, error == nullptr)
        << "round " << round; // exactly one of result or error
    CFRelease(error);
  }
}

// ---------------------------------------------------------------- URLs and bundles

class TempDir {
public:
  TempDir() {
    // mkdtemp fills in the Xs of templ in place; on failure path_ stays empty.
    char templ[] = "/tmp/vorlen-cf-XXXXXX";
    path_ = mkdtemp(templ) ? templ : "";
  }
  // Removes the whole tree, so files a test writes do not outlive it.
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::string &path() const { return path_; }
  // Creates any missing parent directories, then writes content byte for byte, replacing an
  // existing file.
  void write(const std::string &rel, const std::string &content) const {
    std::filesystem::create_directories(std::filesystem::path(path_ + "/" + rel).parent_path());
    std::ofstream(path_ + "/" + rel, std::ios::binary) << content;
  }
  // The URL is marked as a directory; the caller owns it.
  CFURLRef url() const {
    return CFURLCreateFromFileSystemRepresentation(
        nullptr, reinterpret_cast<const UInt8 *>(path_.data()), CFIndex(path_.size()), true);
  }

private:
  std::string path_;
};

std::string PathOf(CFURLRef url) {
  CFHolder s(CFURLCopyFileSystemPath(url, kCFURLPOSIXPathStyle));
  return UTF8(s);
}

// Doubled and trailing slashes are dropped. "/a/b/c.png" needs 11 bytes with its NUL, so the
// 6-byte buffer fails and the 32-byte one succeeds. A relative path is resolved against the
// current directory.
TEST(CFURLTest, PathsAreAbsoluteAndComposable) {
  CFHolder u(CFURLCreateWithFileSystemPath(nullptr, CFSTR("/a//b/"), kCFURLPOSIXPathStyle, true));
  EXPECT_EQ(PathOf(u), "/a/b");
  CFHolder child(CFURLCreateCopyAppendingPathComponent(nullptr, u, CFSTR("c.png"), false));
  EXPECT_EQ(PathOf(child), "/a/b/c.png");
  CFHolder ext(CFURLCopyPathExtension(child));
  EXPECT_EQ(UTF8(ext), "png");
  UInt8 small[6], big[32];
  EXPECT_FALSE(CFURLGetFileSystemRepresentation(child, true, small, sizeof small));
  ASSERT_TRUE(CFURLGetFileSystemRepresentation(child, true, big, sizeof big));
  EXPECT_STREQ(reinterpret_cast<char *>(big), "/a/b/c.png");
  CFHolder rel(CFURLCreateWithFileSystemPath(nullptr, CFSTR("x/y"), kCFURLPOSIXPathStyle, false));
  EXPECT_EQ(PathOf(rel), std::filesystem::current_path().string() + "/x/y");
}

const char kInfoPlist[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>CFBundleExecutable</key>
	<string>Echo.so</string>
	<key>CFBundleIdentifier</key>
	<string>org.example.echo</string>
	<key>CFBundleVersion</key>
	<string>1.0.2</string>
	<key>Components</key>
	<array><dict><key>type</key><string>aumf</string></dict></array>
</dict>
</plist>
)";

// Layout used: Info.plist under Contents, the executable under Contents/Linux named by
// CFBundleExecutable, and resources under Contents/Resources, optionally in a subdirectory.
TEST(CFBundleTest, ReadsInfoPlistAndFindsFiles) {
  TempDir dir;
  dir.write("Contents/Info.plist", kInfoPlist);
  dir.write("Contents/Linux/Echo.so", "");
  dir.write("Contents/Resources/bmp00101.png", "png");
  dir.write("Contents/Resources/knobs/big.png", "png");
  CFHolder url(dir.url());
  // Held as a raw reference so the test controls when it is released and can then check that the
  // identifier lookup finds nothing.
  CFBundleRef bundle = CFBundleCreate(nullptr, url);
  ASSERT_NE(bundle, nullptr);
  EXPECT_EQ(CFGetTypeID(bundle), CFBundleGetTypeID());
  EXPECT_EQ(UTF8(CFBundleGetIdentifier(bundle)), "org.example.echo");
  EXPECT_EQ(UTF8(static_cast<CFStringRef>(
                CFBundleGetValueForInfoDictionaryKey(bundle, kCFBundleVersionKey))),
            "1.0.2");
  EXPECT_EQ(CFArrayGetCount(static_cast<CFArrayRef>(
                CFBundleGetValueForInfoDictionaryKey(bundle, CFSTR("Components")))),
            1);
  CFHolder bundleURL(CFBundleCopyBundleURL(bundle));
  EXPECT_TRUE(CFEqual(bundleURL, url));
  CFHolder exe(CFBundleCopyExecutableURL(bundle));
  EXPECT_EQ(PathOf(exe), dir.path() + "/Contents/Linux/Echo.so");
  CFHolder res(CFBundleCopyResourceURL(bundle, CFSTR("bmp00101"), CFSTR("png"), nullptr));
  EXPECT_EQ(PathOf(res), dir.path() + "/Contents/Resources/bmp00101.png");
  CFHolder sub(CFBundleCopyResourceURL(bundle, CFSTR("big"), CFSTR("png"), CFSTR("knobs")));
  EXPECT_EQ(PathOf(sub), dir.path() + "/Contents/Resources/knobs/big.png");
  // A resource with no file answers null.
  EXPECT_EQ(CFBundleCopyResourceURL(bundle, CFSTR("bmp00199"), CFSTR("png"), nullptr), nullptr);
  EXPECT_EQ(CFBundleGetBundleWithIdentifier(CFSTR("org.example.echo")), bundle);
  CFRelease(bundle);
  EXPECT_EQ(CFBundleGetBundleWithIdentifier(CFSTR("org.example.echo")), nullptr);

  // The same information in binary form reads the same.
  CFHolder info(
      CFPropertyListCreateWithData(nullptr, CFHolder(Bytes(kInfoPlist)), 0, nullptr, nullptr));
  CFHolder bin(
      CFPropertyListCreateData(nullptr, info, kCFPropertyListBinaryFormat_v1_0, 0, nullptr));
  dir.write("Contents/Info.plist", Text(bin));
  CFHolder again(CFBundleCreate(nullptr, url));
  ASSERT_TRUE(again);
  EXPECT_TRUE(CFEqual(CFBundleGetInfoDictionary(again), info));
}

// Cases: empty directory, a plist whose root is an array, text that is no plist, a path that does
// not exist, and null arguments.
TEST(CFBundleTest, MissingOrBadBundlesAnswerNull) {
  TempDir dir;
  CFHolder url(dir.url());
  EXPECT_EQ(CFBundleCreate(nullptr, url), nullptr); // no Info.plist
  dir.write("Contents/Info.plist", "<plist><array/></plist>");
  EXPECT_EQ(CFBundleCreate(nullptr, url), nullptr); // not a dictionary
  dir.write("Contents/Info.plist", "not a plist");
  EXPECT_EQ(CFBundleCreate(nullptr, url), nullptr);
  CFHolder missing(CFURLCreateWithFileSystemPath(nullptr, CFSTR("/nonexistent/Vorlen.component"),
                                                 kCFURLPOSIXPathStyle, true));
  EXPECT_EQ(CFBundleCreate(nullptr, missing), nullptr);
  EXPECT_EQ(CFBundleCreate(nullptr, nullptr), nullptr);
  EXPECT_EQ(CFBundleGetIdentifier(nullptr), nullptr);
  EXPECT_EQ(CFBundleCopyResourceURL(nullptr, CFSTR("a"), CFSTR("png"), nullptr), nullptr);
}

TEST(CFBundleTest, MainBundleReportsDeclaredIdentity) {
  CFBundleRef main = CFBundleGetMainBundle();
  ASSERT_NE(main, nullptr);
  // The main bundle is one shared object, returned on every call.
  EXPECT_EQ(main, CFBundleGetMainBundle());
  // Clearing the declaration leaves no identifier and no version.
  CFBundleStandInSetMainBundleInfo(nullptr, nullptr);
  EXPECT_EQ(CFBundleGetIdentifier(main), nullptr);
  EXPECT_EQ(CFBundleGetValueForInfoDictionaryKey(main, kCFBundleVersionKey), nullptr);

  CFBundleStandInSetMainBundleInfo("org.example.host", "2.1");
  CFStringRef id = CFBundleGetIdentifier(main);
  EXPECT_EQ(UTF8(id), "org.example.host");
  EXPECT_EQ(UTF8(static_cast<CFStringRef>(
                CFBundleGetValueForInfoDictionaryKey(main, kCFBundleVersionKey))),
            "2.1");
  EXPECT_EQ(CFBundleGetBundleWithIdentifier(CFSTR("org.example.host")), main);

  // A null identifier with a version clears only the identifier.
  CFBundleStandInSetMainBundleInfo(nullptr, "2.2");
  EXPECT_EQ(CFBundleGetIdentifier(main), nullptr);
  EXPECT_EQ(UTF8(static_cast<CFStringRef>(
                CFBundleGetValueForInfoDictionaryKey(main, kCFBundleVersionKey))),
            "2.2");
  // id was obtained before the two later declarations, yet its text is unchanged.
  EXPECT_EQ(UTF8(id), "org.example.host"); // handed out earlier: still valid

  // Readers on another thread always see one whole declaration.
  std::atomic<bool> stop{false};
  // The writer alternates two identifiers 300 times while this thread reads; a torn read would
  // match neither.
  std::thread writer([&] {
    for (int i = 0; i < 300; ++i)
      CFBundleStandInSetMainBundleInfo(i % 2 ? "org.example.a" : "org.example.b", "1");
    stop = true;
  });
  int bad = 0;
  while (!stop) {
    std::string s = UTF8(CFBundleGetIdentifier(main));
    // Before the writer's first call the identifier is still null from the earlier declaration, so
    // "<null>" is accepted too.
    if (s != "org.example.a" && s != "org.example.b" && s != "<null>")
      ++bad;
  }
  writer.join();
  EXPECT_EQ(bad, 0);
  // Clears the declaration so the main bundle's state does not carry past this test.
  CFBundleStandInSetMainBundleInfo(nullptr, nullptr);
}

} // namespace
