// Component Manager stand-in: a process-wide registry of components, each
// with a description and an entry routine (or the module and name to load it
// from at the first open), and instances that carry their component, its
// entry and the storage the entry registered.
#include <CoreFoundation/CoreFoundation.h>
#include <CoreServices/Components.h>

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <list>
#include <mutex>
#include <string>

struct ComponentRecord {
  ComponentDescription desc;
  std::string name;
  UInt32 version;
  // Null until a module named below is loaded; set once, then never changed
  // (release: it publishes the loaded module to the threads that open).
  std::atomic<ComponentRoutineProcPtr> entry;
  bool registered;
  std::string modulePath; // the shared object holding the entry, or empty
  std::string factory;    // the entry's name in it
};

struct ComponentInstanceRecord {
  static constexpr UInt32 kMagic = 0x436f496e; // live instance
  UInt32 magic;
  Component component;
  ComponentRoutineProcPtr entry; // the component's, found when it was opened
  Handle storage;
};

namespace {

std::mutex gRegistryLock; // control-thread calls only; never taken by a component call
// Held while a component's module is loaded (its constructors may register
// components: they take only gRegistryLock).
std::mutex gLoadLock;
std::list<ComponentRecord> gComponents;
thread_local std::string gLastError;

constexpr long kCantLoadComponentErr = -2801;

// The component's entry, loading its module first when it has one and it is
// not loaded yet. Null (with gLastError set) when it cannot be loaded; a later
// call tries again.
ComponentRoutineProcPtr EntryOf(ComponentRecord &c) {
  if (ComponentRoutineProcPtr entry = c.entry.load(std::memory_order_acquire))
    return entry;
  std::lock_guard<std::mutex> lock(gLoadLock);
  if (ComponentRoutineProcPtr entry = c.entry.load(std::memory_order_acquire))
    return entry;
  void *handle = dlopen(c.modulePath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char *e = dlerror(); // names the file
    gLastError = e ? e : c.modulePath + ": cannot be loaded";
    return nullptr;
  }
  auto entry = reinterpret_cast<ComponentRoutineProcPtr>(dlsym(handle, c.factory.c_str()));
  if (!entry) {
    gLastError = c.modulePath + ": no entry " + c.factory;
    dlclose(handle);
    return nullptr;
  }
  // The module stays loaded for the life of the process.
  c.entry.store(entry, std::memory_order_release);
  return entry;
}

Component Register(const ComponentDescription &desc, const std::string &name, UInt32 version,
                   ComponentRoutineProcPtr entry, const std::string &modulePath = {},
                   const std::string &factory = {}) {
  std::lock_guard<std::mutex> lock(gRegistryLock);
  ComponentRecord &c = gComponents.emplace_back();
  c.desc = desc;
  c.name = name;
  c.version = version;
  c.entry.store(entry, std::memory_order_relaxed);
  c.registered = true;
  c.modulePath = modulePath;
  c.factory = factory;
  return &c;
}

bool Matches(const ComponentDescription &have, const ComponentDescription &want) {
  auto field = [](OSType h, OSType w) { return w == 0 || h == w; };
  return field(have.componentType, want.componentType) &&
         field(have.componentSubType, want.componentSubType) &&
         field(have.componentManufacturer, want.componentManufacturer) &&
         ((have.componentFlags & want.componentFlagsMask) ==
          (want.componentFlags & want.componentFlagsMask));
}

ComponentInstanceRecord *Live(ComponentInstance ci) {
  return (ci && ci->magic == ComponentInstanceRecord::kMagic) ? ci : nullptr;
}

std::string StringOf(CFTypeRef v) {
  char buf[1024];
  if (v && CFGetTypeID(v) == CFStringGetTypeID() &&
      CFStringGetCString((CFStringRef)v, buf, sizeof(buf), kCFStringEncodingUTF8))
    return buf;
  return {};
}

OSType CodeOf(CFTypeRef v) {
  std::string s = StringOf(v);
  if (s.size() != 4)
    return 0;
  return (OSType(UInt8(s[0])) << 24) | (OSType(UInt8(s[1])) << 16) | (OSType(UInt8(s[2])) << 8) |
         OSType(UInt8(s[3]));
}

} // namespace

Component FindNextComponent(Component aComponent, ComponentDescription *looking) {
  std::lock_guard<std::mutex> lock(gRegistryLock);
  bool started = aComponent == nullptr;
  for (auto &c : gComponents) {
    if (!started) {
      started = &c == aComponent;
      continue;
    }
    if (c.registered && (!looking || Matches(c.desc, *looking)))
      return &c;
  }
  return nullptr;
}

long CountComponents(ComponentDescription *looking) {
  long n = 0;
  for (Component c = FindNextComponent(nullptr, looking); c; c = FindNextComponent(c, looking))
    ++n;
  return n;
}

OSErr GetComponentInfo(Component aComponent, ComponentDescription *cd, Handle componentName, Handle,
                       Handle) {
  if (!aComponent)
    return invalidComponentID;
  if (cd)
    *cd = aComponent->desc;
  // The name goes into a caller's buffer of at least 256 bytes, as a C string.
  if (componentName && *componentName) {
    std::strncpy(*componentName, aComponent->name.c_str(), 255);
    (*componentName)[255] = 0;
  }
  return noErr;
}

ComponentResult CallComponentDispatch(ComponentInstance ci, ComponentParameters *cp) {
  ComponentInstanceRecord *rec = Live(ci);
  if (!rec || !cp)
    return badComponentInstance;
  return rec->entry(cp, rec->storage);
}

OSErr OpenAComponent(Component aComponent, ComponentInstance *ci) {
  if (!aComponent || !ci)
    return paramErr;
  ComponentRoutineProcPtr entry = EntryOf(*aComponent);
  if (!entry) {
    *ci = nullptr;
    return OSErr(kCantLoadComponentErr);
  }
  auto *rec = new (std::nothrow)
      ComponentInstanceRecord{ComponentInstanceRecord::kMagic, aComponent, entry, nullptr};
  if (!rec)
    return memFullErr;
  ComponentParameters cp{};
  cp.what = kComponentOpenSelect;
  cp.paramSize = sizeof(long);
  cp.params[0] = reinterpret_cast<long>(rec);
  ComponentResult r = entry(&cp, nullptr);
  if (r != noErr) {
    rec->magic = 0;
    delete rec;
    *ci = nullptr;
    return OSErr(r);
  }
  *ci = rec;
  return noErr;
}

OSErr CloseComponent(ComponentInstance aComponentInstance) {
  ComponentInstanceRecord *rec = Live(aComponentInstance);
  if (!rec)
    return OSErr(badComponentInstance);
  ComponentParameters cp{};
  cp.what = kComponentCloseSelect;
  ComponentResult r = rec->entry(&cp, rec->storage);
  rec->magic = 0;
  delete rec;
  return OSErr(r);
}

long GetComponentVersion(ComponentInstance aComponentInstance) {
  ComponentParameters cp{};
  cp.what = kComponentVersionSelect;
  return CallComponentDispatch(aComponentInstance, &cp);
}

void SetComponentInstanceStorage(ComponentInstance aComponentInstance, Handle theStorage) {
  if (ComponentInstanceRecord *rec = Live(aComponentInstance))
    rec->storage = theStorage;
}

Handle GetComponentInstanceStorage(ComponentInstance aComponentInstance) {
  ComponentInstanceRecord *rec = Live(aComponentInstance);
  return rec ? rec->storage : nullptr;
}

Component GetComponentFromInstance(ComponentInstance aComponentInstance) {
  ComponentInstanceRecord *rec = Live(aComponentInstance);
  return rec ? rec->component : nullptr;
}

Component RegisterComponentEntry(const ComponentDescription *desc, const char *name, UInt32 version,
                                 ComponentRoutineProcPtr entry) {
  if (!desc || !entry)
    return nullptr;
  return Register(*desc, name ? name : "", version, entry);
}

OSErr UnregisterComponent(Component aComponent) {
  std::lock_guard<std::mutex> lock(gRegistryLock);
  for (auto &c : gComponents)
    if (&c == aComponent && c.registered) {
      c.registered = false; // the record stays: open instances still point at it
      return noErr;
    }
  return invalidComponentID;
}

const char *ComponentRegistrationError() { return gLastError.c_str(); }

long RegisterComponentBundleAtPath(const char *bundlePath) {
  constexpr long fnfErr = -43, kNoComponentsErr = -2804,
                 cantLoadComponentErr = kCantLoadComponentErr;
  gLastError.clear();
  if (!bundlePath || !*bundlePath) {
    gLastError = "no bundle path given";
    return fnfErr;
  }
  CFStringRef path = CFStringCreateWithCString(nullptr, bundlePath, kCFStringEncodingUTF8);
  CFURLRef url =
      path ? CFURLCreateWithFileSystemPath(nullptr, path, kCFURLPOSIXPathStyle, true) : nullptr;
  CFBundleRef bundle = url ? CFBundleCreate(nullptr, url) : nullptr;
  if (url)
    CFRelease(url);
  if (path)
    CFRelease(path);
  if (!bundle) {
    gLastError = std::string(bundlePath) + ": not a bundle (no readable Contents/Info.plist)";
    return fnfErr;
  }
  long result = 0;
  CFTypeRef list = CFBundleGetValueForInfoDictionaryKey(bundle, CFSTR("AudioComponents"));
  CFURLRef exeURL = CFBundleCopyExecutableURL(bundle);
  char exePath[4096] = {0};
  if (!list || CFGetTypeID(list) != CFArrayGetTypeID() || CFArrayGetCount((CFArrayRef)list) == 0) {
    gLastError = std::string(bundlePath) + ": Info.plist lists no components";
    result = kNoComponentsErr;
  } else if (!exeURL ||
             !CFURLGetFileSystemRepresentation(exeURL, true, (UInt8 *)exePath, sizeof(exePath))) {
    gLastError = std::string(bundlePath) + ": Info.plist names no executable";
    result = cantLoadComponentErr;
  } else {
    void *handle = dlopen(exePath, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      const char *e = dlerror();
      gLastError = std::string(exePath) + ": " + (e ? e : "cannot be loaded");
      result = cantLoadComponentErr;
    } else {
      CFIndex n = CFArrayGetCount((CFArrayRef)list);
      for (CFIndex i = 0; i < n; ++i) {
        CFTypeRef item = CFArrayGetValueAtIndex((CFArrayRef)list, i);
        if (!item || CFGetTypeID(item) != CFDictionaryGetTypeID())
          continue;
        CFDictionaryRef d = (CFDictionaryRef)item;
        ComponentDescription desc{};
        desc.componentType = CodeOf(CFDictionaryGetValue(d, CFSTR("type")));
        desc.componentSubType = CodeOf(CFDictionaryGetValue(d, CFSTR("subtype")));
        desc.componentManufacturer = CodeOf(CFDictionaryGetValue(d, CFSTR("manufacturer")));
        std::string name = StringOf(CFDictionaryGetValue(d, CFSTR("name")));
        std::string factory = StringOf(CFDictionaryGetValue(d, CFSTR("factoryFunction")));
        SInt64 version = 0;
        CFTypeRef v = CFDictionaryGetValue(d, CFSTR("version"));
        if (v && CFGetTypeID(v) == CFNumberGetTypeID())
          CFNumberGetValue((CFNumberRef)v, kCFNumberSInt64Type, &version);
        if (!desc.componentType || factory.empty())
          continue;
        const std::string module = StringOf(CFDictionaryGetValue(d, CFSTR("executable")));
        if (!module.empty()) {
          // In a module of its own, beside the executable: loaded at the first open.
          std::string modulePath = exePath;
          modulePath.replace(modulePath.rfind('/') + 1, std::string::npos, module);
          // A file name: nothing outside the folder, no folder.
          if (module.find('/') != std::string::npos || module == "." || module == ".." ||
              access(modulePath.c_str(), R_OK) != 0) {
            gLastError = modulePath + ": no such module in the bundle";
            continue;
          }
          Register(desc, name, UInt32(version), nullptr, modulePath, factory);
          ++result;
          continue;
        }
        auto entry = reinterpret_cast<ComponentRoutineProcPtr>(dlsym(handle, factory.c_str()));
        if (!entry) {
          gLastError = std::string(exePath) + ": no entry " + factory;
          continue;
        }
        Register(desc, name, UInt32(version), entry);
        ++result;
      }
      if (result == 0) {
        if (gLastError.empty())
          gLastError = std::string(bundlePath) + ": no usable component entry";
        result = cantLoadComponentErr;
        dlclose(handle);
      }
      // Otherwise the library stays loaded for the life of the process.
    }
  }
  if (exeURL)
    CFRelease(exeURL);
  CFRelease(bundle);
  return result;
}
