// File URLs: an absolute POSIX path without a trailing slash (except "/"),
// plus whether it names a folder.
#include <unistd.h>

#include <vector>

#include "CFRuntimeInternal.h"

using namespace cfrt;

// A URL is a normalized absolute path plus a folder flag. Both fields are const, so every derived
// URL is a new object built through NewURL.
struct __CFURL final : Object {
  static constexpr CFTypeID kTypeID = kTypeURL;
  __CFURL(std::string p, bool dir) : Object(kTypeID, false), path(std::move(p)), isDirectory(dir) {}
  // URLs compare equal only when path and folder flag both match. The hash covers only the path,
  // so "/a" as a file and as a folder hash alike but are unequal.
  bool equals(const Object &other) const override {
    const __CFURL &o = static_cast<const __CFURL &>(other);
    return path == o.path && isDirectory == o.isDirectory;
  }
  CFHashCode hash() const override { return HashBytes(path.data(), path.size()); }

  const std::string path;
  const bool isDirectory;
};

namespace {

// Makes the path absolute by prefixing the current directory, collapses runs of slashes, then
// drops trailing slashes except a lone root. With cwd "/home", "a//b/" becomes "/home/a/b", and
// "///" becomes "/". "." and ".." are kept as written.
std::string Normalize(const std::string &in) {
  std::string p = in;
  if (p.empty() || p[0] != '/') {
    std::vector<char> buf(4096);
    // If the current directory does not fit in 4096 bytes, getcwd returns null and "/" is used
    // instead.
    const char *cwd = getcwd(buf.data(), buf.size());
    p = std::string(cwd ? cwd : "/") + "/" + p;
  }
  std::string out;
  for (char c : p)
    if (!(c == '/' && !out.empty() && out.back() == '/'))
      out.push_back(c);
  while (out.size() > 1 && out.back() == '/')
    out.pop_back();
  return out;
}

CFURLRef NewURL(const std::string &path, bool isDirectory) {
  // A path with an embedded NUL gives no URL, since it could not be handed out as a NUL-terminated
  // path.
  if (path.find('\0') != std::string::npos)
    return nullptr;
  return new __CFURL(Normalize(path), isDirectory);
}

} // namespace

CFTypeID CFURLGetTypeID(void) { return kTypeURL; }

CFURLRef CFURLCreateWithFileSystemPath(CFAllocatorRef, CFStringRef filePath, CFURLPathStyle,
                                       Boolean isDirectory) {
  std::string p;
  // An empty path gives null rather than the current directory.
  if (!StringToUTF8(filePath, p) || p.empty())
    return nullptr;
  return NewURL(p, isDirectory);
}

CFURLRef CFURLCreateFromFileSystemRepresentation(CFAllocatorRef, const UInt8 *buffer,
                                                 CFIndex bufLen, Boolean isDirectory) {
  if (!buffer || bufLen <= 0)
    return nullptr;
  std::string p(reinterpret_cast<const char *>(buffer), size_t(bufLen));
  // Bytes from the first NUL on are dropped, so a buffer starting with NUL ends up empty and gives
  // null.
  if (size_t z = p.find('\0'); z != std::string::npos)
    p.resize(z);
  if (p.empty())
    return nullptr;
  return NewURL(p, isDirectory);
}

CFStringRef CFURLCopyFileSystemPath(CFURLRef anURL, CFURLPathStyle) {
  const __CFURL *u = As<__CFURL>(anURL);
  return u ? StringFromUTF8(u->path) : nullptr;
}

Boolean CFURLGetFileSystemRepresentation(CFURLRef url, Boolean, UInt8 *buffer, CFIndex maxBufLen) {
  const __CFURL *u = As<__CFURL>(url);
  // The buffer needs room for the path and its NUL: "/a" needs maxBufLen of at least 3.
  if (!u || !buffer || maxBufLen <= 0 || u->path.size() + 1 > size_t(maxBufLen))
    return false;
  memcpy(buffer, u->path.c_str(), u->path.size() + 1);
  return true;
}

CFURLRef CFURLCreateCopyAppendingPathComponent(CFAllocatorRef, CFURLRef url,
                                               CFStringRef pathComponent, Boolean isDirectory) {
  const __CFURL *u = As<__CFURL>(url);
  std::string c;
  if (!u || !StringToUTF8(pathComponent, c))
    return nullptr;
  // Normalize collapses the doubled slash, so appending "x" to "/" gives "/x". An empty component
  // gives back the same path.
  return NewURL(u->path + "/" + c, isDirectory);
}

CFURLRef CFURLCreateCopyDeletingLastPathComponent(CFAllocatorRef, CFURLRef url) {
  const __CFURL *u = As<__CFURL>(url);
  if (!u)
    return nullptr;
  size_t slash = u->path.rfind('/');
  // The parent is always a folder: "/a/b" gives "/a", while "/a" and "/" both give "/".
  return NewURL(slash == 0 || slash == std::string::npos ? "/" : u->path.substr(0, slash), true);
}

CFStringRef CFURLCopyLastPathComponent(CFURLRef url) {
  const __CFURL *u = As<__CFURL>(url);
  if (!u)
    return nullptr;
  // The root's last component is "/" itself, not the empty text after its slash.
  if (u->path == "/")
    return StringFromUTF8("/");
  return StringFromUTF8(u->path.substr(u->path.rfind('/') + 1));
}

CFStringRef CFURLCopyPathExtension(CFURLRef url) {
  const __CFURL *u = As<__CFURL>(url);
  if (!u)
    return nullptr;
  std::string last = u->path.substr(u->path.rfind('/') + 1);
  size_t dot = last.rfind('.');
  // There is no extension when the last component has no dot or only a leading one. ".profile"
  // gives null, and "a.tar.gz" gives "gz".
  if (dot == std::string::npos || dot == 0)
    return nullptr;
  return StringFromUTF8(last.substr(dot + 1));
}

Boolean CFURLHasDirectoryPath(CFURLRef anURL) {
  const __CFURL *u = As<__CFURL>(anURL);
  return u && u->isDirectory;
}
