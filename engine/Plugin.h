// CPlugin: the tape echo. A 1.8 s loop of tape with three playback heads,
// hiss/hum bed, dropouts, wow, flutter and drift; a filter bank, saturation
// and level-dependent gain shape the echo, which is fed back onto the tape and
// added to the untouched dry input.
#pragma once
#include "PluginParams.h"
#include "TapeTables.h"
#include "audioeffectx.h"

#include <atomic>
#include <memory>

class CRLPF24;
class CTriOsc;
class CWhiteNoise;

class AEFFX_VISIBLE CPlugin : public AudioEffectX {
public:
  // A stored program: name (at most 23 characters) and normalised values.
  // The values are written by the host, the panel and (through the MIDI map)
  // the render thread, each value whole.
  class CProgram {
  public:
    char name[kProgramNameBytes];
    std::atomic<float> values[kNumParams];
  };

  // One-pole smoother, per sample and independent of the rate:
  // state = 0.99 * state + 0.0099999905 * target.
  class CParamSmooth {
  public:
    CParamSmooth() : coefA(0.99f), coefB(1.0f - coefA), state(0.0f) {}
    float Process(float target) {
      state = coefA * state + coefB * target;
      return state;
    }
    float coefA;
    float coefB;
    float state;
  };

  explicit CPlugin(ComponentInstance instance);
  ~CPlugin() override;

  // ---- host / frame (control thread) ----
  void setProgram(SInt32 program) override;
  SInt32 getProgram() override;
  void getProgramName(char *name) override;
  void setProgramName(char *name) override;
  bool getProgramNameIndexed(SInt32 category, SInt32 index, char *text) override;
  void setParameter(SInt32 index, float value) override;
  float getParameter(SInt32 index) override;
  void getParameterLabel(SInt32 index, char *label) override;
  void getParameterDisplay(SInt32 index, char *text) override;
  void getParameterName(SInt32 index, char *text) override;
  void setSampleRate(float sampleRate) override;
  void setBlockSize(SInt32 blockSize) override;
  // The echo's tail in samples at the current settings (see Plugin.cpp).
  SInt32 getGetTailSize() override;
  SInt32 getVendorVersion() override;
  bool getEffectName(char *name);
  bool getVendorString(char *text);
  bool getProductString(char *text);
  SInt32 getPlugCategory();
  SInt32 canDo(char *text);
  bool getInputProperties(SInt32 index, VstPinProperties *properties);
  bool getOutputProperties(SInt32 index, VstPinProperties *properties);
  SInt32 getNumMidiInputChannels();
  SInt32 getNumMidiOutputChannels();
  void SetFactorySounds();

  // ---- tape model (control thread, or render thread when a block grows) ----
  void suspend() override;
  void resume() override;

  // ---- render thread ----
  void processReplacing(float **inputs, float **outputs, SInt32 sampleFrames) override;
  // The same render, sample by sample whatever the block's length (the same
  // output bit for bit; processReplacing takes this path for blocks of one or
  // two frames only). For comparing the two paths' speed.
  void processSampleBySample(float **inputs, float **outputs, SInt32 sampleFrames);
  void process(float **inputs, float **outputs, SInt32 sampleFrames);
  SInt32 processEvents(VstEvents *events) override;
  // A uniform draw in [0, 0.99996924]: the low 15 bits of rand() times 3.051757e-5.
  float RandGen();
  void OnNoteOn(UInt8 note, UInt8 velocity, SInt32 delta);
  void OnNoteOff(UInt8 note, UInt8 velocity, SInt32 delta);
  void OnDamper(bool on);

  // ---- MIDI controller map (construction / destruction; the panel arms learns) ----
  void GetMidiMapFilename();
  void OpenMidiCtrlMap();
  // Writes the map file when the map changed since it was read or last
  // written (the map saver's thread, or the destructor; never the render
  // thread). Called with the map saver's lock held; takes the map folder's
  // lock across processes (flock) for at most a few seconds.
  void SaveConfiguration();
  // The panel calls this as it arms a learn or clears an assignment (UI
  // thread): the map saver's thread starts if it is not running, so the
  // change is written soon after it happens.
  void ExpectMidiMapChange();
  // Returns once the map saver has looked at every open instance after this
  // call, at once when its thread is not running (any thread but the render
  // thread; for tools and tests).
  static void WaitForMapSaver();

  // Read-only views for tests, tools and the panel.
  bool isPrepared() const { return prepared; }

  // ---- fields, in declaration order ----
  std::atomic<bool> midiLearn;
  std::atomic<SInt32> midiLearnParam;
  std::atomic<SInt32> *midiCtrlMap;
  char *midiMapFilename;

  // Entries past the end that preparation allocates for the render.
  // tapeBuffer[tapeLength] mirrors position 0, so that a head fetches a
  // position and the next one in one load; the bed's spare entries stay 0 and
  // let the render fetch four neighbouring bed values anywhere on the tape.
  static constexpr SInt32 kTapeMirrorEntries = 1;
  static constexpr SInt32 kBedSpareEntries = 4;

  bool prepared;
  float rateScale;
  ResidentPtr<double> tapeBuffer; // tapeLength + kTapeMirrorEntries entries
  ResidentPtr<double> noiseBed;   // tapeLength + kBedSpareEntries entries
  DropoutMap dropoutMap;          // tapeLength positions
  SInt32 writePos;
  SInt32 tapeLength;
  SInt32 headDelay1, headDelay2, headDelay3;
  SInt32 wobbleStart, wobbleEnd;
  SInt32 dropoutCount;
  SInt32 dropoutLength;
  float wobble;
  float hissCutoff;
  float drift;
  float echo;
  float envRelease;
  float envelope;
  std::unique_ptr<CRLPF24> echoFilter1, echoFilter2, echoFilter3, echoFilter4;
  std::unique_ptr<CRLPF24> hissFilter;
  std::unique_ptr<CRLPF24> bedFilter;
  std::unique_ptr<CTriOsc> lfo;
  std::unique_ptr<CWhiteNoise> noise;
  std::atomic<float> swell;
  std::atomic<float> sustain;
  std::atomic<float> gain1, gain2;
  std::atomic<float> headWeight1, headWeight2, headWeight3;
  std::atomic<float> hack;
  std::unique_ptr<CParamSmooth> swellSmooth, gain1Smooth, gain2Smooth;
  CProgram programs[kNumPrograms];

private:
  void ReleaseModel();
  // The tape, bed and dropout map for `length` positions: the storage of the
  // last preparation when its length was the same, new storage otherwise.
  // The tape is silent afterwards; the bed and the map are left for the
  // preparation to write.
  void PrepareBuffers(SInt32 length);
  // Both: the checks of the channel pointers, then the block on the chosen path.
  void RenderChannels(float **inputs, float **outputs, SInt32 sampleFrames, bool sampleBySample);
  // A block of at least one frame on a prepared model, sample by sample, on
  // the model's own fields and modules.
  void RenderSamples(const float *inL, const float *inR, float *outL, float *outR,
                     SInt32 sampleFrames);
  // The same block cut into chunks whose passes run four samples at a time
  // (the same output bit for bit; engine/ChunkedRender.cpp). Without SSE2 it
  // goes sample by sample.
  void RenderChunked(const float *inL, const float *inR, float *outL, float *outR,
                     SInt32 sampleFrames);
  class ChunkedRender;
  // The map as last read from or written to the file (the map saver's lock).
  SInt32 midiMapSaved[kNumParams];
  // The bed's tones at the rate of the last preparation: a preparation at the
  // same rate (a reset, a block that grew) takes them from here, without
  // asking the process's list of tables.
  std::shared_ptr<const BedTones> bedTones;
  // Positions the tape and bed have room for (0: none).
  SInt32 buffersLength = 0;
  // Opened by the component entry and not prepared yet: the frame's
  // Initialize prepares the tape before the first render; programs apply
  // meanwhile. Cleared by every preparation, also one that fails.
  bool modelAwaited = false;
};

AudioEffectX *createEffectInstance(ComponentInstance instance);

// The map saver: a thread of its own that writes an open instance's map file
// soon after its map changes (a learn on the render thread, an assignment
// cleared on the panel). Start when the instance is built (the thread itself
// waits for ExpectMidiMapChange); stop, with a last save, when it is destroyed.
// Its thread's name, as `ps -L` and /proc show it (at most 15 characters).
constexpr const char *kMapSaverThreadName = "vorlen-mapsaver";
void StartSavingMidiMap(CPlugin *effect);
void StopSavingMidiMap(CPlugin *effect);
