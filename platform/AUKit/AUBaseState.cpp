// The kit's half of the saved state: the class-info dictionary.
//
//   "version" 0, "type"/"subtype"/"manufacturer" from the component's
//   registration, "data" (the parameter blob), "name" (the current preset),
//   "render-quality" and "cpu-load" when the unit answers them, and
//   "element-name" when an element has a name.
//
// The blob holds one record per element that has parameters, scopes global,
// input, output in that order, elements ascending: scope, element, count,
// then count (id, value) pairs; every field a big-endian 32-bit word.
// Restoring reads untrusted input: every length is checked before a read.
#include <AUKit/AUBase.h>
#include <AUKit/AUStateHelpers.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using namespace austate;

constexpr AudioUnitScope kMaxStateScope = kAudioUnitScope_Part; // scopes 0 to 4

// Adds a number under key and drops the caller's reference.
void SetNumber(CFMutableDictionaryRef dict, const char *key, CFNumberType type, const void *value) {
  // If either object cannot be created the key is silently left unset. Both local references are
  // released because the dictionaries passed here are made with the CFType callbacks, which keep
  // their own reference.
  CFStringRef k = CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
  CFNumberRef n = CFNumberCreate(nullptr, type, value);
  if (k && n)
    CFDictionarySetValue(dict, k, n);
  if (k)
    CFRelease(k);
  if (n)
    CFRelease(n);
}

// Answers false also when the key string itself cannot be created, so a key that cannot be built
// counts as absent.
bool HasKey(CFDictionaryRef dict, const char *key) {
  CFStringRef k = CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
  if (!k)
    return false;
  bool has = CFDictionaryContainsKey(dict, k);
  CFRelease(k);
  return has;
}

// A decimal element or scope number: digits only, within 32 bits.
bool ParseDecimal(CFTypeRef key, UInt32 &out) {
  if (!key || CFGetTypeID(key) != CFStringGetTypeID())
    return false;
  // Sixteen bytes hold the ten digits of any 32-bit value plus the terminator. A longer string
  // makes CFStringGetCString fail, so the key is refused.
  char text[16];
  if (!CFStringGetCString((CFStringRef)key, text, sizeof(text), kCFStringEncodingUTF8))
    return false;
  // Requiring a leading digit rejects what strtoul would otherwise accept, such as " 7" or "-1",
  // which it would wrap to a huge unsigned value.
  if (text[0] < '0' || text[0] > '9')
    return false;
  char *end = nullptr;
  errno = 0;
  unsigned long v = std::strtoul(text, &end, 10);
  // errno catches ERANGE where unsigned long is 32 bits, and the 0xFFFFFFFF bound catches larger
  // values where it is 64 bits. *end rejects trailing text, so "3a" fails.
  if (errno || *end || v > 0xFFFFFFFFul)
    return false;
  out = UInt32(v);
  return true;
}

} // namespace

OSStatus AUBase::SaveState(CFPropertyListRef *outData) {
  if (!outData)
    return paramErr;
  ComponentDescription desc{};
  OSErr err = GetComponentInfo(GetComponentFromInstance(mComponentInstance), &desc, nullptr,
                               nullptr, nullptr);
  if (err != noErr)
    return err;

  // The finished dictionary goes to the caller through outData with one reference, and the caller
  // must release it. Every early return before this point leaves *outData untouched.
  CFMutableDictionaryRef dict = CFDictionaryCreateMutable(
      nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  if (!dict)
    return memFullErr;

  SInt32 version = 0;
  SetNumber(dict, kAUPresetVersionKey, kCFNumberSInt32Type, &version);
  SInt32 type = SInt32(desc.componentType), subtype = SInt32(desc.componentSubType),
         manufacturer = SInt32(desc.componentManufacturer);
  SetNumber(dict, kAUPresetTypeKey, kCFNumberSInt32Type, &type);
  SetNumber(dict, kAUPresetSubtypeKey, kCFNumberSInt32Type, &subtype);
  SetNumber(dict, kAUPresetManufacturerKey, kCFNumberSInt32Type, &manufacturer);

  // If this allocation fails, the state has no "data" key at all, and restoring it then simply
  // skips the parameter walk.
  CFMutableDataRef data = CFDataCreateMutable(nullptr, 0);
  if (data) {
    // Records are read back strictly in sequence, so this order defines the blob. For example,
    // input element 0 starts with the words 1 and 0, and the element's own SaveState appends the
    // rest of its record.
    for (AudioUnitScope s :
         {kAudioUnitScope_Global, kAudioUnitScope_Input, kAudioUnitScope_Output}) {
      AUScope *scope = GetScope(s);
      for (UInt32 e = 0; scope && e < scope->GetNumberOfElements(); ++e) {
        AUElement *el = scope->GetElement(e);
        // Elements without parameters write no record, so the element numbers in the blob may skip
        // values.
        if (!el || el->GetNumberOfParameters() == 0)
          continue;
        AppendBigEndian32(data, s);
        AppendBigEndian32(data, e);
        el->SaveState(data);
      }
    }
    SetValue(dict, kAUPresetDataKey, data);
    CFRelease(data);
  }

  if (mCurrentPreset.presetName)
    SetValue(dict, kAUPresetNameKey, mCurrentPreset.presetName);

  UInt32 quality = 0;
  // Render quality and CPU load are optional: each key is added only when the unit answers the
  // property with noErr.
  if (DispatchGetProperty(kAudioUnitProperty_RenderQuality, kAudioUnitScope_Global, 0, &quality) ==
      noErr) {
    SInt32 q = SInt32(quality);
    SetNumber(dict, kAUPresetRenderQualityKey, kCFNumberSInt32Type, &q);
  }
  Float32 cpuLoad = 0.0f;
  if (DispatchGetProperty(kAudioUnitProperty_CPULoad, kAudioUnitScope_Global, 0, &cpuLoad) == noErr)
    SetNumber(dict, kAUPresetCPULoadKey, kCFNumberFloat32Type, &cpuLoad);

  // Names are nested by decimal strings, outer key the scope and inner key the element. A name on
  // output element 3 is stored as names["2"]["3"].
  CFMutableDictionaryRef names = nullptr;
  for (AudioUnitScope s = 0; s <= kMaxStateScope; ++s) {
    AUScope *scope = GetScope(s);
    CFMutableDictionaryRef scopeNames = nullptr;
    for (UInt32 e = 0; scope && e < scope->GetNumberOfElements(); ++e) {
      AUElement *el = scope->GetElement(e);
      if (!el || !el->HasName())
        continue;
      // Both levels are created lazily, so a scope without named elements adds nothing and a unit
      // without any names gets no "element-name" key.
      if (!scopeNames)
        scopeNames = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                               &kCFTypeDictionaryValueCallBacks);
      // A failed allocation abandons only this scope's names; the later scopes are still tried.
      if (!scopeNames)
        break;
      char key[16];
      std::snprintf(key, sizeof(key), "%d", int(e));
      SetValue(scopeNames, key, el->GetName());
    }
    if (!scopeNames)
      continue;
    if (!names)
      names = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                        &kCFTypeDictionaryValueCallBacks);
    if (names) {
      char key[16];
      std::snprintf(key, sizeof(key), "%d", int(s));
      SetValue(names, key, scopeNames);
    }
    // The outer dictionary holds its own reference; releasing ours frees scopeNames outright if
    // the outer one could not be created.
    CFRelease(scopeNames);
  }
  if (names) {
    SetValue(dict, kAUPresetElementNameKey, names);
    CFRelease(names);
  }

  *outData = dict;
  return noErr;
}

// Every reason to refuse a state, found before anything is applied: a
// refused restore changes nothing.
OSStatus AUBase::CheckState(CFPropertyListRef inData) {
  if (!inData || CFGetTypeID(inData) != CFDictionaryGetTypeID())
    return kAudioUnitErr_InvalidPropertyValue;
  CFDictionaryRef dict = (CFDictionaryRef)inData;

  ComponentDescription desc{};
  OSErr err = GetComponentInfo(GetComponentFromInstance(mComponentInstance), &desc, nullptr,
                               nullptr, nullptr);
  if (err != noErr)
    return err;

  // A "part" key anywhere at the top level refuses the whole state.
  if (HasKey(dict, "part"))
    return kAudioUnitErr_InvalidPropertyValue;

  SInt32 version, subtype, manufacturer;
  // Version must be present and equal to 0; subtype and manufacturer must match this component's
  // registration.
  if (!GetSInt32(dict, kAUPresetVersionKey, version) || version != 0)
    return kAudioUnitErr_InvalidPropertyValue;
  if (!GetSInt32(dict, kAUPresetSubtypeKey, subtype) || subtype != SInt32(desc.componentSubType))
    return kAudioUnitErr_InvalidPropertyValue;
  if (!GetSInt32(dict, kAUPresetManufacturerKey, manufacturer) ||
      manufacturer != SInt32(desc.componentManufacturer))
    return kAudioUnitErr_InvalidPropertyValue;

  // An absent "data" key has nothing to check; a present one of the wrong type is refused.
  if (HasKey(dict, kAUPresetDataKey)) {
    CFDataRef data = (CFDataRef)GetTyped(dict, kAUPresetDataKey, CFDataGetTypeID());
    if (!data)
      return kAudioUnitErr_InvalidPropertyValue; // a "data" that is no byte block
    // The walk of the restore below, reading only.
    const UInt8 *p = CFDataGetBytePtr(data);
    // Empty data can yield a null byte pointer, and the loop condition then skips the walk
    // entirely.
    const UInt8 *end = p ? p + CFDataGetLength(data) : p;
    // A tail shorter than one 8-byte scope/element header is ignored, here and in the restore.
    while (p && end - p >= 8) {
      AudioUnitScope scope = ReadBigEndian32(p);
      AudioUnitElement element = ReadBigEndian32(p + 4);
      p += 8;
      // The scope bound is checked only here; RestoreState relies on it because it runs only after
      // this pass succeeds.
      if (scope > kMaxStateScope)
        return kAudioUnitErr_InvalidScope;
      AUElement *el = GetElement(scope, element);
      // This stops exactly where RestoreState stops, at the first element the unit lacks. Records
      // after it are neither checked nor applied.
      if (!el)
        break;
      OSStatus r = noErr;
      // The element checks its own record against end, returns the position after it, and reports
      // any refusal through r.
      p = el->CheckState(p, end, r);
      if (r != noErr)
        return r;
    }
  }
  return noErr;
}

OSStatus AUBase::RestoreState(CFPropertyListRef inData) {
  OSStatus checked = CheckState(inData);
  if (checked != noErr)
    return checked;
  CFDictionaryRef dict = (CFDictionaryRef)inData;

  if (CFDataRef data = (CFDataRef)GetTyped(dict, kAUPresetDataKey, CFDataGetTypeID())) {
    const UInt8 *p = CFDataGetBytePtr(data);
    const UInt8 *end = p ? p + CFDataGetLength(data) : p;
    // The walk uses the same boundaries as CheckState, so every record read here has already
    // passed the element's check.
    while (p && end - p >= 8) {
      AudioUnitScope scope = ReadBigEndian32(p);
      AudioUnitElement element = ReadBigEndian32(p + 4);
      p += 8;
      AUElement *el = GetElement(scope, element);
      if (!el)
        break; // an element this unit lacks ends the blob; the restore goes on
      p = el->RestoreState(p, end);
    }
  }

  CFStringRef name = (CFStringRef)GetTyped(dict, kAUPresetNameKey, CFStringGetTypeID());
  // A missing name, or a "name" value that is not a string, makes the current preset "Untitled".
  if (name) {
    SetCurrentPresetUser(name);
  } else {
    CFStringRef untitled = CFStringCreateWithCString(nullptr, "Untitled", kCFStringEncodingUTF8);
    SetCurrentPresetUser(untitled);
    if (untitled)
      CFRelease(untitled);
  }
  PropertyChanged(kAudioUnitProperty_CurrentPreset, kAudioUnitScope_Global, 0);
  PropertyChanged(kAudioUnitProperty_PresentPreset, kAudioUnitScope_Global, 0);

  // A unit that does not answer these refuses them; the refusal is ignored.
  SInt32 quality;
  if (GetSInt32(dict, kAUPresetRenderQualityKey, quality)) {
    // The stored SInt32 is converted back to the UInt32 that the property takes.
    UInt32 q = UInt32(quality);
    DispatchSetProperty(kAudioUnitProperty_RenderQuality, kAudioUnitScope_Global, 0, &q, sizeof(q));
  }
  if (CFNumberRef load = (CFNumberRef)GetTyped(dict, kAUPresetCPULoadKey, CFNumberGetTypeID())) {
    Float32 l = 0.0f;
    // CFNumberGetValue converts whatever number type was stored into a Float32.
    CFNumberGetValue(load, kCFNumberFloat32Type, &l);
    DispatchSetProperty(kAudioUnitProperty_CPULoad, kAudioUnitScope_Global, 0, &l, sizeof(l));
  }

  if (CFDictionaryRef names =
          (CFDictionaryRef)GetTyped(dict, kAUPresetElementNameKey, CFDictionaryGetTypeID())) {
    for (AudioUnitScope s = 0; s <= kMaxStateScope; ++s) {
      char key[16];
      std::snprintf(key, sizeof(key), "%d", int(s));
      // The keys are read exactly as SaveState writes them, e.g. "1" for the input scope.
      CFDictionaryRef scopeNames = (CFDictionaryRef)GetTyped(names, key, CFDictionaryGetTypeID());
      AUScope *scope = GetScope(s);
      if (!scopeNames || !scope)
        continue;
      CFIndex count = CFDictionaryGetCount(scopeNames);
      if (count <= 0)
        continue;
      std::vector<const void *> keys(static_cast<size_t>(count)),
          values(static_cast<size_t>(count));
      CFDictionaryGetKeysAndValues(scopeNames, keys.data(), values.data());
      bool changed = false;
      for (CFIndex i = 0; i < count; ++i) {
        UInt32 e;
        // Keys that are not plain decimal strings, and values that are not strings, are skipped
        // one by one without refusing the state.
        if (!ParseDecimal(keys[size_t(i)], e))
          continue;
        CFTypeRef v = values[size_t(i)];
        if (!v || CFGetTypeID(v) != CFStringGetTypeID())
          continue;
        AUElement *el = scope->GetElement(e);
        if (!el)
          continue;
        CFStringRef old = el->GetName();
        // A name equal to the current one is skipped, so a scope whose names all match sends no
        // notification.
        if (old && CFEqual(old, v))
          continue;
        el->SetName((CFStringRef)v);
        changed = true;
      }
      // One ElementCount notification goes out per scope with at least one changed name, always
      // for element 0.
      if (changed)
        PropertyChanged(kAudioUnitProperty_ElementCount, s, 0);
    }
  }
  return noErr;
}
