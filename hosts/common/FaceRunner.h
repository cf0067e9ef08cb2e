// The face runner: what every plug-in face of the echo (LV2, VST3, whatever
// comes next) needs around the unit client besides its format's own calls.
// It opens the bundle's effect and prepares it (stereo float at a rate, the
// largest block, initialised), takes a host block's parameter values, MIDI
// and automation points at their frame offsets, splits the block into pieces
// the unit accepts, renders them, and puts the mixer's two controls around
// the unit's output: the dry level (gliding) and the bypass (a crossfade).
// It keeps the values the host last set (the "ports seen"), and saves and
// restores the unit's state with them.
//
// Threads, group by group below:
//  - Opening, preparing, reset, latency and tail: the host's main thread (or
//    the format's instantiation class), never beside Process.
//  - State save: the host's main thread, may run beside Process (it reads
//    the ports seen as relaxed atomics). State restore: the main thread; beside
//    Process only where the unit allows its class-info property to be set so;
//    what the runner keeps of it reaches Process through a release/acquire flag.
//  - Block calls (HostValue ... Process): one render thread at a time. They
//    neither allocate, lock nor print: every list is sized when the runner is
//    prepared, and a list that runs full drops and counts.
//  - SetDry, SetBypass: any thread (relaxed atomics, taken at the next block).
// A face calls the block calls for each host block: the values, points and
// MIDI of the block in any order, then Process once.
#pragma once
#include "UnitClient.h"

#include "PluginParams.h" // kNumParams: the unit's parameter ids are 0 .. kNumParams-1

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vorlen_hosts {

// The bypass crossfade's length: long enough that no click is heard, short
// enough to feel immediate. The dry level glides over the same time.
constexpr double kFaceFadeSeconds = 0.015;

// At most this many MIDI events go to the unit per rendered piece: below the
// frame's queue (1024), which every render call drains, so that queue never
// overflows. Further events in the same piece are dropped and counted.
constexpr uint32_t kMaxMidiPerPiece = 512;
// How many MIDI events and parameter points one host block may carry; more
// are dropped and counted.
constexpr uint32_t kMaxMidiPerBlock = 4096;
constexpr uint32_t kMaxPointsPerBlock = 4096;
// Parameter points per piece: the unit takes at most 512 scheduled events per
// render call; a block with more is cut into more pieces at a point's offset.
constexpr uint32_t kMaxPointsPerPiece = 256;

// Largest saved state a restore accepts; a state is a few kilobytes.
constexpr size_t kMaxFaceStateBytes = 4u << 20;

// A gain that glides in a straight line to its target over a fixed number of
// frames, from wherever it is (a change in the middle of a glide turns it
// round without a jump). It lands exactly on its target.
class Glide {
public:
  void Jump(float target) {
    value_ = target_ = target;
    left_ = 0;
  }
  void Aim(float target, uint32_t frames) {
    if (target == target_)
      return;
    target_ = target;
    left_ = frames;
    step_ = (target - value_) / float(frames);
  }
  bool Resting() const { return left_ == 0; }
  float value() const { return value_; }
  float target() const { return target_; }
  uint32_t left() const { return left_; }
  // The next frame's value.
  float Next() {
    if (left_ != 0)
      value_ = --left_ == 0 ? target_ : value_ + step_;
    return value_;
  }

private:
  float value_ = 1.0f, target_ = 1.0f, step_ = 0.0f;
  uint32_t left_ = 0;
};

// What a face stores beside the unit's state so that a restore can tell a
// value the host merely repeats from one it changed: the parameter values as
// the runner last saw them from the host, and the two face controls.
struct FaceExtras {
  float dry = 1.0f;
  bool bypassed = false;
  bool havePortsSeen = false;
  float portsSeen[kNumParams] = {};
};

class FaceRunner {
public:
  FaceRunner() = default;
  FaceRunner(const FaceRunner &) = delete;
  FaceRunner &operator=(const FaceRunner &) = delete;

  // ---- Opening and preparing (main thread, never beside Process)

  // Opens the echo of the component bundle at componentPath (a plug-in
  // bundle's Vorlen.component), or a component registered in this process.
  vorlen::UnitStatus Open(const std::string &componentPath);
  vorlen::UnitStatus Open(Component component);
  // Stereo float at sampleRate; the largest block is hostMaxFrames when the
  // host gives one (0: none) and the unit takes it, else the unit's own;
  // then initialises. May be called again (a new rate or block size): the
  // unit is uninitialised first. The host values seen start at the unit's.
  // With initializeAtReset the unit is initialised by the next Reset instead,
  // for a face whose host always starts a run of audio before it renders (an
  // LV2 activate): the tape is then prepared once, where it would have been
  // prepared twice with nothing rendered between. Until that Reset the
  // runner is not Prepared() and Process renders nothing.
  vorlen::UnitStatus Prepare(double sampleRate, uint32_t hostMaxFrames,
                             bool initializeAtReset = false);
  // A new run of audio: the unit's tape starts again from a fresh model, and
  // the dry level and bypass take their values at once, without a glide.
  vorlen::UnitStatus Reset();

  vorlen::UnitClient &Client() { return client_; }
  AudioUnit Unit() const { return client_.Get(); }
  bool Prepared() const { return maxFrames_ != 0; }
  uint32_t MaxFrames() const { return maxFrames_; } // the unit's largest block
  double SampleRate() const { return rate_; }

  // Latency and tail as the unit answers its properties, in seconds and in
  // frames at the prepared rate (0 when the unit answers neither).
  double LatencySeconds() const;
  double TailSeconds() const;
  uint32_t LatencyFrames() const;
  uint32_t TailFrames() const;

  // ---- One host block (render thread), in this order: the values and
  //      events of the block, then Process. Offsets count frames from the
  //      block's start; one past its end is taken as its last frame.

  // A parameter's value as the host holds it (an LV2 control port, a VST3
  // parameter point). It reaches the unit at `offset` only when it differs
  // from the value the host gave last (the ports-seen rule): a host repeating
  // a stale value never undoes what a learnt controller or the panel set.
  // After a restore, until the next Process, a value equal to the one the
  // saving instance had seen (FaceExtras::portsSeen; without them, any
  // value) is a repeat: taken as seen, not applied. Non-finite values and
  // unknown ids are ignored.
  void HostValue(AudioUnitParameterID id, float value, uint32_t offset = 0) {
    // The common case, a value the host gave before, costs one compare.
    if (id < kNumParams && value == seen_[id].load(std::memory_order_relaxed))
      return;
    HostValueChanged(id, value, offset);
  }
  // A parameter change at `offset`, applied whatever the host last gave
  // (the values seen stay as they are). Of two changes of one parameter at
  // one offset the later given wins. Non-finite values and unknown ids are
  // ignored (the unit would refuse the piece's whole list for one).
  void ParameterAt(AudioUnitParameterID id, float value, uint32_t offset);
  // A MIDI channel message at `offset` (other messages are ignored). Events
  // may come in any order; those of one offset keep theirs. The unit is
  // handed each at its offset into the piece; the effect acts on a piece's
  // MIDI at the piece's start (a scheduled parameter's cut starts a piece
  // inside the unit too).
  void MidiAt(uint32_t offset, uint8_t status, uint8_t data1, uint8_t data2);
  // Renders `frames` frames of in[] into out[] (out may be in): in pieces of
  // at most MaxFrames(), each with its MIDI and parameter points at their
  // offsets, then the dry level and the bypass crossfade. A piece the unit
  // refuses is written as silence (its parameter values still set). Missing
  // buffers (a NULL pointer) give silence on the outputs there are.
  void Process(const float *const in[2], float *const out[2], uint32_t frames);

  // ---- The mixer's controls (any thread; taken at the next Process)

  // The input's level in the output, 0 to 1 (1: the unit's output as it is,
  // bit for bit; 0: the echo alone). NaN is ignored. Glides over 15 ms.
  void SetDry(float level) {
    if (level == level) // NaN is ignored
      dryTarget_.store(level < 0.0f   ? 0.0f
                       : level > 1.0f ? 1.0f
                                      : level,
                       std::memory_order_relaxed);
  }
  // Bypassed: the output crossfades over 15 ms to the input, which is then
  // passed on bit for bit. The unit keeps rendering unheard meanwhile: the
  // tape runs, and controls and MIDI act as when enabled.
  void SetBypass(bool bypassed) { bypassTarget_.store(bypassed, std::memory_order_relaxed); }
  float Dry() const { return dryTarget_.load(std::memory_order_relaxed); }
  bool Bypassed() const { return bypassTarget_.load(std::memory_order_relaxed); }

  // ---- State (main thread)

  // The unit's class-info dictionary as XML bytes, and what the face keeps
  // beside it.
  vorlen::UnitStatus SaveState(vorlen::CFHolder<CFDataRef> &xml, FaceExtras &extras);
  // Restores the unit's state from XML (or binary property list) bytes;
  // refuses what is not this unit's dictionary with the client's codes
  // (vorlen::kStateNotPropertyList, kStateNotDictionary, kStateOfAnotherUnit)
  // and changes nothing then. With extras, the dry level and bypass follow
  // them; extras->havePortsSeen gives the ports-seen rule its saved values.
  vorlen::UnitStatus RestoreState(const void *bytes, size_t size, const FaceExtras *extras);

  // One byte string for faces that keep a single blob (VST3): a tag, the
  // extras and the XML; DecodeState checks every size and refuses garbage.
  static std::vector<uint8_t> EncodeState(const uint8_t *xml, size_t xmlSize,
                                          const FaceExtras &extras);
  static vorlen::UnitStatus DecodeState(const void *bytes, size_t size, const uint8_t *&xml,
                                        size_t &xmlSize, FaceExtras &extras);

  // ---- What the host gave (any thread)

  // The value the host last gave for parameter id (as HostValue took it; the
  // unit's own value until the host gave one), for a face's panel, which
  // tells by it whether the unit has caught up with the host. Relaxed; 0 for
  // an unknown id.
  float HostValueSeen(AudioUnitParameterID id) const {
    return id < kNumParams ? seen_[id].load(std::memory_order_relaxed) : 0.0f;
  }

  // ---- Counters (any thread)

  uint32_t DroppedMidi() const { return droppedMidi_.load(std::memory_order_relaxed); }
  uint32_t DroppedPoints() const { return droppedPoints_.load(std::memory_order_relaxed); }
  uint32_t FailedRenders() const { return failedRenders_.load(std::memory_order_relaxed); }

private:
  struct Midi {
    uint32_t offset;
    uint8_t status, data1, data2;
  };
  struct Point {
    uint32_t offset;
    AudioUnitParameterID id;
    float value;
  };

  void HostValueChanged(AudioUnitParameterID id, float value, uint32_t offset);
  void OpenBlock();
  void CloseBlock();
  void FollowMixer();
  uint32_t SchedulePoints(uint32_t &pointAt, uint32_t start, uint32_t &end, uint32_t frames);
  void QueueMidi(uint32_t &midiAt, uint32_t start, uint32_t end, bool lastPiece);
  void SetScheduledNow(uint32_t count);
  void Mix(const float *const in[2], float *const out[2], uint32_t n);

  vorlen::UnitClient client_;
  double rate_ = 0;
  uint32_t maxFrames_ = 0;
  uint32_t fadeFrames_ = 1;
  // Prepare left the initialising to Reset (main thread; Process reads it,
  // never beside either).
  uint32_t maxFramesAtReset_ = 0;

  // Written by the block calls, read by a state save on the main thread.
  std::atomic<float> seen_[kNumParams] = {};
  // A restore publishes portsSeen_ and haveSeen_, then adopt_ (release);
  // the next block takes adopt_ (acquire) and reads them.
  std::atomic<bool> adopt_{false};
  std::atomic<bool> haveSeen_{false};
  std::atomic<float> portsSeen_[kNumParams] = {};
  // Render thread: whether a block is open (a block call came since the
  // last Process), and what it took of a restore when it opened.
  bool blockOpen_ = false;
  bool adopting_ = false;
  bool adoptHaveSeen_ = false;
  float adoptSeen_[kNumParams] = {};
  bool seenRead_ = false; // main thread: the seen values were taken from the unit once

  std::atomic<float> dryTarget_{1.0f};
  std::atomic<bool> bypassTarget_{false};
  std::atomic<bool> jump_{true}; // the next block starts at the targets, without a glide
  Glide dry_;                    // render thread: the input's level in the output
  Glide wet_;                    // render thread: 1 the processed output, 0 the input

  // Render thread: the block's events, sorted by offset in Process.
  std::unique_ptr<Midi[]> midi_;
  uint32_t midiCount_ = 0;
  std::unique_ptr<Point[]> points_;
  uint32_t pointCount_ = 0;
  std::unique_ptr<AudioUnitParameterEvent[]> scheduled_;
  // The input of the piece being rendered, copied before the unit renders
  // when an output shares memory with an input; the mixer reads it after.
  std::unique_ptr<float[]> held_[2];

  std::atomic<uint32_t> droppedMidi_{0};
  std::atomic<uint32_t> droppedPoints_{0};
  std::atomic<uint32_t> failedRenders_{0};
};

} // namespace vorlen_hosts
