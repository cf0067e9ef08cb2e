// The face runner: set-up, the block calls and their pieces, the mixer
// around the unit, and the state with the face's extras. Threads as in
// FaceRunner.h.
#include "FaceRunner.h"

#include "DryLevel.h"

#include <VorlenIdentity.h>

#include <cmath>
#include <cstring>
#include <new>

namespace vorlen_hosts {

namespace {

using vorlen::UnitStatus;

// The effect of a component bundle.
const ComponentDescription kEcho{kVorlenType, kVorlenSubType, kVorlenManufacturer, 0, 0};

// The crossfade's length in frames at a sample rate.
uint32_t FadeFrames(double rate) {
  const double frames = std::round(kFaceFadeSeconds * rate);
  return frames < 1 ? 1u : frames > 1e6 ? 1000000u : uint32_t(frames);
}

uint32_t Frames(double seconds, double rate) {
  const double frames = std::round(seconds * rate);
  return frames < 1 ? 0u : frames > 4e9 ? 4000000000u : uint32_t(frames);
}

// Sorts a[0..n) by offset, keeping the order of equal offsets: an insertion
// sort in place (no allocation; one pass over a list already in order).
template <class T> void SortByOffset(T *a, uint32_t n) {
  for (uint32_t i = 1; i < n; ++i) {
    if (a[i - 1].offset <= a[i].offset)
      continue;
    const T x = a[i];
    uint32_t j = i;
    for (; j > 0 && a[j - 1].offset > x.offset; --j)
      a[j] = a[j - 1];
    a[j] = x;
  }
}

// Whether an output buffer shares memory with an input buffer over `frames`.
bool Overlap(const float *const in[2], float *const out[2], uint32_t frames) {
  const uintptr_t bytes = uintptr_t(frames) * sizeof(float);
  bool overlap = false;
  for (int i = 0; i < 2; ++i)
    for (int o = 0; o < 2; ++o) {
      const auto a = reinterpret_cast<uintptr_t>(in[i]), b = reinterpret_cast<uintptr_t>(out[o]);
      overlap = overlap || (a < b + bytes && b < a + bytes);
    }
  return overlap;
}

// Frames of the mixer's glides handled at a time.
constexpr uint32_t kGlideChunk = 64;

} // namespace

// ---------------------------------------------------------- opening (main)

UnitStatus FaceRunner::Open(const std::string &componentPath) {
  maxFrames_ = 0;
  seenRead_ = false;
  return client_.Open(componentPath, kEcho);
}

UnitStatus FaceRunner::Open(Component component) {
  maxFrames_ = 0;
  seenRead_ = false;
  return client_.Open(component);
}

UnitStatus FaceRunner::Prepare(double sampleRate, uint32_t hostMaxFrames, bool initializeAtReset) {
  maxFrames_ = 0;
  maxFramesAtReset_ = 0;
  if (!client_.Get())
    return {badComponentInstance, "no unit is open"};
  if (!(sampleRate > 0) || !std::isfinite(sampleRate))
    return {kAudioUnitErr_FormatNotSupported, "no usable sample rate"};
  (void)client_.Uninitialize(); // formats and the largest block are set uninitialised
  UnitStatus s = client_.SetStereoFormat(sampleRate);
  // The unit is prepared for the host's largest block before it initialises.
  UInt32 max = 0;
  if (s.Ok())
    s = client_.GetMaximumFrames(max);
  if (s.Ok() && hostMaxFrames != 0 && client_.SetMaximumFrames(hostMaxFrames).Ok())
    max = hostMaxFrames;
  if (s.Ok() && max == 0)
    s = {kAudioUnitErr_InvalidPropertyValue, "the unit reports no maximum block"};
  if (s.Ok()) {
    for (auto &h : held_) {
      h.reset(new (std::nothrow) float[max]);
      if (!h)
        s = {memFullErr, "out of memory"};
    }
    if (!midi_)
      midi_.reset(new (std::nothrow) Midi[kMaxMidiPerBlock]);
    if (!points_)
      points_.reset(new (std::nothrow) Point[kMaxPointsPerBlock]);
    if (!scheduled_)
      scheduled_.reset(new (std::nothrow) AudioUnitParameterEvent[kMaxPointsPerPiece]);
    if (!midi_ || !points_ || !scheduled_)
      s = {memFullErr, "out of memory"};
  }
  if (s.Ok() && !initializeAtReset)
    s = client_.Initialize();
  if (!s.Ok())
    return s;
  rate_ = sampleRate;
  fadeFrames_ = FadeFrames(sampleRate);
  midiCount_ = pointCount_ = 0;
  blockOpen_ = false;
  jump_.store(true, std::memory_order_relaxed);
  // The host's values start as the unit's (initialised or not, it holds its
  // program's): a host value the unit already holds changes nothing. Once
  // only: a learnt controller's value is not taken for the host's when the
  // unit is prepared again.
  if (!seenRead_) {
    for (uint32_t i = 0; i < kNumParams; ++i) {
      AudioUnitParameterValue v = 0;
      client_.GetParameter(i, v);
      seen_[i].store(v, std::memory_order_relaxed);
    }
    seenRead_ = true;
  }
  (initializeAtReset ? maxFramesAtReset_ : maxFrames_) = max;
  return {};
}

UnitStatus FaceRunner::Reset() {
  jump_.store(true, std::memory_order_relaxed);
  if (maxFramesAtReset_ == 0)
    return client_.Reset();
  // The first run of audio after Prepare: initialising prepares the fresh
  // tape a reset would (a reset right after it would draw the tape again and
  // throw the first away unheard).
  const UnitStatus s = client_.Initialize();
  if (s.Ok()) {
    maxFrames_ = maxFramesAtReset_;
    maxFramesAtReset_ = 0;
  }
  return s;
}

double FaceRunner::LatencySeconds() const { return client_.LatencySeconds(); }
double FaceRunner::TailSeconds() const { return client_.TailSeconds(); }
uint32_t FaceRunner::LatencyFrames() const { return Frames(LatencySeconds(), rate_); }
uint32_t FaceRunner::TailFrames() const { return Frames(TailSeconds(), rate_); }

// ---------------------------------------------------- block calls (render)

void FaceRunner::OpenBlock() {
  if (blockOpen_)
    return;
  blockOpen_ = true;
  // Acquire: the restore's seen values are visible once its flag is. (A
  // plain load first: most blocks follow no restore, and the exchange is a
  // locked instruction.)
  adopting_ =
      adopt_.load(std::memory_order_relaxed) && adopt_.exchange(false, std::memory_order_acquire);
  if (adopting_) {
    adoptHaveSeen_ = haveSeen_.load(std::memory_order_relaxed);
    for (uint32_t i = 0; i < kNumParams; ++i)
      adoptSeen_[i] = portsSeen_[i].load(std::memory_order_relaxed);
  }
}

void FaceRunner::CloseBlock() {
  midiCount_ = pointCount_ = 0;
  blockOpen_ = false;
  adopting_ = false;
}

void FaceRunner::HostValueChanged(AudioUnitParameterID id, float value, uint32_t offset) {
  if (id >= kNumParams || !std::isfinite(value))
    return;
  OpenBlock();
  seen_[id].store(value, std::memory_order_relaxed);
  // After a restore the host repeats what it saved: a value the saving
  // instance had seen is no news, while the unit's state may hold a newer
  // one (a learnt controller moved it and the host did not follow).
  const bool repeated = adopting_ && (!adoptHaveSeen_ || value == adoptSeen_[id]);
  if (!repeated)
    ParameterAt(id, value, offset);
}

void FaceRunner::ParameterAt(AudioUnitParameterID id, float value, uint32_t offset) {
  // One event the unit refuses would cost the whole piece's list.
  if (id >= kNumParams || !std::isfinite(value) || !points_)
    return;
  OpenBlock();
  if (pointCount_ == kMaxPointsPerBlock) {
    droppedPoints_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  points_[pointCount_++] = {offset, id, value};
}

void FaceRunner::MidiAt(uint32_t offset, uint8_t status, uint8_t data1, uint8_t data2) {
  if (status < 0x80 || status >= 0xF0 || !midi_) // channel messages only
    return;
  OpenBlock();
  if (midiCount_ == kMaxMidiPerBlock) {
    droppedMidi_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  midi_[midiCount_++] = {offset, status, uint8_t(data1 & 0x7F), uint8_t(data2 & 0x7F)};
}

// The points of frames [start, end) as the unit's scheduled events, offsets
// from `start` (a point past the block counts at its last frame). A point
// replaces an earlier one of the same parameter and offset. When the piece's
// list would run full, `end` is moved back to the next point's offset, so
// every point keeps its frame; one offset holds at most kNumParams events.
uint32_t FaceRunner::SchedulePoints(uint32_t &pointAt, uint32_t start, uint32_t &end,
                                    uint32_t frames) {
  uint32_t count = 0, groupStart = 0;
  for (; pointAt < pointCount_; ++pointAt) {
    const Point &p = points_[pointAt];
    const uint32_t at = p.offset < frames ? p.offset : frames - 1;
    if (at >= end)
      break;
    const uint32_t offset = at - start;
    const bool newGroup =
        count == 0 || scheduled_[count - 1].eventValues.immediate.bufferOffset != offset;
    if (newGroup && count + kNumParams > kMaxPointsPerPiece) {
      end = at; // at > start: the first group always fits
      break;
    }
    if (newGroup)
      groupStart = count;
    uint32_t slot = count;
    for (uint32_t k = groupStart; k < count; ++k)
      if (scheduled_[k].parameter == p.id)
        slot = k;
    AudioUnitParameterEvent &e = scheduled_[slot];
    e.scope = kAudioUnitScope_Global;
    e.element = 0;
    e.parameter = p.id;
    e.eventType = kParameterEvent_Immediate;
    e.eventValues.immediate.bufferOffset = offset;
    e.eventValues.immediate.value = p.value;
    if (slot == count)
      ++count;
  }
  return count;
}

// Hands the unit the MIDI of frames [start, end) at their offsets from
// `start`; events stamped past the block go with its last piece. At most
// kMaxMidiPerPiece a piece; the rest are dropped and counted.
void FaceRunner::QueueMidi(uint32_t &midiAt, uint32_t start, uint32_t end, bool lastPiece) {
  uint32_t queued = 0;
  const uint32_t last = end > start ? end - start - 1 : 0;
  for (; midiAt < midiCount_; ++midiAt) {
    const Midi &m = midi_[midiAt];
    if (m.offset >= end && !lastPiece)
      break;
    if (queued == kMaxMidiPerPiece) {
      droppedMidi_.fetch_add(1, std::memory_order_relaxed);
      continue;
    }
    ++queued;
    const uint32_t offset = m.offset < start ? 0 : m.offset - start;
    client_.MidiEvent(m.status, m.data1, m.data2, offset < last ? offset : last);
  }
}

// The scheduled values set at once, in order (the last of a parameter
// wins): for a list the unit refused, or a render that did not happen.
void FaceRunner::SetScheduledNow(uint32_t count) {
  for (uint32_t k = 0; k < count; ++k)
    client_.SetParameter(scheduled_[k].parameter, scheduled_[k].eventValues.immediate.value);
}

void FaceRunner::Process(const float *const in[2], float *const out[2], uint32_t frames) {
  OpenBlock();
  FollowMixer();
  SortByOffset(points_.get(), pointCount_);
  SortByOffset(midi_.get(), midiCount_);
  const bool buffers = in && out && in[0] && in[1] && out[0] && out[1];
  if (!Prepared() || !buffers || frames == 0) {
    if (out)
      for (int c = 0; c < 2; ++c)
        if (out[c])
          std::memset(out[c], 0, size_t(frames) * sizeof(float));
    // Nothing renders: the values still reach the unit (also one whose
    // initialising waits for the first Reset: a host that runs before it
    // activates loses no value), and MIDI of an empty block is taken at the
    // start of the next render.
    if (Prepared() || maxFramesAtReset_ != 0) {
      for (uint32_t k = 0; k < pointCount_; ++k)
        client_.SetParameter(points_[k].id, points_[k].value);
      if (buffers) {
        uint32_t midiAt = 0;
        QueueMidi(midiAt, 0, 0, true);
      }
    }
    CloseBlock();
    return;
  }

  uint32_t midiAt = 0, pointAt = 0;
  // At rest with the dry level at 1 and no bypass, the output is the unit's
  // (the glides stay at rest for the whole block).
  const bool passOutput =
      dry_.Resting() && dry_.value() == 1.0f && wet_.Resting() && wet_.value() == 1.0f;
  // Where an output shares memory with an input (a host processing in place)
  // the input is held in a copy first, which the unit reads and the mixer
  // reads after it; elsewhere both read the host's input as it is.
  const bool hold = Overlap(in, out, frames);
  for (uint32_t start = 0; start < frames;) {
    uint32_t end = start + (frames - start < maxFrames_ ? frames - start : maxFrames_);
    const uint32_t scheduled = SchedulePoints(pointAt, start, end, frames);
    const uint32_t n = end - start;
    QueueMidi(midiAt, start, end, end == frames);
    if (scheduled != 0 && client_.ScheduleParameters(scheduled_.get(), scheduled) != noErr)
      SetScheduledNow(scheduled); // at the piece's start rather than lost

    const float *held[2] = {in[0] + start, in[1] + start};
    if (hold)
      for (int c = 0; c < 2; ++c) {
        std::memcpy(held_[c].get(), held[c], n * sizeof(float));
        held[c] = held_[c].get();
      }
    float *const piece[2] = {out[0] + start, out[1] + start};
    if (client_.Render(held, piece, n) != noErr) {
      failedRenders_.fetch_add(1, std::memory_order_relaxed);
      for (float *o : piece)
        std::memset(o, 0, n * sizeof(float));
      SetScheduledNow(scheduled);
    }
    if (!passOutput)
      Mix(held, piece, n);
    start = end;
  }
  CloseBlock();
}

// ----------------------------------------------------------------- mixer

// The targets of the block (at the start of a new run of audio, at once).
void FaceRunner::FollowMixer() {
  const float dry = dryTarget_.load(std::memory_order_relaxed);
  const float wet = bypassTarget_.load(std::memory_order_relaxed) ? 0.0f : 1.0f;
  if (jump_.load(std::memory_order_relaxed) && jump_.exchange(false, std::memory_order_relaxed)) {
    dry_.Jump(dry);
    wet_.Jump(wet);
  } else {
    dry_.Aim(dry, fadeFrames_);
    wet_.Aim(wet, fadeFrames_);
  }
}

// A piece of the unit's output with the input at the dry level instead of
// 1 (at rest at 1 the output stays the unit's, bit for bit), then the
// crossfade between it and the input (at rest, one or the other exactly).
void FaceRunner::Mix(const float *const in[2], float *const out[2], uint32_t n) {
  if (!dry_.Resting()) {
    float levels[kGlideChunk];
    for (uint32_t k = 0; k < n;) {
      const uint32_t m = n - k < kGlideChunk ? n - k : kGlideChunk;
      for (uint32_t j = 0; j < m; ++j)
        levels[j] = dry_.Next();
      for (int c = 0; c < 2; ++c)
        MixDryLevels(out[c] + k, in[c] + k, levels, m);
      k += m;
    }
  } else if (dry_.value() != 1.0f) {
    for (int c = 0; c < 2; ++c)
      MixDryLevel(out[c], in[c], n, dry_.value());
  }

  if (wet_.Resting()) {
    if (wet_.value() == 0.0f)
      for (int c = 0; c < 2; ++c)
        std::memcpy(out[c], in[c], n * sizeof(float));
    return;
  }
  for (uint32_t k = 0; k < n; ++k) {
    const float g = wet_.Next();
    for (int c = 0; c < 2; ++c)
      out[c][k] = g == 1.0f   ? out[c][k]
                  : g == 0.0f ? in[c][k]
                              : in[c][k] + g * (out[c][k] - in[c][k]);
  }
}

// ----------------------------------------------------------------- state

UnitStatus FaceRunner::SaveState(vorlen::CFHolder<CFDataRef> &xml, FaceExtras &extras) {
  UnitStatus s = client_.SaveStateXml(xml);
  if (!s.Ok())
    return s;
  extras.dry = Dry();
  extras.bypassed = Bypassed();
  extras.havePortsSeen = true;
  for (uint32_t i = 0; i < kNumParams; ++i)
    extras.portsSeen[i] = seen_[i].load(std::memory_order_relaxed);
  return {};
}

UnitStatus FaceRunner::RestoreState(const void *bytes, size_t size, const FaceExtras *extras) {
  if (!bytes || size == 0 || size > kMaxFaceStateBytes)
    return {vorlen::kStateNotPropertyList, "not a state (empty or larger than any state)"};
  UnitStatus s = client_.RestoreStateData(bytes, size);
  if (!s.Ok())
    return s;
  const bool have = extras && extras->havePortsSeen;
  for (uint32_t i = 0; i < kNumParams; ++i)
    portsSeen_[i].store(have ? extras->portsSeen[i] : 0.0f, std::memory_order_relaxed);
  haveSeen_.store(have, std::memory_order_relaxed);
  // The host holds what the saving instance had seen: those are the values
  // seen now (a save before the next block gives the same bytes back, and a
  // later first Prepare does not take a restored learnt value for the host's).
  if (have) {
    for (uint32_t i = 0; i < kNumParams; ++i)
      seen_[i].store(extras->portsSeen[i], std::memory_order_relaxed);
    seenRead_ = true;
  }
  // Release: the seen values above are visible to the block that takes the flag.
  adopt_.store(true, std::memory_order_release);
  if (extras) {
    SetDry(extras->dry);
    SetBypass(extras->bypassed);
  }
  return {};
}

// ------------------------------------------------------- one blob (VST3)

// The blob: "VrlnFace", then little-endian 32-bit fields: version (1), dry
// (float), flags (bit 0 bypassed, bit 1 ports seen present), the number of
// parameters n, n floats (the ports seen), the XML's size in bytes, then the
// XML. A reader takes the first kNumParams of a larger n (a later version
// with more parameters); a smaller n has no ports seen.
namespace {
constexpr char kBlobTag[8] = {'V', 'r', 'l', 'n', 'F', 'a', 'c', 'e'};
constexpr uint32_t kBlobVersion = 1;
constexpr uint32_t kBlobMaxParams = 1024;

void PutU32(std::vector<uint8_t> &b, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    b.push_back(uint8_t(v >> (8 * i)));
}
void PutF32(std::vector<uint8_t> &b, float f) {
  uint32_t v;
  std::memcpy(&v, &f, 4);
  PutU32(b, v);
}
bool GetU32(const uint8_t *&p, const uint8_t *end, uint32_t &v) {
  if (end - p < 4)
    return false;
  v = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
  p += 4;
  return true;
}
bool GetF32(const uint8_t *&p, const uint8_t *end, float &f) {
  uint32_t v;
  if (!GetU32(p, end, v))
    return false;
  std::memcpy(&f, &v, 4);
  return true;
}
} // namespace

std::vector<uint8_t> FaceRunner::EncodeState(const uint8_t *xml, size_t xmlSize,
                                             const FaceExtras &extras) {
  std::vector<uint8_t> b(kBlobTag, kBlobTag + sizeof kBlobTag);
  PutU32(b, kBlobVersion);
  PutF32(b, extras.dry);
  PutU32(b, (extras.bypassed ? 1u : 0u) | (extras.havePortsSeen ? 2u : 0u));
  PutU32(b, kNumParams);
  for (uint32_t i = 0; i < kNumParams; ++i)
    PutF32(b, extras.portsSeen[i]);
  PutU32(b, uint32_t(xmlSize));
  b.insert(b.end(), xml, xml + xmlSize);
  return b;
}

UnitStatus FaceRunner::DecodeState(const void *bytes, size_t size, const uint8_t *&xml,
                                   size_t &xmlSize, FaceExtras &extras) {
  const UnitStatus refused{vorlen::kStateNotPropertyList, "not a Vorlen plug-in state"};
  xml = nullptr;
  xmlSize = 0;
  if (!bytes || size < sizeof kBlobTag || size > kMaxFaceStateBytes ||
      std::memcmp(bytes, kBlobTag, sizeof kBlobTag) != 0)
    return refused;
  const uint8_t *p = static_cast<const uint8_t *>(bytes) + sizeof kBlobTag;
  const uint8_t *end = static_cast<const uint8_t *>(bytes) + size;
  uint32_t version = 0, flags = 0, n = 0, length = 0;
  FaceExtras e;
  if (!GetU32(p, end, version) || version == 0 || !GetF32(p, end, e.dry) ||
      !GetU32(p, end, flags) || !GetU32(p, end, n) || n > kBlobMaxParams)
    return refused;
  if (!(e.dry >= 0.0f && e.dry <= 1.0f))
    return {vorlen::kStateNotPropertyList, "a plug-in state with a dry level outside 0 to 1"};
  for (uint32_t i = 0; i < n; ++i) {
    float v = 0;
    if (!GetF32(p, end, v))
      return refused;
    if (i < kNumParams)
      e.portsSeen[i] = v;
  }
  if (!GetU32(p, end, length) || size_t(end - p) != length || length == 0)
    return refused;
  e.bypassed = (flags & 1u) != 0;
  e.havePortsSeen = (flags & 2u) != 0 && n >= kNumParams;
  extras = e;
  xml = p;
  xmlSize = length;
  return {};
}

} // namespace vorlen_hosts
