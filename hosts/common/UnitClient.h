// The host side of one Audio Unit, written once for every face of the echo
// (the vorlen command, the LV2 plug-in, the tests, the fuzz targets and the
// benchmarks): open a component from a bundle or one registered in process,
// set the stream formats and the largest block, initialise, render the
// caller's buffers through an input callback the client owns, save and
// restore the class-info state, read and set parameters by id or name.
// Nothing here throws or prints: a call that can fail answers a status with a
// readable message, and each face turns it into its own kind of error.
//
// Threads: Render runs on one render thread at a time; MidiEvent,
// GetParameter and SetParameter may run there too (or on any thread the unit
// allows). These answer a bare OSStatus, which ErrorText puts in words, and
// never allocate, lock or print. Everything else is for the host's main
// thread, under the unit's own rules (formats and the largest block only
// while it is uninitialised).
#pragma once
#include <AudioUnit/AudioUnit.h>

#include <atomic>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace vorlen {

// Owns one Core Foundation reference.
template <class T> class CFHolder {
public:
  CFHolder() = default;
  explicit CFHolder(T ref) : ref_(ref) {}
  CFHolder(const CFHolder &) = delete;
  CFHolder &operator=(const CFHolder &) = delete;
  CFHolder(CFHolder &&o) noexcept : ref_(std::exchange(o.ref_, nullptr)) {}
  CFHolder &operator=(CFHolder &&o) noexcept {
    if (this != &o) {
      if (ref_)
        CFRelease(ref_);
      ref_ = std::exchange(o.ref_, nullptr);
    }
    return *this;
  }
  ~CFHolder() {
    if (ref_)
      CFRelease(ref_);
  }
  T get() const { return ref_; }
  // Hands the reference to the caller, who releases it.
  T release() { return std::exchange(ref_, nullptr); }
  explicit operator bool() const { return ref_ != nullptr; }

private:
  T ref_ = nullptr;
};

// UTF-8 text of a CFString; "" for NULL or another type.
std::string CFStringToStd(CFStringRef s);
// A four-character code as text; a byte that is not printable shows as '?'.
std::string FourCC(UInt32 code);
// Words for a status code of the Audio Unit and Component Manager calls
// ("too many frames for one render call"). A fixed string: render-thread safe.
const char *ErrorText(OSStatus code);
// "error -10874, too many frames for one render call": the code and its words.
std::string DescribeError(OSStatus code);

// How a call ended: noErr, or the code and one line saying what was refused
// ("the unit refuses stereo float at 44100 Hz (error -10868, format not
// supported)"). Every failure carries a code other than noErr.
class [[nodiscard]] UnitStatus {
public:
  UnitStatus() = default;
  UnitStatus(OSStatus code, std::string message) : code_(code), message_(std::move(message)) {}
  bool Ok() const { return code_ == noErr; }
  OSStatus Code() const { return code_; }
  const std::string &Message() const { return message_; }

private:
  OSStatus code_ = noErr;
  std::string message_;
};

// Codes of the state checks the client makes before it asks the unit.
constexpr OSStatus kStateNotPropertyList = kAudioUnitErr_InvalidFile;
constexpr OSStatus kStateNotDictionary = paramErr;
constexpr OSStatus kStateOfAnotherUnit = kAudioUnitErr_InvalidPropertyValue;

// Property lists as bytes: read from XML or binary, written as XML.
UnitStatus ReadPropertyList(const void *bytes, size_t size, CFHolder<CFPropertyListRef> &plist);
UnitStatus WritePropertyListXml(CFPropertyListRef plist, CFHolder<CFDataRef> &xml);

class UnitClient {
public:
  struct Parameter {
    AudioUnitParameterID id;
    std::string name;
    std::string unitName;
    AudioUnitParameterInfo info; // its CFString fields are NULL: the names are above
  };

  UnitClient() = default;
  ~UnitClient() { Close(); }
  UnitClient(const UnitClient &) = delete;
  UnitClient &operator=(const UnitClient &) = delete;

  // ---- Opening and closing (main thread)

  // Registers the bundle at bundlePath (once per path in this process) and
  // opens its first component that matches desc (a zero field matches any),
  // never one of the same description registered from elsewhere.
  UnitStatus Open(const std::string &bundlePath, const ComponentDescription &desc);
  // Opens a registered component, such as an effect linked into the program.
  UnitStatus Open(Component component);
  // Uninitialises and closes the unit; the client can open another.
  void Close();

  AudioUnit Get() const { return unit_; }
  Component GetComponent() const { return component_; }
  const ComponentDescription &Description() const { return description_; }
  const std::string &BundlePath() const { return bundlePath_; }

  // ---- Set-up (main thread)

  // Canonical 32-bit float, non-interleaved, on input or output bus 0.
  UnitStatus SetStreamFormat(AudioUnitScope scope, double sampleRate, UInt32 channels);
  // Two channels in and out.
  UnitStatus SetStereoFormat(double sampleRate);
  UnitStatus GetMaximumFrames(UInt32 &frames) const;
  UnitStatus SetMaximumFrames(UInt32 frames);
  // Raises the largest block to `frames` when it is below.
  UnitStatus EnsureMaximumFrames(UInt32 frames);
  // Points the unit's input at the client's callback again (Open does it
  // first), for a host that replaced it.
  UnitStatus ConnectInput();
  UnitStatus Initialize();
  UnitStatus Uninitialize();
  UnitStatus Reset();
  UnitStatus SetBypass(bool on);
  // With in-place processing on, the unit writes into its input buffers:
  // Render then always copies the caller's input. Set it here, never straight
  // on the unit, or the caller's input may be written over.
  UnitStatus SetInPlaceProcessing(bool on);

  // ---- Render thread

  // Renders `frames` stereo frames of in[] into out[], at the client's sample
  // time, which then advances by `frames`. out may be in (in place), or NULL
  // for the unit's own buffers; either way Output(c) then points at the
  // result. The input reaches the unit by the client's callback, copied only
  // where the unit could write over it. inputIsSilence flags it as silence,
  // as a host does for an empty track. A render made with AudioUnitRender
  // outside this call gets silence from the callback.
  OSStatus Render(const float *const in[2], float *const out[2], UInt32 frames,
                  bool inputIsSilence = false);
  const float *Output(UInt32 channel) const {
    return static_cast<const float *>(List().mBuffers[channel].mData);
  }
  Float64 SampleTime() const { return sampleTime_; }
  void SetSampleTime(Float64 t) { sampleTime_ = t; }
  // A MIDI channel message at a frame offset into the next render.
  OSStatus MidiEvent(UInt32 status, UInt32 data1, UInt32 data2, UInt32 offset) {
    return MusicDeviceMIDIEvent(unit_, status, data1, data2, offset);
  }
  OSStatus GetParameter(AudioUnitParameterID id, AudioUnitParameterValue &value) const {
    return AudioUnitGetParameter(unit_, id, kAudioUnitScope_Global, 0, &value);
  }
  OSStatus SetParameter(AudioUnitParameterID id, AudioUnitParameterValue value) {
    return AudioUnitSetParameter(unit_, id, kAudioUnitScope_Global, 0, value, 0);
  }
  // A global parameter's change at a frame offset into the next render
  // (scheduled parameters): the unit renders the frames before it with the
  // old value and those from it on with the new one. Changes of one render
  // call are kept until it, at most kMaxScheduledPerRender of them; a list
  // that does not fit is refused whole. Offsets past the render's end take
  // effect at its last slice.
  static constexpr UInt32 kMaxScheduledPerRender = 512;
  OSStatus ScheduleParameters(const AudioUnitParameterEvent *events, UInt32 count) {
    return AudioUnitScheduleParameters(unit_, events, count);
  }
  OSStatus ParameterAt(AudioUnitParameterID id, AudioUnitParameterValue value, UInt32 offset);
  // The input callback, for a host that installs it itself with the
  // client as its refCon.
  static AURenderCallback InputCallback() { return &FeedInput; }

  // ---- Latency and tail (main thread)

  // In seconds, as the unit answers kAudioUnitProperty_Latency and
  // kAudioUnitProperty_TailTime; 0 where it answers nothing (a unit without
  // a tail need not have the property), or a value that is not a finite,
  // non-negative number.
  double LatencySeconds() const;
  double TailSeconds() const;

  // ---- Parameters by name (main thread)

  // The global parameters, read once through the parameter list and info.
  const std::vector<Parameter> &Parameters();
  // A parameter by name (any case) or by id written as a number; the
  // failure lists the valid names.
  UnitStatus FindParameter(const std::string &nameOrId, const Parameter *&found);
  // The unit's display of a value, "" when it gives none.
  std::string ValueText(AudioUnitParameterID id, AudioUnitParameterValue value);

  // ---- State (main thread)

  // The class-info dictionary, owned by the caller.
  UnitStatus CopyState(CFHolder<CFPropertyListRef> &state);
  // A class-info dictionary: checked to be one and to be of this unit's
  // subtype and manufacturer, then handed to the unit.
  UnitStatus RestoreState(CFPropertyListRef state);
  // The same as XML bytes, as preset files and plug-in states keep them.
  UnitStatus SaveStateXml(CFHolder<CFDataRef> &xml);
  UnitStatus RestoreStateData(const void *bytes, size_t size);

private:
  static OSStatus FeedInput(void *refCon, AudioUnitRenderActionFlags *ioFlags,
                            const AudioTimeStamp *, UInt32, UInt32 frames, AudioBufferList *io);
  AudioBufferList &List() { return *reinterpret_cast<AudioBufferList *>(listStorage_); }
  const AudioBufferList &List() const {
    return *reinterpret_cast<const AudioBufferList *>(listStorage_);
  }

  AudioUnit unit_ = nullptr;
  Component component_ = nullptr;
  ComponentDescription description_{};
  std::string bundlePath_;
  bool parametersRead_ = false;
  std::vector<Parameter> parameters_;
  std::atomic<bool> inPlace_{false}; // set on the main thread, read by Render

  // Render thread: the call in progress, read by FeedInput inside it.
  const float *feed_[2] = {nullptr, nullptr};
  UInt32 feedFrames_ = 0;
  bool feedSilent_ = false;
  bool copyInput_ = true;
  Float64 sampleTime_ = 0;
  alignas(AudioBufferList) unsigned char listStorage_[sizeof(AudioBufferList) +
                                                      sizeof(AudioBuffer)] = {};
};

} // namespace vorlen
