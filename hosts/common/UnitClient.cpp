// The unit client: opening, set-up, the render and its input callback,
// parameters and state, each through the Audio Unit C API.
#include "UnitClient.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace vorlen {

namespace {

// Used by FindParameter to compare names without regard to case. Each byte goes through unsigned
// char before tolower, because passing a negative char to tolower is undefined; bytes of
// multi-byte UTF-8 are left as they are by the default C locale.
std::string Lower(std::string s) {
  for (char &c : s)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A whole number, all of the text (a sign allowed, no spaces).
bool ParseWhole(const std::string &text, long long &value) {
  // Empty text is refused here because strtoll would stop at once and leave end at the text's end,
  // which the check below would accept as 0. Leading space is refused because strtoll would skip
  // it: " 5" fails, "+5" and "-3" pass.
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0])))
    return false;
  // strtoll sets errno only on overflow, so a stale ERANGE from earlier work would otherwise
  // refuse good text.
  errno = 0;
  char *end = nullptr;
  value = std::strtoll(text.c_str(), &end, 10);
  // Both the whole text must be consumed and nothing may overflow: "12x" stops at 'x' and fails; a
  // twenty-digit number sets ERANGE and fails.
  return errno != ERANGE && end == text.c_str() + text.size();
}

// Reads an SInt32 number under key. present is false when the key is absent, the value is not a
// CFNumber, or it does not fit an SInt32 without loss; the caller uses the value only when present
// is true.
SInt32 DictInt(CFDictionaryRef dict, const char *key, bool *present) {
  // The CFString key is built for each call and released by the holder when the function returns.
  CFHolder<CFStringRef> k(CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8));
  const void *v = CFDictionaryGetValue(dict, k.get());
  SInt32 out = 0;
  *present = v && CFGetTypeID(v) == CFNumberGetTypeID() &&
             CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberSInt32Type, &out);
  return out;
}

// A zero field in want is a wildcard. A want of an effect type with subtype and manufacturer 0
// matches any effect; a nonzero field must be equal.
bool Matches(const ComponentDescription &have, const ComponentDescription &want) {
  return (!want.componentType || want.componentType == have.componentType) &&
         (!want.componentSubType || want.componentSubType == have.componentSubType) &&
         (!want.componentManufacturer || want.componentManufacturer == have.componentManufacturer);
}

// Used only in messages: the three codes as four characters each, joined by slashes.
std::string Describe(const ComponentDescription &d) {
  return FourCC(d.componentType) + "/" + FourCC(d.componentSubType) + "/" +
         FourCC(d.componentManufacturer);
}

// The components each bundle brought when this process registered it. A
// bundle is registered once; its components are told from others of the
// same description (say, an effect linked into the program) by being the
// ones its registration added.
struct BundleComponents {
  std::string path;
  std::vector<Component> components;
};

// Registration is process-wide, so the list of what each path added is kept in statics shared by
// every client. A second open of the same path returns the recorded list instead of registering
// again, where the before/after difference would come out empty.
UnitStatus ComponentsOfBundle(const std::string &path, std::vector<Component> &out) {
  // The lock is held across the whole registration, so two threads opening one path cannot both
  // register it. A failed registration is not recorded, so the next call tries again.
  static std::mutex lock;
  static std::vector<BundleComponents> bundles;
  std::lock_guard<std::mutex> hold(lock);
  for (const BundleComponents &b : bundles)
    if (b.path == path) {
      out = b.components;
      return {};
    }
  std::vector<Component> before;
  // A null description makes FindNextComponent walk every registered component; this snapshot is
  // diffed against the one taken after registering.
  for (Component c = FindNextComponent(nullptr, nullptr); c; c = FindNextComponent(c, nullptr))
    before.push_back(c);
  // A negative count is taken as an error code.
  const long n = RegisterComponentBundleAtPath(path.c_str());
  if (n < 0) {
    // The registration's own error text is preferred; if it is empty, the code's description is
    // used instead.
    const char *why = ComponentRegistrationError();
    return {OSStatus(n), "component " + path + ": cannot load (" +
                             (why && *why ? std::string(why) : DescribeError(OSStatus(n))) + ")"};
  }
  BundleComponents added{path, {}};
  // A component counts as added when it was absent from the earlier snapshot; the search is linear
  // in both lists.
  for (Component c = FindNextComponent(nullptr, nullptr); c; c = FindNextComponent(c, nullptr)) {
    bool old = false;
    for (Component b : before)
      old = old || b == c;
    if (!old)
      added.components.push_back(c);
  }
  // A registration that adds no component yields an empty list, and Open then reports that the
  // bundle holds no matching unit.
  out = added.components;
  bundles.push_back(std::move(added));
  return {};
}

} // namespace

// ------------------------------------------------------------------ helpers

std::string CFStringToStd(CFStringRef s) {
  // Null or non-string objects give "" instead of failing.
  if (!s || CFGetTypeID(s) != CFStringGetTypeID())
    return "";
  // The buffer is sized for the worst-case UTF-8 length, plus one for the terminating NUL.
  CFIndex max = CFStringGetMaximumSizeForEncoding(CFStringGetLength(s), kCFStringEncodingUTF8) + 1;
  std::string buf(static_cast<size_t>(max), '\0');
  if (!CFStringGetCString(s, buf.data(), max, kCFStringEncodingUTF8))
    return "";
  // The string is cut back to the bytes actually written, since the buffer was sized for the worst
  // case.
  buf.resize(std::strlen(buf.c_str()));
  return buf;
}

// The most significant byte comes first; a byte outside printable ASCII becomes '?'. For example
// 0x41424344 gives "ABCD", and 0x00414243 gives "?ABC".
std::string FourCC(UInt32 code) {
  std::string s;
  for (int shift = 24; shift >= 0; shift -= 8) {
    char c = static_cast<char>((code >> shift) & 0xFF);
    s += (c >= 32 && c < 127) ? c : '?';
  }
  return s;
}

// A linear search of a fixed table. An unknown code gives "", and DescribeError then leaves the
// words out.
const char *ErrorText(OSStatus code) {
  static const struct {
    OSStatus code;
    const char *words;
  } kWords[] = {
      {noErr, "no error"},
      {paramErr, "bad argument"},
      {memFullErr, "out of memory"},
      {invalidComponentID, "no such component"},
      {badComponentInstance, "not an open unit"},
      {badComponentSelector, "call not supported"},
      {kAudioUnitErr_InvalidProperty, "property not supported"},
      {kAudioUnitErr_InvalidParameter, "no such parameter"},
      {kAudioUnitErr_InvalidElement, "no such element"},
      {kAudioUnitErr_NoConnection, "no input connected"},
      {kAudioUnitErr_FailedInitialization, "initialisation failed"},
      {kAudioUnitErr_TooManyFramesToProcess, "too many frames for one render call"},
      {kAudioUnitErr_InvalidFile, "not a readable file"},
      {kAudioUnitErr_FormatNotSupported, "format not supported"},
      {kAudioUnitErr_Uninitialized, "not initialised"},
      {kAudioUnitErr_InvalidScope, "no such scope"},
      {kAudioUnitErr_PropertyNotWritable, "property not writable"},
      {kAudioUnitErr_CannotDoInCurrentContext, "not possible now"},
      {kAudioUnitErr_InvalidPropertyValue, "value refused"},
      {kAudioUnitErr_PropertyNotInUse, "property not in use"},
      {kAudioUnitErr_Initialized, "already initialised"},
      {kAudioUnitErr_InvalidOfflineRender, "offline render not supported"},
      {kAudioUnitErr_Unauthorized, "not authorised"},
  };
  for (const auto &w : kWords)
    if (w.code == code)
      return w.words;
  return "";
}

// For kAudioUnitErr_Uninitialized this gives "error " plus its number plus ", not initialised";
// for an unknown code 7 it gives just "error 7".
std::string DescribeError(OSStatus code) {
  const char *words = ErrorText(code);
  return "error " + std::to_string(code) + (*words ? std::string(", ") + words : std::string());
}

// CoreFoundation detects the format (XML or binary) itself. If the data cannot be created or
// parsed, plist is null and kStateNotPropertyList is returned, with the parser's reason appended
// when it gave one.
UnitStatus ReadPropertyList(const void *bytes, size_t size, CFHolder<CFPropertyListRef> &plist) {
  CFHolder<CFDataRef> data(
      CFDataCreate(nullptr, static_cast<const UInt8 *>(bytes), static_cast<CFIndex>(size)));
  CFErrorRef error = nullptr;
  plist = CFHolder<CFPropertyListRef>(data ? CFPropertyListCreateWithData(nullptr, data.get(),
                                                                          kCFPropertyListImmutable,
                                                                          nullptr, &error)
                                           : nullptr);
  std::string why;
  if (error) {
    CFHolder<CFStringRef> desc(CFErrorCopyDescription(error));
    why = CFStringToStd(desc.get());
    // The error comes from a Create call, so this code owns it and must release it.
    CFRelease(error);
  }
  if (!plist)
    return {kStateNotPropertyList, "not a property list" + (why.empty() ? "" : " (" + why + ")")};
  return {};
}

// Always writes XML property list format v1.0. A null plist or a failed write gives
// kAudioUnitErr_InvalidPropertyValue and a null xml.
UnitStatus WritePropertyListXml(CFPropertyListRef plist, CFHolder<CFDataRef> &xml) {
  xml = CFHolder<CFDataRef>(
      plist ? CFPropertyListCreateData(nullptr, plist, kCFPropertyListXMLFormat_v1_0, 0, nullptr)
            : nullptr);
  if (!xml)
    return {kAudioUnitErr_InvalidPropertyValue, "the state cannot be written as a property list"};
  return {};
}

// ------------------------------------------------------------------ opening

UnitStatus UnitClient::Open(const std::string &bundlePath, const ComponentDescription &desc) {
  // Closing first means any failure below leaves the client closed instead of holding the previous
  // unit.
  Close();
  std::vector<Component> components;
  UnitStatus s = ComponentsOfBundle(bundlePath, components);
  if (!s.Ok())
    return s;
  Component found = nullptr;
  for (Component c : components) {
    ComponentDescription have{};
    // Takes the first component of the bundle that matches. Once one is found, the !found test
    // skips GetComponentInfo for the rest.
    if (!found && GetComponentInfo(c, &have, nullptr, nullptr, nullptr) == noErr &&
        Matches(have, desc))
      found = c;
  }
  if (!found)
    return {invalidComponentID,
            "component " + bundlePath + ": holds no " + Describe(desc) + " unit"};
  s = Open(found);
  if (!s.Ok())
    return {s.Code(), "component " + bundlePath + ": " + s.Message()};
  // Set only after success: Open(found) calls Close, which clears bundlePath_, so setting it
  // earlier would lose it.
  bundlePath_ = bundlePath;
  return {};
}

UnitStatus UnitClient::Open(Component component) {
  Close();
  if (!component)
    return {invalidComponentID, "no component to open"};
  const OSErr r = OpenAComponent(component, &unit_);
  if (r != noErr || !unit_) {
    unit_ = nullptr;
    // An OpenAComponent that reports success but gives no instance is reported as paramErr.
    const OSStatus code = r != noErr ? OSStatus(r) : OSStatus(paramErr);
    return {code, "the unit does not open (" + DescribeError(code) + ")"};
  }
  component_ = component;
  // description_ is what RestoreState compares a preset's subtype and manufacturer against.
  GetComponentInfo(component, &description_, nullptr, nullptr, nullptr);
  // The input callback is installed at open, so every render pulls its input from FeedInput. If
  // the unit refuses it, the unit is closed again so no half-open client remains.
  UnitStatus s = ConnectInput();
  if (!s.Ok())
    Close();
  return s;
}

// Uninitialises before closing. It also clears every cached value, so a later Open re-reads
// parameters, starts with input copying off and counts sample time from 0.
void UnitClient::Close() {
  if (unit_) {
    AudioUnitUninitialize(unit_);
    CloseComponent(unit_);
  }
  unit_ = nullptr;
  component_ = nullptr;
  description_ = {};
  bundlePath_.clear();
  parametersRead_ = false;
  parameters_.clear();
  inPlace_.store(false, std::memory_order_relaxed);
  sampleTime_ = 0;
}

// ------------------------------------------------------------------- set-up

UnitStatus UnitClient::SetStreamFormat(AudioUnitScope scope, double sampleRate, UInt32 channels) {
  AudioStreamBasicDescription f;
  // 32-bit float, native little-endian, packed and non-interleaved: one buffer per channel, which
  // is how Render hands two separate channel pointers.
  FillOutASBDForLPCM(f, sampleRate, channels, 32, 32, true, false, true);
  const OSStatus r =
      AudioUnitSetProperty(unit_, kAudioUnitProperty_StreamFormat, scope, 0, &f, sizeof f);
  if (r != noErr)
    return {r, "the unit refuses " +
                   (channels == 2 ? std::string("stereo") : std::to_string(channels) + "-channel") +
                   " float at " + std::to_string(static_cast<long>(sampleRate)) + " Hz (" +
                   DescribeError(r) + ")"};
  return {};
}

UnitStatus UnitClient::SetStereoFormat(double sampleRate) {
  // The output format is set only once the input format is taken; a refused output leaves the
  // input format already changed.
  UnitStatus s = SetStreamFormat(kAudioUnitScope_Input, sampleRate, 2);
  if (s.Ok())
    s = SetStreamFormat(kAudioUnitScope_Output, sampleRate, 2);
  return s;
}

UnitStatus UnitClient::GetMaximumFrames(UInt32 &frames) const {
  UInt32 size = sizeof frames;
  const OSStatus r = AudioUnitGetProperty(unit_, kAudioUnitProperty_MaximumFramesPerSlice,
                                          kAudioUnitScope_Global, 0, &frames, &size);
  if (r != noErr)
    return {r, "the unit does not tell its largest block (" + DescribeError(r) + ")"};
  return {};
}

UnitStatus UnitClient::SetMaximumFrames(UInt32 frames) {
  const OSStatus r = AudioUnitSetProperty(unit_, kAudioUnitProperty_MaximumFramesPerSlice,
                                          kAudioUnitScope_Global, 0, &frames, sizeof frames);
  if (r != noErr)
    return {r, "the unit refuses " + std::to_string(frames) + " frames per render call (" +
                   DescribeError(r) + ")"};
  return {};
}

// Only ever raises the limit. With 4096 current and 512 asked, nothing changes; with 1156 current
// and 2048 asked, 2048 is set. If reading fails, setting is tried anyway.
UnitStatus UnitClient::EnsureMaximumFrames(UInt32 frames) {
  UInt32 current = 0;
  if (GetMaximumFrames(current).Ok() && current >= frames)
    return {};
  return SetMaximumFrames(frames);
}

UnitStatus UnitClient::ConnectInput() {
  // The unit calls FeedInput back with this pointer, so the client's address must stay fixed while
  // the unit is open.
  AURenderCallbackStruct cb{&FeedInput, this};
  const OSStatus r = AudioUnitSetProperty(unit_, kAudioUnitProperty_SetRenderCallback,
                                          kAudioUnitScope_Input, 0, &cb, sizeof cb);
  if (r != noErr)
    return {r, "the unit refuses an input callback (" + DescribeError(r) + ")"};
  return {};
}

UnitStatus UnitClient::Initialize() {
  const OSStatus r = AudioUnitInitialize(unit_);
  if (r != noErr)
    return {r, "the unit does not initialise (" + DescribeError(r) + ")"};
  return {};
}

UnitStatus UnitClient::Uninitialize() {
  const OSStatus r = AudioUnitUninitialize(unit_);
  if (r != noErr)
    return {r, "the unit does not uninitialise (" + DescribeError(r) + ")"};
  return {};
}

UnitStatus UnitClient::Reset() {
  const OSStatus r = AudioUnitReset(unit_, kAudioUnitScope_Global, 0);
  if (r != noErr)
    return {r, "the unit does not reset (" + DescribeError(r) + ")"};
  return {};
}

UnitStatus UnitClient::SetBypass(bool on) {
  const UInt32 v = on ? 1 : 0;
  const OSStatus r = AudioUnitSetProperty(unit_, kAudioUnitProperty_BypassEffect,
                                          kAudioUnitScope_Global, 0, &v, sizeof v);
  if (r != noErr)
    return {r, std::string("the unit refuses bypass ") + (on ? "on" : "off") + " (" +
                   DescribeError(r) + ")"};
  return {};
}

// If either property call fails, inPlace_ is left true, so input copying carries on.
UnitStatus UnitClient::SetInPlaceProcessing(bool on) {
  const UInt32 v = on ? 1 : 0;
  // Copying starts before the unit may write into its input, and stops
  // only once it no longer does.
  if (on)
    inPlace_.store(true, std::memory_order_relaxed);
  const OSStatus r = AudioUnitSetProperty(unit_, kAudioUnitProperty_InPlaceProcessing,
                                          kAudioUnitScope_Global, 0, &v, sizeof v);
  if (r != noErr)
    return {r, std::string("the unit refuses in-place processing ") + (on ? "on" : "off") + " (" +
                   DescribeError(r) + ")"};
  if (!on)
    inPlace_.store(false, std::memory_order_relaxed);
  return {};
}

// ------------------------------------------------------------------- render

OSStatus UnitClient::Render(const float *const in[2], float *const out[2], UInt32 frames,
                            bool inputIsSilence) {
  // FeedInput reads these during AudioUnitRender. A null in leaves them null, which FeedInput
  // treats as no input and answers with silence.
  feed_[0] = in ? in[0] : nullptr;
  feed_[1] = in ? in[1] : nullptr;
  feedFrames_ = frames;
  feedSilent_ = inputIsSilence;
  // The unit may write where it reads its input when it processes in place,
  // and the effect must never read what it has written: then the input is
  // copied into the unit's buffers, else handed over as it is.
  bool overlap = false;
  // Computed in uintptr_t so the byte count cannot wrap in 32 bits before the address comparisons
  // below.
  const uintptr_t bytes = uintptr_t(frames) * sizeof(float);
  for (int i = 0; i < 2 && out; ++i)
    for (int o = 0; o < 2; ++o) {
      const auto a = reinterpret_cast<uintptr_t>(feed_[i]), b = reinterpret_cast<uintptr_t>(out[o]);
      // A half-open overlap test of [a, a+bytes) and [b, b+bytes). With frames 4 (16 bytes), input
      // at 1000 and output at 1008: 1000 < 1024 and 1008 < 1016, so they overlap.
      overlap = overlap || (a < b + bytes && b < a + bytes);
    }
  copyInput_ = overlap || inPlace_.load(std::memory_order_relaxed);

  AudioBufferList &list = List();
  list.mNumberBuffers = 2;
  for (UInt32 c = 0; c < 2; ++c)
    list.mBuffers[c] = AudioBuffer{1, UInt32(bytes), out ? out[c] : nullptr};
  AudioTimeStamp ts{};
  // Sample time starts at 0 after Close and advances by each call's frames, whether or not the
  // render succeeds.
  ts.mSampleTime = sampleTime_;
  ts.mFlags = kAudioTimeStampSampleTimeValid;
  AudioUnitRenderActionFlags flags = 0;
  const OSStatus r = AudioUnitRender(unit_, &flags, &ts, 0, frames, &list);
  sampleTime_ += frames;
  // Cleared after each render, so a pull from outside Render finds no input and gets silence.
  feed_[0] = feed_[1] = nullptr;
  feedFrames_ = 0;
  return r;
}

OSStatus UnitClient::FeedInput(void *refCon, AudioUnitRenderActionFlags *ioFlags,
                               const AudioTimeStamp *, UInt32, UInt32 frames, AudioBufferList *io) {
  const auto *self = static_cast<const UnitClient *>(refCon);
  // The client fills at most two buffers, so a list with more is refused.
  if (!self || !io || io->mNumberBuffers > 2)
    return kAudioUnitErr_InvalidPropertyValue;
  const UInt32 bytes = frames * sizeof(float);
  // Outside Render (a host calling AudioUnitRender itself) there is no input: silence.
  const bool fed = self->feed_[0] && self->feed_[1] && frames <= self->feedFrames_;
  if (fed && self->feedSilent_ && ioFlags)
    *ioFlags |= kAudioUnitRenderAction_OutputIsSilence;
  for (UInt32 i = 0; i < io->mNumberBuffers; ++i) {
    AudioBuffer &b = io->mBuffers[i];
    // Zero-copy applies when there is input and either the unit brought no buffer or no copy is
    // needed. Otherwise the unit's buffer is filled, and it must be large enough: at 512 frames
    // that means 2048 bytes, so a 1024-byte buffer is refused.
    if (fed && !(b.mData && self->copyInput_)) {
      // The const is cast away because AudioBuffer holds a non-const pointer. Render sets
      // copyInput_ whenever the unit might write into memory shared with an output or process in
      // place.
      b.mData = const_cast<float *>(self->feed_[i]);
    } else {
      if (!b.mData || b.mDataByteSize < bytes)
        return kAudioUnitErr_InvalidPropertyValue;
      if (fed)
        std::memcpy(b.mData, self->feed_[i], bytes);
      else
        std::memset(b.mData, 0, bytes);
    }
    // Reports to the unit the size actually delivered, whatever its buffer held before.
    b.mDataByteSize = bytes;
  }
  return noErr;
}

OSStatus UnitClient::ParameterAt(AudioUnitParameterID id, AudioUnitParameterValue value,
                                 UInt32 offset) {
  // An immediate event at offset on the global scope, element 0, passed on as a one-element list
  // to ScheduleParameters.
  AudioUnitParameterEvent e{};
  e.scope = kAudioUnitScope_Global;
  e.element = 0;
  e.parameter = id;
  e.eventType = kParameterEvent_Immediate;
  e.eventValues.immediate.bufferOffset = offset;
  e.eventValues.immediate.value = value;
  return ScheduleParameters(&e, 1);
}

// ------------------------------------------------------- latency and tail

namespace {
// Gives 0 when the unit does not answer, answers with a value of the wrong size, or gives a
// non-finite or negative number, so callers never see NaN or a negative time.
double SecondsProperty(AudioUnit unit, AudioUnitPropertyID id) {
  Float64 seconds = 0;
  UInt32 size = sizeof seconds;
  if (AudioUnitGetProperty(unit, id, kAudioUnitScope_Global, 0, &seconds, &size) != noErr ||
      size != sizeof seconds || !std::isfinite(seconds) || seconds < 0)
    return 0;
  return seconds;
}
} // namespace

double UnitClient::LatencySeconds() const {
  return SecondsProperty(unit_, kAudioUnitProperty_Latency);
}

double UnitClient::TailSeconds() const {
  return SecondsProperty(unit_, kAudioUnitProperty_TailTime);
}

// --------------------------------------------------------------- parameters

const std::vector<UnitClient::Parameter> &UnitClient::Parameters() {
  // The flag is set before reading, so a unit with no parameter list, or one that fails to give
  // it, is not asked again until Close.
  if (parametersRead_)
    return parameters_;
  parametersRead_ = true;
  UInt32 size = 0;
  Boolean writable = false;
  if (AudioUnitGetPropertyInfo(unit_, kAudioUnitProperty_ParameterList, kAudioUnitScope_Global, 0,
                               &size, &writable) != noErr ||
      size == 0)
    return parameters_;
  // The info call gives the size in bytes, which decides the count; the list is trimmed afterwards
  // to what the get actually returned.
  std::vector<AudioUnitParameterID> ids(size / sizeof(AudioUnitParameterID));
  size = static_cast<UInt32>(ids.size() * sizeof(AudioUnitParameterID));
  if (AudioUnitGetProperty(unit_, kAudioUnitProperty_ParameterList, kAudioUnitScope_Global, 0,
                           ids.data(), &size) != noErr)
    return parameters_;
  ids.resize(size / sizeof(AudioUnitParameterID));
  for (AudioUnitParameterID id : ids) {
    Parameter p{};
    p.id = id;
    UInt32 isz = sizeof p.info;
    if (AudioUnitGetProperty(unit_, kAudioUnitProperty_ParameterInfo, kAudioUnitScope_Global, id,
                             &p.info, &isz) != noErr) {
      // A parameter without info is named by its id in decimal.
      p.name = std::to_string(id);
    } else {
      if ((p.info.flags & kAudioUnitParameterFlag_HasCFNameString) && p.info.cfNameString)
        p.name = CFStringToStd(p.info.cfNameString);
      // The C name is read with strnlen capped at the array's size, because it need not end in a
      // NUL.
      if (p.name.empty())
        p.name.assign(p.info.name, strnlen(p.info.name, sizeof p.info.name));
      p.unitName = CFStringToStd(p.info.unitName);
      // The names belong to the host when the unit says so.
      if ((p.info.flags & kAudioUnitParameterFlag_CFNameRelease)) {
        if (p.info.cfNameString)
          CFRelease(p.info.cfNameString);
        if (p.info.unitName)
          CFRelease(p.info.unitName);
      }
      p.info.cfNameString = nullptr;
      p.info.unitName = nullptr;
    }
    parameters_.push_back(p);
  }
  return parameters_;
}

// The name is matched first, without regard to case, then the key is tried as a numeric id, so a
// parameter named "3" wins over id 3. found points into parameters_ and stays valid until Close
// clears it.
UnitStatus UnitClient::FindParameter(const std::string &key, const Parameter *&found) {
  found = nullptr;
  const auto &params = Parameters();
  for (const auto &p : params)
    if (Lower(p.name) == Lower(key)) {
      found = &p;
      return {};
    }
  long long id = 0;
  if (ParseWhole(key, id))
    for (const auto &p : params)
      if (static_cast<long long>(p.id) == id) {
        found = &p;
        return {};
      }
  if (params.empty())
    return {kAudioUnitErr_InvalidParameter,
            "unknown parameter '" + key + "' (the unit reports no parameters)"};
  std::string names;
  for (const auto &p : params)
    names += (names.empty() ? "" : ", ") + ("\"" + p.name + "\"");
  return {kAudioUnitErr_InvalidParameter, "unknown parameter '" + key + "'; valid: " + names +
                                              " or an index 0-" +
                                              std::to_string(params.size() - 1)};
}

std::string UnitClient::ValueText(AudioUnitParameterID id, AudioUnitParameterValue value) {
  // The unit writes the text of value into outString. A returned string is owned here and released
  // once it has been copied.
  AudioUnitParameterStringFromValue sfv{id, &value, nullptr};
  UInt32 size = sizeof sfv;
  if (AudioUnitGetProperty(unit_, kAudioUnitProperty_ParameterStringFromValue,
                           kAudioUnitScope_Global, 0, &sfv, &size) != noErr ||
      !sfv.outString)
    return "";
  std::string text = CFStringToStd(sfv.outString);
  CFRelease(sfv.outString);
  // Trailing whitespace from the unit's text is trimmed; an unsupported call gives "".
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
    text.pop_back();
  return text;
}

// -------------------------------------------------------------------- state

UnitStatus UnitClient::CopyState(CFHolder<CFPropertyListRef> &state) {
  CFPropertyListRef dict = nullptr;
  UInt32 size = sizeof dict;
  // The unit hands over its class-info dictionary; the holder takes ownership. A success without a
  // dictionary is reported as kAudioUnitErr_InvalidPropertyValue.
  const OSStatus r = AudioUnitGetProperty(unit_, kAudioUnitProperty_ClassInfo,
                                          kAudioUnitScope_Global, 0, &dict, &size);
  state = CFHolder<CFPropertyListRef>(r == noErr ? dict : nullptr);
  if (r != noErr || !state) {
    const OSStatus code = r != noErr ? r : kAudioUnitErr_InvalidPropertyValue;
    return {code, "the unit does not give its state (" + DescribeError(code) + ")"};
  }
  return {};
}

UnitStatus UnitClient::RestoreState(CFPropertyListRef state) {
  if (!state || CFGetTypeID(state) != CFDictionaryGetTypeID())
    return {kStateNotDictionary, "not a preset (the property list is not a dictionary)"};
  auto dict = static_cast<CFDictionaryRef>(state);
  bool hasSub = false, hasMan = false;
  const auto sub = static_cast<OSType>(DictInt(dict, kAUPresetSubtypeKey, &hasSub));
  const auto man = static_cast<OSType>(DictInt(dict, kAUPresetManufacturerKey, &hasMan));
  // Refused here only when both identity keys are present and differ from the opened unit's. A
  // dictionary missing either key is passed on, and the unit itself decides.
  if (hasSub && hasMan &&
      (sub != description_.componentSubType || man != description_.componentManufacturer))
    return {kStateOfAnotherUnit,
            "a preset of another unit ('" + FourCC(sub) + "' by '" + FourCC(man) + "')"};
  const OSStatus r = AudioUnitSetProperty(unit_, kAudioUnitProperty_ClassInfo,
                                          kAudioUnitScope_Global, 0, &state, sizeof state);
  if (r == kAudioUnitErr_InvalidPropertyValue)
    return {r, "the unit refuses this preset (missing identity keys, another version, another "
               "unit, or a value that is not a finite number; " +
                   DescribeError(r) + ")"};
  if (r != noErr)
    return {r, "the unit refuses this preset (" + DescribeError(r) + ")"};
  return {};
}

UnitStatus UnitClient::SaveStateXml(CFHolder<CFDataRef> &xml) {
  CFHolder<CFPropertyListRef> state;
  UnitStatus s = CopyState(state);
  if (!s.Ok())
    return s;
  return WritePropertyListXml(state.get(), xml);
}

UnitStatus UnitClient::RestoreStateData(const void *bytes, size_t size) {
  CFHolder<CFPropertyListRef> state;
  // A failed parse returns its status before the unit is touched, so refused bytes change nothing.
  UnitStatus s = ReadPropertyList(bytes, size, state);
  if (!s.Ok())
    return s;
  return RestoreState(state.get());
}

} // namespace vorlen
