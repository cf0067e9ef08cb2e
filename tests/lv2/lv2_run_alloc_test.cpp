// The plug-in's run() allocates nothing, which is what lets its description
// claim hard real-time capability. This program's global allocation functions
// count per thread; the plug-in, loaded by lilv, allocates through them too.
#include "VorlenLv2.h"
#include "support/lv2_host.h"

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>
#include <vector>

namespace {
// The count is per thread, so allocations made by other threads cannot touch it; every `run()`
// below is called on the test's own thread, which is the one whose count is read.
thread_local long gAllocations = 0;

// Every throwing `new` comes here. A zero-size request asks `malloc` for 1 byte so that it still
// gets a distinct pointer. If `malloc` fails, this throws `std::bad_alloc` instead of returning
// null.
void *Counted(std::size_t size) {
  ++gAllocations;
  if (void *p = std::malloc(size ? size : 1))
    return p;
  throw std::bad_alloc();
}
} // namespace

void *operator new(std::size_t size) { return Counted(size); }
void *operator new[](std::size_t size) { return Counted(size); }
// The nothrow forms are counted as well, but they return null on failure instead of throwing.
void *operator new(std::size_t size, const std::nothrow_t &) noexcept {
  ++gAllocations;
  return std::malloc(size ? size : 1);
}
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept {
  ++gAllocations;
  return std::malloc(size ? size : 1);
}
// Frees are not counted, since the test checks allocations only; each form pairs with the `malloc`
// behind every `new` above.
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace vorlen_lv2;

TEST(Lv2RunAllocation, RunAllocatesNothing) {
  Lv2World lv2(VORLEN_LV2_BUNDLE_PATH);
  const LilvPlugin *plugin = lv2.plugin;
  ASSERT_NE(plugin, nullptr);

  LV2_URID_Map map{nullptr, MapUri};
  int32_t maxBlock = 512;
  // Tells the plug-in its largest block is 512 frames; the all-zero entry ends the list.
  LV2_Options_Option options[] = {{LV2_OPTIONS_INSTANCE, 0,
                                   MapUri(nullptr, LV2_BUF_SIZE__maxBlockLength), sizeof(int32_t),
                                   MapUri(nullptr, LV2_ATOM__Int), &maxBlock},
                                  {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr}};
  LV2_Feature mapFeature{LV2_URID__map, &map}, optionsFeature{LV2_OPTIONS__options, options};
  const LV2_Feature *features[] = {&mapFeature, &optionsFeature, nullptr};

  // The apparatus sees the plug-in's own allocations.
  const long beforeInstantiate = gAllocations;
  LilvInstance *instance = lilv_plugin_instantiate(plugin, 48000.0, features);
  ASSERT_NE(instance, nullptr);
  // A nonzero count here shows that the replaced operators see the plug-in's allocations; without
  // it, the zero expected after `run()` would prove nothing.
  EXPECT_GT(gAllocations - beforeInstantiate, 0);

  // There are 6000 frames, so even the longest block in the loop fits every buffer.
  std::vector<float> inL(6000, 0.1f), inR(6000, -0.1f), outL(6000), outR(6000);
  float controls[kNumParams] = {};
  for (uint32_t i = 0; i < kNumParams; ++i) {
    controls[i] = ParamInfo[i].factoryValue;
    lilv_instance_connect_port(instance, ParamPort(i), &controls[i]);
  }
  // The 8-byte alignment suits the atom sequence's 64-bit fields. The room given to append is the
  // storage minus the atom header.
  alignas(8) uint8_t midiStorage[1024];
  auto *midi = reinterpret_cast<LV2_Atom_Sequence *>(midiStorage);
  midi->atom.type = MapUri(nullptr, LV2_ATOM__Sequence);
  midi->atom.size = sizeof(LV2_Atom_Sequence_Body);
  midi->body.unit = 0;
  midi->body.pad = 0;
  // Adds three controller-7 messages with values `frame % 128`: 0, 60 and 32. The same sequence
  // stays connected for every block.
  for (int64_t frame : {0, 700, 4000}) {
    struct {
      LV2_Atom_Event head;
      uint8_t msg[3];
    } ev{};
    ev.head.time.frames = frame;
    ev.head.body.type = MapUri(nullptr, LV2_MIDI__MidiEvent);
    ev.head.body.size = 3;
    ev.msg[0] = 0xB0;
    ev.msg[1] = 7;
    ev.msg[2] = uint8_t(frame % 128);
    // A null result would mean the sequence ran out of room.
    ASSERT_NE(lv2_atom_sequence_append_event(midi, sizeof midiStorage - sizeof(LV2_Atom), &ev.head),
              nullptr);
  }
  lilv_instance_connect_port(instance, kPortInL, inL.data());
  lilv_instance_connect_port(instance, kPortInR, inR.data());
  lilv_instance_connect_port(instance, kPortOutL, outL.data());
  lilv_instance_connect_port(instance, kPortOutR, outR.data());
  lilv_instance_connect_port(instance, kPortMidi, midi);
  float dry = 1.0f, enabled = 1.0f;
  lilv_instance_connect_port(instance, kPortDry, &dry);
  lilv_instance_connect_port(instance, kPortEnabled, &enabled);
  lilv_instance_activate(instance);

  // Blocks of every kind: empty, single frames, the maximum, longer ones cut
  // in pieces, control changes between them (the dry level gliding, the
  // bypass fading both ways), MIDI in each.
  const long before = gAllocations;
  float swell = 0.0f;
  // The block sizes are 0, 1, exactly the 512 maximum, one frame over it, and 6000.
  for (uint32_t n : {0u, 1u, 511u, 512u, 513u, 6000u, 0u, 64u}) {
    controls[kSwell] = (swell += 0.1f);
    // Each control flips on every block, so every `run()` sees a change: Head 2 between 0 and 1,
    // dry between 1 and 0.25, enabled between 1 and 0.
    controls[kHead2] = controls[kHead2] > 0.5f ? 0.0f : 1.0f;
    dry = dry > 0.5f ? 0.25f : 1.0f;
    enabled = enabled > 0.5f ? 0.0f : 1.0f;
    lilv_instance_run(instance, n);
  }
  // Any allocation made on this thread during the loop fails the test.
  EXPECT_EQ(gAllocations - before, 0);

  // Deactivation and freeing come after the count, so what they allocate is not checked.
  lilv_instance_deactivate(instance);
  lilv_instance_free(instance);
}

} // namespace
