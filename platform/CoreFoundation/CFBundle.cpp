// Bundles. A bundle is read once at creation: its folder and the dictionary
// in Contents/Info.plist. The main bundle is the running program's folder;
// its info dictionary is whatever CFBundleStandInSetMainBundleInfo last
// declared. Each declaration publishes a new immutable dictionary and old
// ones are kept, so values handed out earlier stay valid.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <mutex>
#include <vector>

#include "CFBundleStandIn.h"
#include "CFRuntimeInternal.h"

using namespace cfrt;

// These are CFSTR constants, which retain and release ignore; they are the keys read from every
// bundle's info dictionary.
const CFStringRef kCFBundleInfoDictionaryVersionKey = CFSTR("CFBundleInfoDictionaryVersion");
const CFStringRef kCFBundleExecutableKey = CFSTR("CFBundleExecutable");
const CFStringRef kCFBundleIdentifierKey = CFSTR("CFBundleIdentifier");
const CFStringRef kCFBundleVersionKey = CFSTR("CFBundleVersion");
const CFStringRef kCFBundleNameKey = CFSTR("CFBundleName");

// Equality and hash use only the folder path. Two bundles created from the same folder are
// therefore CFEqual even when their dictionaries differ.
struct __CFBundle final : Object {
  static constexpr CFTypeID kTypeID = kTypeBundle;
  __CFBundle(std::string p, CFDictionaryRef infoDict, bool isMain);
  ~__CFBundle() override;
  bool equals(const Object &other) const override {
    return path == static_cast<const __CFBundle &>(other).path;
  }
  CFHashCode hash() const override { return HashBytes(path.data(), path.size()); }
  // The acquire load pairs with the acq_rel exchange in CFBundleStandInSetMainBundleInfo, so a
  // reader sees a newly declared dictionary fully built.
  CFDictionaryRef infoDictionary() const { return info.load(std::memory_order_acquire); }

  const std::string path;            // the bundle folder
  // This is atomic because the main bundle's dictionary is swapped while other threads may be
  // reading it.
  std::atomic<CFDictionaryRef> info; // owned, except for the main bundle's (kept forever)
};

namespace {

// Guards LiveBundles and also serializes declarations of the main bundle's info.
std::mutex gBundlesMutex;
std::vector<__CFBundle *> &LiveBundles() {
  // The vector is allocated and never freed, so it outlives static destruction and a bundle
  // released during exit can still erase itself from it.
  static auto *v = new std::vector<__CFBundle *>();
  return *v;
}

bool IsDirectory(const std::string &p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsRegularFile(const std::string &p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The whole file, or false when it is missing, unreadable or over 16 MiB.
bool ReadFile(const std::string &p, std::vector<UInt8> &out) {
  int fd = open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  struct stat st;
  // 16 << 20 is 16 MiB. A failed fstat or a file that is not regular returns false without reading
  // anything.
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= (16 << 20);
  if (ok) {
    out.resize(size_t(st.st_size));
    size_t got = 0;
    // The loop is needed because read may return fewer bytes than asked. EINTR retries; an error
    // or end of file stops early, out is shortened to what arrived, and the result is still true.
    while (got < out.size()) {
      ssize_t r = read(fd, out.data() + got, out.size() - got);
      if (r < 0 && errno == EINTR)
        continue;
      if (r <= 0)
        break;
      got += size_t(r);
    }
    out.resize(got);
  }
  close(fd);
  return ok;
}

std::string PathOf(CFURLRef url) {
  char buf[PATH_MAX];
  // An empty string stands for failure, for example when the path does not fit in PATH_MAX;
  // callers test for it.
  if (!CFURLGetFileSystemRepresentation(url, true, reinterpret_cast<UInt8 *>(buf), sizeof buf))
    return {};
  return buf;
}

CFURLRef URLForPath(const std::string &p, bool isDirectory) {
  return CFURLCreateFromFileSystemRepresentation(nullptr, reinterpret_cast<const UInt8 *>(p.data()),
                                                 CFIndex(p.size()), isDirectory);
}

CFDictionaryRef EmptyDictionary() {
  return CFDictionaryCreate(nullptr, nullptr, nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                            &kCFTypeDictionaryValueCallBacks);
}

__CFBundle *MainBundle() {
  // Built once on first use. It takes the folder of the executable named by /proc/self/exe.
  // readlink adds no terminator, so the length is passed explicitly. For example,
  // /opt/app/bin/tool gives /opt/app/bin, while /tool or a failed readlink gives /.
  static __CFBundle *main = [] {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    std::string dir = n > 0 ? std::string(buf, size_t(n)) : std::string("/");
    size_t slash = dir.rfind('/');
    dir = slash == std::string::npos || slash == 0 ? "/" : dir.substr(0, slash);
    // isMain is handed to Object's constructor and keeps the main bundle off LiveBundles. For that
    // reason, CFBundleGetBundleWithIdentifier checks the main bundle separately.
    return new __CFBundle(dir, EmptyDictionary(), true);
  }();
  return main;
}

} // namespace

__CFBundle::__CFBundle(std::string p, CFDictionaryRef infoDict, bool isMain)
    : Object(kTypeID, isMain), path(std::move(p)), info(infoDict) {
  if (isMain)
    return;
  std::lock_guard<std::mutex> lock(gBundlesMutex);
  // Registered so that lookups by identifier can find it; the destructor removes it under the same
  // mutex.
  LiveBundles().push_back(this);
}

__CFBundle::~__CFBundle() {
  {
    std::lock_guard<std::mutex> lock(gBundlesMutex);
    auto &v = LiveBundles();
    v.erase(std::remove(v.begin(), v.end(), this), v.end());
  }
  // The bundle leaves the registry under the mutex before it drops its reference to its
  // dictionary.
  CFRelease(info.load());
}

// Only non-NULL fields are added; for example, a NULL version leaves CFBundleVersion absent. The
// mutable dictionary is then frozen into an immutable copy and swapped in.
void CFBundleStandInSetMainBundleInfo(const char *identifier, const char *version) {
  CFMutableDictionaryRef d = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                       &kCFTypeDictionaryValueCallBacks);
  const std::pair<CFStringRef, const char *> fields[] = {{kCFBundleIdentifierKey, identifier},
                                                         {kCFBundleVersionKey, version}};
  for (const auto &[key, text] : fields) {
    if (!text)
      continue;
    CFStringRef s = CFStringCreateWithCString(nullptr, text, kCFStringEncodingUTF8);
    // Text that does not convert as UTF-8 is retried as MacRoman.
    if (!s)
      s = CFStringCreateWithCString(nullptr, text, kCFStringEncodingMacRoman);
    CFDictionarySetValue(d, key, s);
    CFRelease(s);
  }
  CFDictionaryRef frozen = CFDictionaryCreateCopy(nullptr, d);
  CFRelease(d);
  // The previous dictionary is deliberately kept: callers may still hold
  // values they read from it. Only hosts declare this, a handful of times.
  std::lock_guard<std::mutex> lock(gBundlesMutex);
  static auto *retired = new std::vector<CFDictionaryRef>();
  // The previous dictionary goes into retired, which the mutex also guards, and is never released.
  retired->push_back(MainBundle()->info.exchange(frozen, std::memory_order_acq_rel));
}

CFTypeID CFBundleGetTypeID(void) { return kTypeBundle; }

// Contents/Info.plist is read once at creation. Any failure gives NULL: the URL is not a folder,
// the file cannot be read, or the plist is not a dictionary. The parse error is released unused.
CFBundleRef CFBundleCreate(CFAllocatorRef, CFURLRef bundleURL) {
  std::string dir = PathOf(bundleURL);
  if (dir.empty() || !IsDirectory(dir))
    return nullptr;
  std::vector<UInt8> bytes;
  if (!ReadFile(dir + "/Contents/Info.plist", bytes))
    return nullptr;
  CFDataRef data = CFDataCreate(nullptr, bytes.data(), CFIndex(bytes.size()));
  CFErrorRef error = nullptr;
  CFPropertyListRef plist =
      CFPropertyListCreateWithData(nullptr, data, kCFPropertyListImmutable, nullptr, &error);
  CFRelease(data);
  CFRelease(error);
  // A failed parse leaves plist NULL, whose type id is 0, so that case also ends here; releasing
  // NULL does nothing.
  if (CFGetTypeID(plist) != CFDictionaryGetTypeID()) {
    CFRelease(plist);
    return nullptr;
  }
  // The new bundle takes over plist's reference as its owned info dictionary.
  return new __CFBundle(dir, static_cast<CFDictionaryRef>(plist), false);
}

CFBundleRef CFBundleGetMainBundle(void) { return MainBundle(); }

// The main bundle is checked first, then live bundles in creation order, so the first match wins
// when two share an identifier. The result is not retained.
CFBundleRef CFBundleGetBundleWithIdentifier(CFStringRef bundleID) {
  if (CFGetTypeID(bundleID) != CFStringGetTypeID())
    return nullptr;
  if (CFEqual(CFBundleGetIdentifier(MainBundle()), bundleID))
    return MainBundle();
  std::lock_guard<std::mutex> lock(gBundlesMutex);
  for (__CFBundle *b : LiveBundles())
    if (CFEqual(CFBundleGetIdentifier(b), bundleID))
      return b;
  return nullptr;
}

CFDictionaryRef CFBundleGetInfoDictionary(CFBundleRef bundle) {
  const __CFBundle *b = As<__CFBundle>(bundle);
  return b ? b->infoDictionary() : nullptr;
}

CFTypeRef CFBundleGetValueForInfoDictionaryKey(CFBundleRef bundle, CFStringRef key) {
  return CFDictionaryGetValue(CFBundleGetInfoDictionary(bundle), key);
}

CFStringRef CFBundleGetIdentifier(CFBundleRef bundle) {
  CFTypeRef v = CFBundleGetValueForInfoDictionaryKey(bundle, kCFBundleIdentifierKey);
  // An identifier value that is not a string counts as none.
  return CFGetTypeID(v) == CFStringGetTypeID() ? static_cast<CFStringRef>(v) : nullptr;
}

CFURLRef CFBundleCopyBundleURL(CFBundleRef bundle) {
  const __CFBundle *b = As<__CFBundle>(bundle);
  return b ? URLForPath(b->path, true) : nullptr;
}

CFURLRef CFBundleCopyExecutableURL(CFBundleRef bundle) {
  const __CFBundle *b = As<__CFBundle>(bundle);
  if (!b)
    return nullptr;
  // The main bundle's executable is the running program itself, not a file under Contents/Linux.
  if (b == MainBundle()) {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? URLForPath(std::string(buf, size_t(n)), false) : nullptr;
  }
  std::string exe;
  CFTypeRef v = CFBundleGetValueForInfoDictionaryKey(bundle, kCFBundleExecutableKey);
  // A name containing '/' is refused, so the path stays directly inside Contents/Linux.
  if (CFGetTypeID(v) != CFStringGetTypeID() || !StringToUTF8(static_cast<CFStringRef>(v), exe) ||
      exe.empty() || exe.find('/') != std::string::npos)
    return nullptr;
  std::string p = b->path + "/Contents/Linux/" + exe;
  return IsRegularFile(p) ? URLForPath(p, false) : nullptr;
}

CFURLRef CFBundleCopyResourcesDirectoryURL(CFBundleRef bundle) {
  const __CFBundle *b = As<__CFBundle>(bundle);
  return b ? URLForPath(b->path + "/Contents/Resources", true) : nullptr;
}

CFURLRef CFBundleCopyResourceURL(CFBundleRef bundle, CFStringRef resourceName,
                                 CFStringRef resourceType, CFStringRef subDirName) {
  const __CFBundle *b = As<__CFBundle>(bundle);
  std::string name, type, sub;
  // A resource name is required. The type and subdirectory are optional, but when given they must
  // convert to UTF-8.
  if (!b || !StringToUTF8(resourceName, name) || name.empty())
    return nullptr;
  if (resourceType && !StringToUTF8(resourceType, type))
    return nullptr;
  if (subDirName && !StringToUTF8(subDirName, sub))
    return nullptr;
  std::string p = b->path + "/Contents/Resources/";
  if (!sub.empty())
    p += sub + "/";
  p += name;
  if (!type.empty())
    p += (type[0] == '.' ? "" : ".") + type;
  return IsRegularFile(p) ? URLForPath(p, false) : nullptr;
}
