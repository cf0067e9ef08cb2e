// Audio Unit host interface stand-in: the records, constants and C calls a
// host uses to drive an effect component.
#pragma once
#include <CoreAudio/CoreAudioTypes.h>
#include <CoreFoundation/CoreFoundation.h>
#include <CoreServices/Components.h>

// AudioUnit is a component instance handle, so every host call below takes the instance it
// dispatches to; AudioComponent names a component before any instance of it exists.
typedef ComponentInstance AudioUnit;
typedef Component AudioComponent;
typedef UInt32 AudioUnitPropertyID;
typedef UInt32 AudioUnitScope;
typedef UInt32 AudioUnitElement;
typedef UInt32 AudioUnitParameterID;
typedef Float32 AudioUnitParameterValue;
typedef UInt32 AudioUnitRenderActionFlags;
typedef UInt32 MusicDeviceInstrumentID;
// A music device is driven through the same instance type, so MusicDeviceMIDIEvent and
// MusicDeviceSysEx take an instance just as the unit calls do.
typedef ComponentInstance MusicDeviceComponent;

// Component types, each built from four characters with MakeFourCC;
// kAudioUnitCarbonViewComponentType is the type of a view component, which
// AudioUnitCarbonViewCreate drives, not of an audio unit.
enum : OSType {
  kAudioUnitType_Output = MakeFourCC("auou"),
  kAudioUnitType_MusicDevice = MakeFourCC("aumu"),
  kAudioUnitType_MusicEffect = MakeFourCC("aumf"),
  kAudioUnitType_Effect = MakeFourCC("aufx"),
  kAudioUnitCarbonViewComponentType = MakeFourCC("auvw"),
};

// Scopes pick which part of a unit a property, parameter or reset applies to; the element number
// then picks one bus within that scope.
enum : AudioUnitScope {
  kAudioUnitScope_Global = 0,
  kAudioUnitScope_Input = 1,
  kAudioUnitScope_Output = 2,
  kAudioUnitScope_Group = 3,
  kAudioUnitScope_Part = 4,
};

// Each render flag is a single bit, so several can be set at once in the one word that
// AURenderCallback and AudioUnitRender pass by pointer, and a callee can both read and change
// them.
enum : AudioUnitRenderActionFlags {
  kAudioUnitRenderAction_PreRender = (1u << 2),
  kAudioUnitRenderAction_PostRender = (1u << 3),
  kAudioUnitRenderAction_OutputIsSilence = (1u << 4),
  kAudioUnitRenderAction_PostRenderError = (1u << 8),
};

// Status codes from the unit calls; all are negative, so a caller that tests for noErr (zero)
// treats each of them as a failure.
enum : OSStatus {
  kAudioUnitErr_InvalidProperty = -10879,
  kAudioUnitErr_InvalidParameter = -10878,
  kAudioUnitErr_InvalidElement = -10877,
  kAudioUnitErr_NoConnection = -10876,
  kAudioUnitErr_FailedInitialization = -10875,
  kAudioUnitErr_TooManyFramesToProcess = -10874,
  kAudioUnitErr_InvalidFile = -10871,
  kAudioUnitErr_FormatNotSupported = -10868,
  kAudioUnitErr_Uninitialized = -10867,
  kAudioUnitErr_InvalidScope = -10866,
  kAudioUnitErr_PropertyNotWritable = -10865,
  kAudioUnitErr_CannotDoInCurrentContext = -10863,
  kAudioUnitErr_InvalidPropertyValue = -10851,
  kAudioUnitErr_PropertyNotInUse = -10850,
  kAudioUnitErr_Initialized = -10849,
  kAudioUnitErr_InvalidOfflineRender = -10848,
  kAudioUnitErr_Unauthorized = -10847,
};

// Component selectors of an Audio Unit.
enum : SInt16 {
  // Each selector becomes ComponentParameters::what in AudioUnitCalls.cpp, and the component reads
  // the arguments in the order the matching call packs them, so a selector and its argument list
  // must change together.
  kAudioUnitInitializeSelect = 0x0001,
  kAudioUnitUninitializeSelect = 0x0002,
  kAudioUnitGetPropertyInfoSelect = 0x0003,
  kAudioUnitGetPropertySelect = 0x0004,
  kAudioUnitSetPropertySelect = 0x0005,
  kAudioUnitGetParameterSelect = 0x0006,
  kAudioUnitSetParameterSelect = 0x0007,
  kAudioUnitResetSelect = 0x0009,
  kAudioUnitAddPropertyListenerSelect = 0x000A,
  kAudioUnitRemovePropertyListenerSelect = 0x000B,
  kAudioUnitAddRenderNotifySelect = 0x000F,
  kAudioUnitRemoveRenderNotifySelect = 0x0010,
  kAudioUnitScheduleParametersSelect = 0x0011,
  kAudioUnitRenderSelect = 0x000E,
  kAudioUnitRemovePropertyListenerWithUserDataSelect = 0x0012,
  // Music device selectors sit in their own range from 0x0101, above the unit selectors.
  kMusicDeviceMIDIEventSelect = 0x0101,
  kMusicDeviceSysExSelect = 0x0102,
};

// Properties.
enum : AudioUnitPropertyID {
  // Property IDs, passed as inID to the property calls; the size and layout of each property's
  // data is agreed between host and unit and is not checked by these declarations.
  kAudioUnitProperty_ClassInfo = 0,
  kAudioUnitProperty_MakeConnection = 1,
  kAudioUnitProperty_SampleRate = 2,
  kAudioUnitProperty_ParameterList = 3,
  kAudioUnitProperty_ParameterInfo = 4,
  kAudioUnitProperty_FastDispatch = 5,
  kAudioUnitProperty_CPULoad = 6,
  kAudioUnitProperty_StreamFormat = 8,
  kAudioUnitProperty_SRCAlgorithm = 9,
  kAudioUnitProperty_ReverbRoomType = 10,
  kAudioUnitProperty_ElementCount = 11,
  // BusCount has the same value as ElementCount, so both names reach one property and a switch
  // over property IDs can list only one of them.
  kAudioUnitProperty_BusCount = 11,
  kAudioUnitProperty_Latency = 12,
  kAudioUnitProperty_SupportedNumChannels = 13,
  kAudioUnitProperty_MaximumFramesPerSlice = 14,
  kAudioUnitProperty_SetExternalBuffer = 15,
  kAudioUnitProperty_ParameterValueStrings = 16,
  kAudioUnitProperty_MIDIControlMapping = 17,
  kAudioUnitProperty_GetUIComponentList = 18,
  kAudioUnitProperty_AudioChannelLayout = 19,
  kAudioUnitProperty_TailTime = 20,
  kAudioUnitProperty_BypassEffect = 21,
  kAudioUnitProperty_LastRenderError = 22,
  kAudioUnitProperty_SetRenderCallback = 23,
  kAudioUnitProperty_FactoryPresets = 24,
  kAudioUnitProperty_ContextName = 25,
  kAudioUnitProperty_RenderQuality = 26,
  kAudioUnitProperty_HostCallbacks = 27,
  kAudioUnitProperty_CurrentPreset = 28,
  kAudioUnitProperty_InPlaceProcessing = 29,
  kAudioUnitProperty_ElementName = 30,
  kAudioUnitProperty_CocoaUI = 31,
  kAudioUnitProperty_SupportedChannelLayoutTags = 32,
  kAudioUnitProperty_ParameterStringFromValue = 33,
  kAudioUnitProperty_ParameterIDName = 34,
  kAudioUnitProperty_ParameterClumpName = 35,
  kAudioUnitProperty_PresentPreset = 36,
  kAudioUnitProperty_OfflineRender = 37,
  kAudioUnitProperty_ParameterValueFromString = 38,
  kAudioUnitProperty_IconLocation = 39,
  kAudioUnitProperty_PresentationLatency = 40,
  // Music device property IDs start at 1000, clear of the unit property IDs above.
  kMusicDeviceProperty_InstrumentCount = 1000,
};

// Parameters.
enum : UInt32 {
  // Units of a parameter's value, stored in AudioUnitParameterInfo::unit; the numbering has gaps
  // (Decibels is 13), so these are not a dense index.
  kAudioUnitParameterUnit_Generic = 0,
  kAudioUnitParameterUnit_Indexed = 1,
  kAudioUnitParameterUnit_Boolean = 2,
  kAudioUnitParameterUnit_Percent = 3,
  kAudioUnitParameterUnit_Seconds = 4,
  kAudioUnitParameterUnit_SampleFrames = 5,
  kAudioUnitParameterUnit_Phase = 6,
  kAudioUnitParameterUnit_Rate = 7,
  kAudioUnitParameterUnit_Hertz = 8,
  kAudioUnitParameterUnit_Decibels = 13,
};
typedef UInt32 AudioUnitParameterUnit;

enum : UInt32 {
  // Option bits for AudioUnitParameterInfo::flags, combined with bitwise or; IsWritable is bit 31,
  // so every constant is built from an unsigned literal to stay in UInt32 range.
  kAudioUnitParameterFlag_CFNameRelease = (1u << 4),
  kAudioUnitParameterFlag_PlotHistory = (1u << 14),
  kAudioUnitParameterFlag_MeterReadOnly = (1u << 15),
  // DisplayMask spans bits 16 to 18 plus bit 22, 0x470000 in all, so a display setting is read by
  // masking flags with it, not by testing one bit.
  kAudioUnitParameterFlag_DisplayMask = (7u << 16) | (1u << 22),
  kAudioUnitParameterFlag_IsElementMeta = (1u << 19),
  kAudioUnitParameterFlag_CanRamp = (1u << 20),
  kAudioUnitParameterFlag_ValuesHaveStrings = (1u << 21),
  kAudioUnitParameterFlag_OmitFromPresets = (1u << 13),
  kAudioUnitParameterFlag_NonRealTime = (1u << 24),
  kAudioUnitParameterFlag_IsHighResolution = (1u << 23),
  kAudioUnitParameterFlag_IsGlobalMeta = (1u << 28),
  kAudioUnitParameterFlag_HasCFNameString = (1u << 27),
  kAudioUnitParameterFlag_HasClump = (1u << 20),
  kAudioUnitParameterFlag_IsReadable = (1u << 30),
  kAudioUnitParameterFlag_IsWritable = (1u << 31),
};
typedef UInt32 AudioUnitParameterOptions;

// Filled by the unit for kAudioUnitProperty_ParameterInfo; name is a fixed 56-byte char array, so
// a C-string name fits in at most 55 characters plus its terminator.
struct AudioUnitParameterInfo {
  char name[56];
  CFStringRef unitName;
  UInt32 clumpID;
  CFStringRef cfNameString;
  AudioUnitParameterUnit unit;
  AudioUnitParameterValue minValue;
  AudioUnitParameterValue maxValue;
  AudioUnitParameterValue defaultValue;
  AudioUnitParameterOptions flags;
};

// Names one parameter completely: the same parameter ID can be asked for at different scopes and
// elements, as AudioUnitGetParameter's arguments show.
struct AudioUnitParameter {
  AudioUnit mAudioUnit;
  AudioUnitParameterID mParameterID;
  AudioUnitScope mScope;
  AudioUnitElement mElement;
};

// Names one property completely, for the same reason: ID, scope and element together, on one unit.
struct AudioUnitProperty {
  AudioUnit mAudioUnit;
  AudioUnitPropertyID mPropertyID;
  AudioUnitScope mScope;
  AudioUnitElement mElement;
};

enum : UInt32 {
  kParameterEvent_Immediate = 1,
  kParameterEvent_Ramped = 2,
};
typedef UInt32 AUParameterEventType;

// One scheduled change for AudioUnitScheduleParameters; eventType says which member of eventValues
// holds the data, ramp for kParameterEvent_Ramped and immediate for kParameterEvent_Immediate,
// since both share the same bytes.
struct AudioUnitParameterEvent {
  AudioUnitScope scope;
  AudioUnitElement element;
  AudioUnitParameterID parameter;
  AUParameterEventType eventType;
  union {
    struct {
      // startBufferOffset is signed, unlike immediate.bufferOffset, so a negative start offset
      // fits the type.
      SInt32 startBufferOffset;
      UInt32 durationInFrames;
      AudioUnitParameterValue startValue;
      AudioUnitParameterValue endValue;
    } ramp;
    struct {
      UInt32 bufferOffset;
      AudioUnitParameterValue value;
    } immediate;
  } eventValues;
};

// Record for kAudioUnitProperty_ParameterStringFromValue: inParamID and inValue go in, outString
// comes back in the same struct.
struct AudioUnitParameterStringFromValue {
  AudioUnitParameterID inParamID;
  const AudioUnitParameterValue *inValue;
  CFStringRef outString;
};

// A preset as a number plus a CFString name, the shape carried by the preset properties.
struct AUPreset {
  SInt32 presetNumber;
  CFStringRef presetName;
};

// One channel pairing for kAudioUnitProperty_SupportedNumChannels; the counts are signed 16-bit,
// so negative values fit the type.
struct AUChannelInfo {
  SInt16 inChannels;
  SInt16 outChannels;
};

// Value for kAudioUnitProperty_MakeConnection: which output of which source unit feeds which input
// of the unit being set.
struct AudioUnitConnection {
  AudioUnit sourceAudioUnit;
  UInt32 sourceOutputNumber;
  UInt32 destInputNumber;
};

// Render callback shape, shared by a render callback set through
// kAudioUnitProperty_SetRenderCallback and by render notifications from AudioUnitAddRenderNotify;
// ioData holds inNumberFrames frames for bus inBusNumber.
typedef OSStatus (*AURenderCallback)(void *inRefCon, AudioUnitRenderActionFlags *ioActionFlags,
                                     const AudioTimeStamp *inTimeStamp, UInt32 inBusNumber,
                                     UInt32 inNumberFrames, AudioBufferList *ioData);

// Value for kAudioUnitProperty_SetRenderCallback; inputProcRefCon comes back as inRefCon on each
// call of inputProc.
struct AURenderCallbackStruct {
  AURenderCallback inputProc;
  void *inputProcRefCon;
};

// Called with the inProcUserData given to AudioUnitAddPropertyListener as inRefCon, plus the ID,
// scope and element of the property that changed.
typedef void (*AudioUnitPropertyListenerProc)(void *inRefCon, AudioUnit inUnit,
                                              AudioUnitPropertyID inID, AudioUnitScope inScope,
                                              AudioUnitElement inElement);

typedef OSStatus (*HostCallback_GetBeatAndTempo)(void *inHostUserData, Float64 *outCurrentBeat,
                                                 Float64 *outCurrentTempo);
typedef OSStatus (*HostCallback_GetMusicalTimeLocation)(void *inHostUserData,
                                                        UInt32 *outDeltaSampleOffsetToNextBeat,
                                                        Float32 *outTimeSig_Numerator,
                                                        UInt32 *outTimeSig_Denominator,
                                                        Float64 *outCurrentMeasureDownBeat);
typedef OSStatus (*HostCallback_GetTransportState)(void *inHostUserData, Boolean *outIsPlaying,
                                                   Boolean *outTransportStateChanged,
                                                   Float64 *outCurrentSampleInTimeLine,
                                                   Boolean *outIsCycling,
                                                   Float64 *outCycleStartBeat,
                                                   Float64 *outCycleEndBeat);

// Value for kAudioUnitProperty_HostCallbacks; each proc gets hostUserData as its first argument
// and fills its pointer outputs.
struct HostCallbackInfo {
  void *hostUserData;
  HostCallback_GetBeatAndTempo beatAndTempoProc;
  HostCallback_GetMusicalTimeLocation musicalTimeLocationProc;
  HostCallback_GetTransportState transportStateProc;
};

// The class-info dictionary keys.
#define kAUPresetVersionKey "version"
#define kAUPresetTypeKey "type"
#define kAUPresetSubtypeKey "subtype"
#define kAUPresetManufacturerKey "manufacturer"
#define kAUPresetDataKey "data"
#define kAUPresetNameKey "name"
#define kAUPresetRenderQualityKey "render-quality"
#define kAUPresetCPULoadKey "cpu-load"
#define kAUPresetElementNameKey "element-name"
#define kAUPresetExternalFileRefs "file-references"
#define kAUPresetVSTDataKey "vstdata"
#define kAUPresetVSTPresetKey "vstpreset"

// ---- host-side calls ----
OSStatus AudioUnitInitialize(AudioUnit ci);
// Each host call is defined in AudioUnitCalls.cpp: it packs its arguments, in order, into one
// component call to the instance and returns that call's status unchanged.
OSStatus AudioUnitUninitialize(AudioUnit ci);
OSStatus AudioUnitReset(AudioUnit ci, AudioUnitScope inScope, AudioUnitElement inElement);
// outDataSize and outWritable go to the unit as bare pointers, for it to fill.
OSStatus AudioUnitGetPropertyInfo(AudioUnit ci, AudioUnitPropertyID inID, AudioUnitScope inScope,
                                  AudioUnitElement inElement, UInt32 *outDataSize,
                                  Boolean *outWritable);
// ioDataSize goes in as the capacity of outData in bytes and comes back as the size the unit
// wrote.
OSStatus AudioUnitGetProperty(AudioUnit ci, AudioUnitPropertyID inID, AudioUnitScope inScope,
                              AudioUnitElement inElement, void *outData, UInt32 *ioDataSize);
// inDataSize is the byte size of *inData; the unit reads the data through the pointer.
OSStatus AudioUnitSetProperty(AudioUnit ci, AudioUnitPropertyID inID, AudioUnitScope inScope,
                              AudioUnitElement inElement, const void *inData, UInt32 inDataSize);
OSStatus AudioUnitAddRenderNotify(AudioUnit ci, AURenderCallback inProc, void *inProcUserData);
OSStatus AudioUnitRemoveRenderNotify(AudioUnit ci, AURenderCallback inProc, void *inProcUserData);
OSStatus AudioUnitAddPropertyListener(AudioUnit ci, AudioUnitPropertyID inID,
                                      AudioUnitPropertyListenerProc inProc, void *inProcUserData);
OSStatus AudioUnitRemovePropertyListener(AudioUnit ci, AudioUnitPropertyID inID,
                                         AudioUnitPropertyListenerProc inProc);
OSStatus AudioUnitRemovePropertyListenerWithUserData(AudioUnit ci, AudioUnitPropertyID inID,
                                                     AudioUnitPropertyListenerProc inProc,
                                                     void *inProcUserData);
OSStatus AudioUnitGetParameter(AudioUnit ci, AudioUnitParameterID inID, AudioUnitScope inScope,
                               AudioUnitElement inElement, AudioUnitParameterValue *outValue);
// inBufferOffsetInFrames is the frame within the next rendered buffer at which the new value is to
// take effect.
OSStatus AudioUnitSetParameter(AudioUnit ci, AudioUnitParameterID inID, AudioUnitScope inScope,
                               AudioUnitElement inElement, AudioUnitParameterValue inValue,
                               UInt32 inBufferOffsetInFrames);
// inParameterEvent points at inNumParamEvents consecutive events; only the pointer and the count
// are sent.
OSStatus AudioUnitScheduleParameters(AudioUnit ci, const AudioUnitParameterEvent *inParameterEvent,
                                     UInt32 inNumParamEvents);
// Renders inNumberFrames frames of output bus inOutputBusNumber into ioData; ioActionFlags is read
// and may be changed by the unit.
OSStatus AudioUnitRender(AudioUnit ci, AudioUnitRenderActionFlags *ioActionFlags,
                         const AudioTimeStamp *inTimeStamp, UInt32 inOutputBusNumber,
                         UInt32 inNumberFrames, AudioBufferList *ioData);
// The MIDI status and two data bytes travel widened to UInt32; inOffsetSampleFrame places the
// event within the next buffer.
OSStatus MusicDeviceMIDIEvent(MusicDeviceComponent ci, UInt32 inStatus, UInt32 inData1,
                              UInt32 inData2, UInt32 inOffsetSampleFrame);
OSStatus MusicDeviceSysEx(MusicDeviceComponent ci, const UInt8 *inData, UInt32 inLength);
