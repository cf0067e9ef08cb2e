// A small VST3 host of our own, from the interface headers and the face's
// COM helpers: it loads vorlen.vst3 as hosts do (dlopen of
// Contents/<arch>-linux/vorlen.so, ModuleEntry, GetPluginFactory), and gives
// the plug-in what a host gives: memory streams, parameter changes with
// points at offsets, an (empty) event list, a component handler that records
// edits, an IPlugFrame and a Linux::IRunLoop that watches descriptors and
// fires timers, timing each callback. The host's objects live on the test's
// stack: their reference counts are kept but never delete them.
#pragma once
#include "VorlenVst3.h"
#include "Vst3Com.h"

#include "pluginterfaces/base/ibstream.h"
#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/gui/iplugviewcontentscalesupport.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstevents.h"
#include "pluginterfaces/vst/ivstmidicontrollers.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"
#include "pluginterfaces/vst/vstspeaker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <poll.h>

namespace vst3host {

using namespace Steinberg;
using namespace Steinberg::Vst;
using vorlen_vst3::Offer;
using vorlen_vst3::Ptr;

// The folder of the plug-in's shared object in the bundle.
inline std::string BinaryFolder() {
  // "/Contents/" and the arch macro are joined at compile time, so the macro must expand to a
  // string literal. The result has no trailing slash, so callers append "/name".
  return std::string(VORLEN_VST3_BUNDLE_PATH) + "/Contents/" VORLEN_VST3_ARCH;
}

// The plug-in's module, loaded once for the program and kept (hosts keep a
// module while any of its objects may live).
struct Module {
  // The handle is never closed, so the factory and every object it creates stay valid until the
  // process ends.
  void *handle = nullptr;
  // Set only when every step of Load succeeded; Instance checks it and builds nothing when it is
  // null.
  IPluginFactory *factory = nullptr;
  // Empty on success; otherwise holds the dlerror text or names the step that failed.
  std::string error;

  // The function-local static runs Load once, on the first call, with initialisation that C++
  // makes thread-safe. A failed load is kept as it is, so it is never retried and every caller
  // sees the same error.
  static Module &Get() {
    static Module m = Load();
    return m;
  }

private:
  static Module Load() {
    Module m;
    const std::string path = BinaryFolder() + "/vorlen.so";
    // RTLD_NOW resolves every symbol at load time, so a missing one fails here rather than on its
    // first call; RTLD_LOCAL keeps the plug-in's symbols out of the global namespace.
    m.handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m.handle) {
      // dlerror is read straight after the failure, because the next dl call may replace its
      // message.
      m.error = dlerror();
      return m;
    }
    using Entry = bool (*)(void *);
    using GetFactory = IPluginFactory *(*)();
    auto entry = reinterpret_cast<Entry>(dlsym(m.handle, "ModuleEntry"));
    auto get = reinterpret_cast<GetFactory>(dlsym(m.handle, "GetPluginFactory"));
    // ModuleExit is only checked for presence; nothing here ever calls it.
    if (!entry || !get || !dlsym(m.handle, "ModuleExit")) {
      m.error = path + " lacks an entry point";
      return m;
    }
    // ModuleEntry is given the dlopen handle; a false return leaves factory null.
    if (!entry(m.handle)) {
      m.error = "ModuleEntry refused";
      return m;
    }
    m.factory = get();
    if (!m.factory)
      m.error = "GetPluginFactory gave none";
    return m;
  }
};

// COM plumbing for the host's objects: counted, never deleted.
#define VST3HOST_REFCOUNT                                                                          \
  uint32 PLUGIN_API addRef() override { return ++refs; }                                           \
  uint32 PLUGIN_API release() override { return --refs; }                                          \
  uint32 refs = 1;

// A growable byte buffer with one cursor shared by read, write and seek. Writes past the end
// extend it, and reads stop at the end.
class MemoryStream : public IBStream {
public:
  MemoryStream() = default;
  // The cursor starts at 0, so these bytes can be handed straight to setState.
  explicit MemoryStream(std::vector<uint8_t> b) : bytes(std::move(b)) {}
  tresult PLUGIN_API queryInterface(const TUID iid, void **obj) override {
    *obj = nullptr;
    // obj is cleared first, so a refused query leaves null; only FUnknown and IBStream are
    // answered.
    return Offer<FUnknown>(this, iid, obj) || Offer<IBStream>(this, iid, obj) ? kResultOk
                                                                              : kNoInterface;
  }
  // refs starts at 1 and nothing is deleted when it reaches zero, so the stream must outlive every
  // reference the plug-in holds.
  VST3HOST_REFCOUNT
  tresult PLUGIN_API read(void *buffer, int32 n, int32 *got) override {
    // The count is clamped to what is left: with 10 bytes, pos 8 and n 4, k is 2 and *got is 2. At
    // the end, or for a negative n, it reads 0 and still returns kResultOk. pos never passes the
    // size, so the subtraction cannot wrap.
    const size_t k = std::min<size_t>(n < 0 ? 0 : size_t(n), bytes.size() - pos);
    // Empty reads skip memcpy, so buffer may then be null.
    if (k)
      std::memcpy(buffer, bytes.data() + pos, k);
    pos += k;
    if (got)
      *got = int32(k);
    return kResultOk;
  }
  tresult PLUGIN_API write(void *buffer, int32 n, int32 *written) override {
    if (n < 0)
      return kInvalidArgument;
    // A write overlapping the end grows the vector just enough: size 4, pos 2, n 5 gives size 7.
    // Bytes before the end are overwritten.
    if (pos + size_t(n) > bytes.size())
      bytes.resize(pos + size_t(n));
    std::memcpy(bytes.data() + pos, buffer, size_t(n));
    pos += size_t(n);
    if (written)
      *written = n;
    return kResultOk;
  }
  tresult PLUGIN_API seek(int64 at, int32 mode, int64 *result) override {
    // Any mode other than set or current counts from the end.
    const int64 base = mode == kIBSeekSet   ? 0
                       : mode == kIBSeekCur ? int64(pos)
                                            : int64(bytes.size());
    // The target must lie in [0, size]; seeking exactly to the end is allowed. Out of range leaves
    // pos unchanged.
    if (base + at < 0 || base + at > int64(bytes.size()))
      return kResultFalse;
    pos = size_t(base + at);
    if (result)
      *result = int64(pos);
    return kResultOk;
  }
  tresult PLUGIN_API tell(int64 *at) override {
    if (at)
      *at = int64(pos);
    return kResultOk;
  }
  // After getState has written, the cursor is at the end, so a read of the same stream would get
  // nothing until it is rewound.
  void Rewind() { pos = 0; }

  std::vector<uint8_t> bytes;
  size_t pos = 0;
};

// A parameter's points in one block, in fixed storage (no allocation while
// the plug-in processes).
class ParamQueue : public IParamValueQueue {
public:
  // addPoint refuses the 65th point of a block.
  static constexpr int32 kMaxPoints = 64;
  tresult PLUGIN_API queryInterface(const TUID iid, void **obj) override {
    *obj = nullptr;
    return Offer<FUnknown>(this, iid, obj) || Offer<IParamValueQueue>(this, iid, obj)
               ? kResultOk
               : kNoInterface;
  }
  VST3HOST_REFCOUNT
  ParamID PLUGIN_API getParameterId() override { return id; }
  int32 PLUGIN_API getPointCount() override { return count; }
  // Rejects out-of-range indexes rather than reading stale slots.
  tresult PLUGIN_API getPoint(int32 index, int32 &offset, ParamValue &value) override {
    if (index < 0 || index >= count)
      return kResultFalse;
    offset = offsets[index];
    value = values[index];
    return kResultOk;
  }
  // Points are kept in call order with no sorting or offset check, so the plug-in sees exactly the
  // order the test added them in.
  tresult PLUGIN_API addPoint(int32 offset, ParamValue value, int32 &index) override {
    if (count == kMaxPoints)
      return kResultFalse;
    offsets[count] = offset;
    values[count] = value;
    index = count++;
    return kResultOk;
  }

  // Set by ParamChanges::addParameterData when the slot is taken.
  ParamID id = 0;
  // Reset to 0 when a slot is reused, which hides points left from an earlier block.
  int32 count = 0;
  int32 offsets[kMaxPoints] = {};
  ParamValue values[kMaxPoints] = {};
};

// Up to 160 queues in fixed storage, with one queue per parameter id.
class ParamChanges : public IParameterChanges {
public:
  static constexpr int32 kMaxQueues = 160;
  tresult PLUGIN_API queryInterface(const TUID iid, void **obj) override {
    *obj = nullptr;
    return Offer<FUnknown>(this, iid, obj) || Offer<IParameterChanges>(this, iid, obj)
               ? kResultOk
               : kNoInterface;
  }
  VST3HOST_REFCOUNT
  int32 PLUGIN_API getParameterCount() override { return count; }
  IParamValueQueue *PLUGIN_API getParameterData(int32 index) override {
    return index >= 0 && index < count ? &queues[index] : nullptr;
  }
  // Adding an id that is already present returns its queue: adding 5, 9 and then 5 gives two
  // queues, with index 0 for the second 5. Once 160 ids are taken it returns nullptr.
  IParamValueQueue *PLUGIN_API addParameterData(const ParamID &id, int32 &index) override {
    for (int32 i = 0; i < count; ++i)
      if (queues[i].id == id) {
        index = i;
        return &queues[i];
      }
    if (count == kMaxQueues)
      return nullptr;
    // A reused slot keeps its old point arrays, but resetting count makes them unreachable.
    queues[count].id = id;
    queues[count].count = 0;
    index = count;
    return &queues[count++];
  }
  // A host's point (test side).
  void Add(ParamID id, int32 offset, ParamValue value) {
    int32 index = 0;
    IParamValueQueue *q = addParameterData(id, index);
    // ASSERT_ in a void function records a fatal failure and returns from Add only; the calling
    // test carries on.
    ASSERT_NE(q, nullptr);
    ASSERT_EQ(q->addPoint(offset, value, index), kResultOk);
  }
  // Only the count is reset; slots are reinitialised as ids are added again.
  void Clear() { count = 0; }
  // The last point of a parameter's queue, if it has one.
  bool Last(ParamID id, int32 &offset, ParamValue &value) {
    // Ids are unique, so the first match is the only queue for that id. Useful for reading what
    // the plug-in wrote to the output changes.
    for (int32 i = 0; i < count; ++i)
      if (queues[i].id == id && queues[i].count > 0)
        return queues[i].getPoint(queues[i].count - 1, offset, value) == kResultOk;
    return false;
  }

  int32 count = 0;
  ParamQueue queues[kMaxQueues];
};

// Always empty; the plug-in cannot add events to it either.
class EventList : public IEventList {
public:
  tresult PLUGIN_API queryInterface(const TUID iid, void **obj) override {
    *obj = nullptr;
    return Offer<FUnknown>(this, iid, obj) || Offer<IEventList>(this, iid, obj) ? kResultOk
                                                                                : kNoInterface;
  }
  VST3HOST_REFCOUNT
  int32 PLUGIN_API getEventCount() override { return 0; }
  tresult PLUGIN_API getEvent(int32, Event &) override { return kResultFalse; }
  tresult PLUGIN_API addEvent(Event &) override { return kResultFalse; }
};

// Handler keeps a RunLoop pointer and offers it from queryInterface, which is defined after
// RunLoop.
class RunLoop;

// The component handler: records edits as a compact trace ("B0 P0 P0 E0"),
// with the performed values beside it; hands out the run loop when asked.
class Handler : public IComponentHandler {
public:
  // Defined after RunLoop so that Offer sees the complete type.
  tresult PLUGIN_API queryInterface(const TUID iid, void **obj) override;
  VST3HOST_REFCOUNT
  tresult PLUGIN_API beginEdit(ParamID id) override {
    // Each call appends a letter, the id and a space, so beginEdit(3), performEdit(3, v),
    // endEdit(3) gives "B3 P3 E3 " with a trailing space.
    trace += "B" + std::to_string(id) + " ";
    return kResultOk;
  }
  tresult PLUGIN_API performEdit(ParamID id, ParamValue v) override {
    trace += "P" + std::to_string(id) + " ";
    performed.push_back({id, v});
    return kResultOk;
  }
  tresult PLUGIN_API endEdit(ParamID id) override {
    trace += "E" + std::to_string(id) + " ";
    return kResultOk;
  }
  tresult PLUGIN_API restartComponent(int32 flags) override {
    // The restart flags are recorded in decimal.
    trace += "R" + std::to_string(flags) + " ";
    return kResultOk;
  }

  std::string trace;
  std::vector<std::pair<ParamID, ParamValue>> performed;
  // A query for IRunLoop on the handler returns this object, not the handler.
  RunLoop *runLoop = nullptr; // offered when set
};

// The host's run loop: descriptors polled and timers fired from Run(), on
// the calling thread; each callback's length is kept.
class RunLoop : public Linux::IRunLoop {
public:
  tresult PLUGIN_API queryInterface(const TUID iid, void **obj) override {
    *obj = nullptr;
    return Offer<FUnknown>(this, iid, obj) || Offer<Linux::IRunLoop>(this, iid, obj) ? kResultOk
                                                                                     : kNoInterface;
  }
  VST3HOST_REFCOUNT
  tresult PLUGIN_API registerEventHandler(Linux::IEventHandler *h,
                                          Linux::FileDescriptor fd) override {
    // Null handlers and negative descriptors are refused.
    if (!h || fd < 0)
      return kInvalidArgument;
    // Duplicates are not checked: a descriptor registered twice is polled twice.
    handlers.push_back({h, fd});
    return kResultOk;
  }
  tresult PLUGIN_API unregisterEventHandler(Linux::IEventHandler *h) override {
    // Removes every watch of that handler; kInvalidArgument when there was none.
    const size_t before = handlers.size();
    handlers.erase(std::remove_if(handlers.begin(), handlers.end(),
                                  [h](const Watch &w) { return w.handler == h; }),
                   handlers.end());
    return handlers.size() < before ? kResultOk : kInvalidArgument;
  }
  tresult PLUGIN_API registerTimer(Linux::ITimerHandler *h, Linux::TimerInterval ms) override {
    // Zero intervals are refused.
    if (!h || ms == 0)
      return kInvalidArgument;
    // The first firing is one interval after registration.
    timers.push_back({h, ms, Clock::now() + std::chrono::milliseconds(ms)});
    return kResultOk;
  }
  tresult PLUGIN_API unregisterTimer(Linux::ITimerHandler *h) override {
    const size_t before = timers.size();
    timers.erase(std::remove_if(timers.begin(), timers.end(),
                                [h](const Timer &t) { return t.handler == h; }),
                 timers.end());
    return timers.size() < before ? kResultOk : kInvalidArgument;
  }

  // Runs for `ms` milliseconds: readable descriptors and due timers call
  // their handlers; the longest callback is kept in `longestMs`.
  void Run(int ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < end) {
      // Rebuilt on each pass, so fds[i] matches handlers[i] as they stood when the pass began.
      std::vector<pollfd> fds;
      for (const Watch &w : handlers)
        fds.push_back({w.fd, POLLIN, 0});
      // A wait of 5 ms bounds both how late a timer fires and how far Run overruns its deadline.
      int wait = 5;
      poll(fds.data(), fds.size(), wait);
      // The second bound keeps the index inside handlers if a callback unregisters handlers.
      for (size_t i = 0; i < fds.size() && i < handlers.size(); ++i)
        if (fds[i].revents & POLLIN) {
          Linux::IEventHandler *h = handlers[i].handler;
          Timed([&] { h->onFDIsSet(fds[i].fd); });
          ++fdCalls;
        }
      for (size_t i = 0; i < timers.size(); ++i)
        if (Clock::now() >= timers[i].due) {
          // The next due time is counted from now, not from the missed due time, so a stall does
          // not cause catch-up calls: a 10 ms timer delayed 35 ms fires once, then again 10 ms
          // later.
          timers[i].due = Clock::now() + std::chrono::milliseconds(timers[i].interval);
          Linux::ITimerHandler *h = timers[i].handler;
          Timed([&] { h->onTimer(); });
          ++timerCalls;
        }
    }
  }

  using Clock = std::chrono::steady_clock;
  struct Watch {
    Linux::IEventHandler *handler;
    int fd;
  };
  struct Timer {
    Linux::ITimerHandler *handler;
    Linux::TimerInterval interval;
    Clock::time_point due;
  };
  std::vector<Watch> handlers;
  std::vector<Timer> timers;
  // A running maximum across all Run calls; Run never resets it.
  double longestMs = 0;
  int fdCalls = 0, timerCalls = 0;

private:
  // Measures steady-clock wall time around the callback only, not the time spent polling.
  template <class F> void Timed(F &&f) {
    const auto start = Clock::now();
    f();
    longestMs = std::max(longestMs,
                         std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
};

// The run loop is offered only once runLoop is set.
inline tresult PLUGIN_API Handler::queryInterface(const TUID iid, void **obj) {
  *obj = nullptr;
  if (Offer<FUnknown>(this, iid, obj) || Offer<IComponentHandler>(this, iid, obj))
    return kResultOk;
  if (runLoop && Offer<Linux::IRunLoop>(runLoop, iid, obj))
    return kResultOk;
  return kNoInterface;
}

// The host's frame: records resize requests (and grants them: onSize), and
// hands out the run loop.
class Frame : public IPlugFrame {
public:
  tresult PLUGIN_API queryInterface(const TUID iid, void **obj) override {
    *obj = nullptr;
    if (Offer<FUnknown>(this, iid, obj) || Offer<IPlugFrame>(this, iid, obj))
      return kResultOk;
    if (runLoop && Offer<Linux::IRunLoop>(runLoop, iid, obj))
      return kResultOk;
    return kNoInterface;
  }
  VST3HOST_REFCOUNT
  tresult PLUGIN_API resizeView(IPlugView *view, ViewRect *size) override {
    // The request is recorded before onSize, so it is kept even when the view refuses it; onSize's
    // result is returned to the plug-in.
    if (!view || !size)
      return kInvalidArgument;
    resizes.push_back(*size);
    return view->onSize(size);
  }
  RunLoop *runLoop = nullptr;
  std::vector<ViewRect> resizes;
};

// One plug-in instance as a host sets it up: created from the factory,
// initialised, its controller taken from the component, stereo buses and
// processing set up (48 kHz, blocks up to `maxBlock`).
struct Instance {
  // All three are left empty when setup fails, which makes operator bool false.
  Ptr<IComponent> component;
  Ptr<IAudioProcessor> processor;
  Ptr<IEditController> controller;
  // Owned by the instance; the destructor detaches it before the members are destroyed.
  Handler handler;
  double rate;
  int32 maxBlock;

  explicit Instance(double sampleRate = 48000, int32 block = 512)
      : rate(sampleRate), maxBlock(block) {
    Module &m = Module::Get();
    if (!m.factory)
      return;
    // The class id is built from four words exported by the plug-in's header.
    TUID cid = INLINE_UID(vorlen_vst3::kClassIdWords[0], vorlen_vst3::kClassIdWords[1],
                          vorlen_vst3::kClassIdWords[2], vorlen_vst3::kClassIdWords[3]);
    if (m.factory->createInstance(cid, IComponent::iid.toTUID(), component.out()) != kResultOk)
      return;
    if (component->initialize(nullptr) != kResultOk) {
      // Clearing the component makes the destructor skip terminate and makes operator bool false.
      component = Ptr<IComponent>();
      return;
    }
    // Both interfaces are queried on the component object itself.
    processor = Ptr<IAudioProcessor>::Query(component.get());
    controller = Ptr<IEditController>::Query(component.get());
    controller->setComponentHandler(&handler);
    SpeakerArrangement in = SpeakerArr::kStereo, out = SpeakerArr::kStereo;
    // The result of setBusArrangements is not checked; only setupProcessing is expected to
    // succeed.
    processor->setBusArrangements(&in, 1, &out, 1);
    // The fields are process mode, sample size, maximum block length and sample rate.
    ProcessSetup setup{kRealtime, kSample32, maxBlock, rate};
    EXPECT_EQ(processor->setupProcessing(setup), kResultOk);
  }
  // Tears down in the reverse order of setup: processing off, deactivate, detach the handler,
  // terminate.
  ~Instance() {
    if (!component)
      return;
    // Set only after both Activate steps succeeded, so a failed activation is not undone here.
    if (active_) {
      processor->setProcessing(false);
      component->setActive(false);
    }
    controller->setComponentHandler(nullptr);
    component->terminate();
  }
  Instance(const Instance &) = delete;
  Instance &operator=(const Instance &) = delete;
  explicit operator bool() const { return component && processor && controller; }

  // A fresh tape model drawn from `seed` (setActive re-prepares it).
  void Activate(unsigned seed) {
    // std::srand sets process-wide state, so the same seeds in the same order of activations draw
    // the same sequences.
    std::srand(seed);
    // A failed ASSERT returns from Activate and leaves active_ false.
    ASSERT_EQ(component->setActive(true), kResultOk);
    ASSERT_EQ(processor->setProcessing(true), kResultOk);
    active_ = true;
  }

  // One block of in[0..n) on both channels; the outputs go to outL/outR.
  tresult Process(const float *inL, const float *inR, float *outL, float *outR, int32 n,
                  IParameterChanges *changes = nullptr, IParameterChanges *outChanges = nullptr) {
    // AudioBusBuffers takes non-const channel pointers, hence the cast on the inputs.
    float *ins[2] = {const_cast<float *>(inL), const_cast<float *>(inR)};
    float *outs[2] = {outL, outR};
    // The bus and channel-pointer arrays live on this frame and are valid only for this call.
    AudioBusBuffers inBus{}, outBus{};
    inBus.numChannels = outBus.numChannels = 2;
    inBus.channelBuffers32 = ins;
    outBus.channelBuffers32 = outs;
    ProcessData data{};
    data.processMode = kRealtime;
    data.symbolicSampleSize = kSample32;
    // n is not checked against the maxBlock given to setupProcessing.
    data.numSamples = n;
    data.numInputs = data.numOutputs = 1;
    data.inputs = &inBus;
    data.outputs = &outBus;
    data.inputParameterChanges = changes;
    data.outputParameterChanges = outChanges;
    // Always the empty list, so the plug-in never receives note events.
    data.inputEvents = &events_;
    return processor->process(data);
  }

  // A fresh stream on each call; its bytes are returned by value.
  std::vector<uint8_t> State() {
    MemoryStream s;
    EXPECT_EQ(component->getState(&s), kResultOk);
    return s.bytes;
  }

private:
  EventList events_;
  bool active_ = false;
};

} // namespace vst3host
