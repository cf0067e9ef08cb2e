// The LV2 plug-in as LV2 hosts load it: through lilv, from the built bundle,
// with and without host features. The unit behind an instance is reached as
// the plug-in's UI reaches it (the handle's first member) to read parameters.
#include "VorlenLv2.h"
#include "support/config_folder.h"
#include "support/lv2_host.h"

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace vorlen_lv2;

// URIDs for the host side of the tests.
class UridMap {
public:
  UridMap() {
    map_.handle = this;
    map_.map = [](LV2_URID_Map_Handle h, const char *uri) {
      auto *self = static_cast<UridMap *>(h);
      for (size_t i = 0; i < self->uris_.size(); ++i)
        if (self->uris_[i] == uri)
          return LV2_URID(i + 1);
      self->uris_.emplace_back(uri);
      return LV2_URID(self->uris_.size());
    };
    unmap_.handle = this;
    unmap_.unmap = [](LV2_URID_Unmap_Handle h, LV2_URID urid) -> const char * {
      auto *self = static_cast<UridMap *>(h);
      return urid >= 1 && urid <= self->uris_.size() ? self->uris_[urid - 1].c_str() : nullptr;
    };
  }
  LV2_URID Map(const char *uri) { return map_.map(this, uri); }
  LV2_URID_Map *MapFeature() { return &map_; }
  LV2_URID_Unmap *UnmapFeature() { return &unmap_; }

private:
  std::vector<std::string> uris_;
  LV2_URID_Map map_{};
  LV2_URID_Unmap unmap_{};
};

// One lilv world holding only the built bundle, shared by every test.
Lv2World &TheWorld() {
  static Lv2World w(VORLEN_LV2_BUNDLE_PATH);
  return w;
}

UridMap &TheMap() {
  static UridMap m;
  return m;
}

// A test signal without rand(), which belongs to the effect's tape model.
float Signal(size_t i) {
  return 0.4f * std::sin(0.031f * float(i)) + ((i % 4000) == 0 ? 0.5f : 0.0f);
}

// What the host gives the plug-in.
struct HostFeatures {
  bool map = false;
  uint32_t maxBlock = 0; // bufsz:maxBlockLength option when non-zero
};

// An instance with its port buffers, run block by block.
class Host {
public:
  explicit Host(HostFeatures f, double rate = 48000.0) {
    UridMap &m = TheMap();
    maxBlock_ = int32_t(f.maxBlock);
    options_[0] = {
        LV2_OPTIONS_INSTANCE, 0,         m.Map(LV2_BUF_SIZE__maxBlockLength), sizeof(int32_t),
        m.Map(LV2_ATOM__Int), &maxBlock_};
    options_[1] = {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr};
    mapFeature_ = {LV2_URID__map, m.MapFeature()};
    optionsFeature_ = {LV2_OPTIONS__options, options_};
    size_t n = 0;
    if (f.map)
      features_[n++] = &mapFeature_;
    if (f.maxBlock)
      features_[n++] = &optionsFeature_;
    features_[n] = nullptr;
    instance = lilv_plugin_instantiate(TheWorld().plugin, rate, features_);
    if (!instance)
      return;
    for (uint32_t i = 0; i < kNumParams; ++i) {
      controls[i] = ParamInfo[i].factoryValue;
      lilv_instance_connect_port(instance, ParamPort(i), &controls[i]);
    }
    lilv_instance_connect_port(instance, kPortDry, &dry);
    lilv_instance_connect_port(instance, kPortEnabled, &enabled);
    midi_ = reinterpret_cast<LV2_Atom_Sequence *>(midiStorage_);
    ClearMidi();
  }
  ~Host() {
    if (instance) {
      if (active_)
        lilv_instance_deactivate(instance);
      lilv_instance_free(instance);
    }
  }
  Host(const Host &) = delete;
  Host &operator=(const Host &) = delete;

  AudioUnit Unit() const {
    return static_cast<const SharedInstance *>(lilv_instance_get_handle(instance))->unit;
  }
  float Param(uint32_t i) const {
    AudioUnitParameterValue v = -1;
    EXPECT_EQ(AudioUnitGetParameter(Unit(), i, kAudioUnitScope_Global, 0, &v), noErr);
    return v;
  }

  // A fresh tape model drawn from `seed`, as the command line's --seed does.
  void Activate(unsigned seed) {
    std::srand(seed);
    lilv_instance_activate(instance);
    active_ = true;
  }
  void ConnectMidi(bool on) {
    lilv_instance_connect_port(instance, kPortMidi, on ? midi_ : nullptr);
  }
  void ClearMidi() {
    midi_->atom.type = TheMap().Map(LV2_ATOM__Sequence);
    midi_->atom.size = sizeof(LV2_Atom_Sequence_Body);
    midi_->body.unit = 0;
    midi_->body.pad = 0;
  }
  void AddMidi(int64_t frame, uint8_t status, uint8_t d1, uint8_t d2) {
    struct {
      LV2_Atom_Event head;
      uint8_t msg[3];
    } ev{};
    ev.head.time.frames = frame;
    ev.head.body.type = TheMap().Map(LV2_MIDI__MidiEvent);
    ev.head.body.size = 3;
    ev.msg[0] = status;
    ev.msg[1] = d1;
    ev.msg[2] = d2;
    ASSERT_NE(
        lv2_atom_sequence_append_event(midi_, sizeof midiStorage_ - sizeof(LV2_Atom), &ev.head),
        nullptr);
  }

  // Runs `n` frames of the test signal from position `from`; in place when
  // asked (outputs connected to the input buffers). Returns the left output.
  std::vector<float> Run(uint32_t n, size_t from = 0, bool inPlace = false) {
    inL_.assign(n + 1, 0.0f);
    inR_.assign(n + 1, 0.0f);
    for (uint32_t i = 0; i < n; ++i)
      inL_[i] = inR_[i] = silentInput ? 0.0f : Signal(from + i);
    return RunPrepared(n, inPlace);
  }

  // Runs `total` frames in host blocks of `block`.
  std::vector<float> RunInBlocks(uint32_t total, uint32_t block) {
    std::vector<float> out;
    for (uint32_t at = 0; at < total; at += block) {
      auto part = Run(std::min(block, total - at), at);
      out.insert(out.end(), part.begin(), part.end());
    }
    return out;
  }

  // Runs `input[from, from + n)` on both channels; returns the left output.
  std::vector<float> RunInput(const std::vector<float> &input, size_t from, uint32_t n,
                              bool inPlace = false) {
    inL_.assign(input.begin() + from, input.begin() + from + n);
    inL_.push_back(0.0f);
    inR_ = inL_;
    return RunPrepared(n, inPlace);
  }

  // The whole of `input` in host blocks of `block`; `beforeBlock(at)` may
  // change the controls before the block that starts at frame `at`.
  std::vector<float> RunInputInBlocks(const std::vector<float> &input, uint32_t block,
                                      const std::function<void(size_t)> &beforeBlock = {},
                                      bool inPlace = false) {
    std::vector<float> out;
    for (size_t at = 0; at < input.size(); at += block) {
      if (beforeBlock)
        beforeBlock(at);
      auto part =
          RunInput(input, at, uint32_t(std::min<size_t>(block, input.size() - at)), inPlace);
      out.insert(out.end(), part.begin(), part.end());
    }
    return out;
  }

  LilvInstance *instance = nullptr;
  float controls[kNumParams] = {};
  float dry = 1.0f, enabled = 1.0f;
  bool silentInput = false;

private:
  std::vector<float> RunPrepared(uint32_t n, bool inPlace) {
    outL_.assign(n + 1, NAN);
    outR_.assign(n + 1, NAN);
    float *oL = inPlace ? inL_.data() : outL_.data();
    float *oR = inPlace ? inR_.data() : outR_.data();
    lilv_instance_connect_port(instance, kPortInL, inL_.data());
    lilv_instance_connect_port(instance, kPortInR, inR_.data());
    lilv_instance_connect_port(instance, kPortOutL, oL);
    lilv_instance_connect_port(instance, kPortOutR, oR);
    lilv_instance_run(instance, n);
    EXPECT_TRUE(std::isnan(oL[n]) || inPlace) << "wrote past the block";
    return std::vector<float>(oL, oL + n);
  }

  int32_t maxBlock_ = 0;
  LV2_Options_Option options_[2];
  LV2_Feature mapFeature_{}, optionsFeature_{};
  const LV2_Feature *features_[3] = {};
  alignas(8) uint8_t midiStorage_[4096];
  LV2_Atom_Sequence *midi_ = nullptr;
  std::vector<float> inL_, inR_, outL_, outR_;
  bool active_ = false;
};

bool AllFinite(const std::vector<float> &v) {
  for (float x : v)
    if (!std::isfinite(x))
      return false;
  return true;
}

TEST(Lv2Bundle, DescribesTheUnitsParameters) {
  ASSERT_NE(TheWorld().plugin, nullptr) << "bundle " << VORLEN_LV2_BUNDLE_PATH;
  LilvWorld *w = TheWorld().world;
  const LilvPlugin *p = TheWorld().plugin;
  EXPECT_EQ(lilv_plugin_get_num_ports(p), kNumPorts);
  LilvNode *toggled = lilv_new_uri(w, LV2_CORE__toggled);
  LilvNode *optional = lilv_new_uri(w, LV2_CORE__connectionOptional);
  // Port order and symbols are what the parameter table says, and the unit
  // reports the same names.
  Host host({true, 0});
  ASSERT_NE(host.instance, nullptr);
  for (uint32_t i = 0; i < kNumParams; ++i) {
    const LilvPort *port = lilv_plugin_get_port_by_index(p, ParamPort(i));
    EXPECT_STREQ(lilv_node_as_string(lilv_port_get_symbol(p, port)), ParamInfo[i].symbol);
    AudioUnitParameterInfo info{};
    UInt32 size = sizeof info;
    ASSERT_EQ(AudioUnitGetProperty(host.Unit(), kAudioUnitProperty_ParameterInfo,
                                   kAudioUnitScope_Global, i, &info, &size),
              noErr);
    LilvNode *name = lilv_port_get_name(p, port);
    EXPECT_STREQ(lilv_node_as_string(name), info.name);
    lilv_node_free(name);
    if (info.flags & kAudioUnitParameterFlag_CFNameRelease) {
      if (info.cfNameString)
        CFRelease(info.cfNameString);
      if (info.unitName)
        CFRelease(info.unitName);
    }
    LilvNode *def = nullptr, *min = nullptr, *max = nullptr;
    lilv_port_get_range(p, port, &def, &min, &max);
    ASSERT_TRUE(def && min && max);
    // The defaults are the values the unit opens with.
    EXPECT_EQ(lilv_node_as_float(def), host.Param(i)) << ParamInfo[i].symbol;
    EXPECT_EQ(lilv_node_as_float(min), 0.0f);
    EXPECT_EQ(lilv_node_as_float(max), 1.0f);
    EXPECT_EQ(lilv_port_has_property(p, port, toggled), ParamInfo[i].isSwitch)
        << ParamInfo[i].symbol;
    lilv_node_free(def);
    lilv_node_free(min);
    lilv_node_free(max);
  }
  EXPECT_TRUE(lilv_port_has_property(p, lilv_plugin_get_port_by_index(p, kPortMidi), optional));
  lilv_node_free(toggled);
  lilv_node_free(optional);
}

// The port indices of the first release, as hosts have stored them in
// sessions (connections, automation, values by index): written out here,
// never derived, so that a change that moves one fails. Parameters added
// later take the indices after `enabled`.
TEST(Lv2Bundle, PortIndicesNeverMove) {
  ASSERT_NE(TheWorld().plugin, nullptr);
  const LilvPlugin *p = TheWorld().plugin;
  const char *const pinned[] = {"in_l",    "in_r",  "out_l",   "out_r", "swell",
                                "sustain", "gain1", "gain2",   "head1", "head2",
                                "head3",   "hack",  "midi_in", "dry",   "enabled"};
  const uint32_t count = sizeof pinned / sizeof pinned[0];
  ASSERT_GE(lilv_plugin_get_num_ports(p), count);
  for (uint32_t i = 0; i < count; ++i) {
    const LilvPort *port = lilv_plugin_get_port_by_index(p, i);
    ASSERT_NE(port, nullptr) << "port " << i;
    EXPECT_STREQ(lilv_node_as_string(lilv_port_get_symbol(p, port)), pinned[i]) << "port " << i;
  }
  EXPECT_EQ(kPortMidi, 12u);
  EXPECT_EQ(kPortDry, 13u);
  EXPECT_EQ(kPortEnabled, 14u);
  // Every parameter, of the first release or later, has its own port and
  // is found from it again.
  for (uint32_t i = 0; i < kNumParams; ++i) {
    EXPECT_EQ(PortParam(ParamPort(i)), i);
    const LilvPort *port = lilv_plugin_get_port_by_index(p, ParamPort(i));
    ASSERT_NE(port, nullptr);
    EXPECT_STREQ(lilv_node_as_string(lilv_port_get_symbol(p, port)), ParamInfo[i].symbol);
  }
  EXPECT_EQ(ParamPort(kNumFirstReleaseParams), 15u) << "the first later parameter's port";
  EXPECT_EQ(PortParam(kPortMidi), uint32_t(kNumParams));
}

// What a host shows beside each port: a comment on every one (a parameter's
// is its description in the parameter table), a default on every control,
// the unit coef exactly on the parameters that are gains; and a one-line
// summary of the plug-in.
TEST(Lv2Bundle, EveryPortSaysWhatItDoes) {
  ASSERT_NE(TheWorld().plugin, nullptr);
  LilvWorld *w = TheWorld().world;
  const LilvPlugin *p = TheWorld().plugin;
  LilvNode *comment = lilv_new_uri(w, LILV_NS_RDFS "comment");
  LilvNode *unit = lilv_new_uri(w, "http://lv2plug.in/ns/extensions/units#unit");
  LilvNode *control = lilv_new_uri(w, LV2_CORE__ControlPort);
  auto text = [&](const LilvPort *port, LilvNode *predicate) {
    LilvNode *v = lilv_port_get(p, port, predicate);
    std::string s = v ? lilv_node_as_string(v) : "";
    lilv_node_free(v);
    return s;
  };
  for (uint32_t i = 0; i < kNumPorts; ++i) {
    const LilvPort *port = lilv_plugin_get_port_by_index(p, i);
    ASSERT_NE(port, nullptr);
    SCOPED_TRACE(lilv_node_as_string(lilv_port_get_symbol(p, port)));
    EXPECT_GT(text(port, comment).size(), 20u) << "no comment worth showing";
    if (lilv_port_is_a(p, port, control)) {
      LilvNode *def = nullptr;
      lilv_port_get_range(p, port, &def, nullptr, nullptr);
      EXPECT_NE(def, nullptr) << "a control without a default";
      lilv_node_free(def);
    }
  }
  for (uint32_t i = 0; i < kNumParams; ++i) {
    const LilvPort *port = lilv_plugin_get_port_by_index(p, ParamPort(i));
    SCOPED_TRACE(ParamInfo[i].symbol);
    EXPECT_EQ(text(port, comment), ParamInfo[i].description);
    EXPECT_EQ(text(port, unit),
              ParamInfo[i].isGain ? "http://lv2plug.in/ns/extensions/units#coef" : "");
  }
  LilvNode *shortdesc = lilv_new_uri(w, "http://usefulinc.com/ns/doap#shortdesc");
  LilvNodes *summary = lilv_plugin_get_value(p, shortdesc);
  ASSERT_EQ(summary ? lilv_nodes_size(summary) : 0u, 1u);
  EXPECT_LT(std::string(lilv_node_as_string(lilv_nodes_get_first(summary))).size(), 60u);
  lilv_nodes_free(summary);
  lilv_node_free(shortdesc);
  lilv_node_free(comment);
  lilv_node_free(unit);
  lilv_node_free(control);
}

// What packagers and hosts read besides the ports: the licence, who looks
// after the plug-in, a stable version that is the project's; the plug-in's
// own controls as their table says, `enabled` being the host's bypass; the
// audio ports in two stereo groups.
TEST(Lv2Bundle, CarriesItsPapersAndItsOwnControls) {
  ASSERT_NE(TheWorld().plugin, nullptr);
  LilvWorld *w = TheWorld().world;
  const LilvPlugin *p = TheWorld().plugin;
  // A value of the plug-in (lilv loads its description on this first query).
  auto value = [&](const char *predicate) {
    LilvNode *pred = lilv_new_uri(w, predicate);
    LilvNodes *v = lilv_plugin_get_value(p, pred);
    lilv_node_free(pred);
    std::string text = v && lilv_nodes_size(v) == 1 ? lilv_node_as_string(lilv_nodes_get_first(v))
                                                    : "(not one value)";
    lilv_nodes_free(v);
    return text;
  };
  EXPECT_EQ(value("http://usefulinc.com/ns/doap#license"),
            "http://spdx.org/licenses/GPL-3.0-or-later");
  LilvNode *maintainer = lilv_plugin_get_author_name(p);
  ASSERT_NE(maintainer, nullptr);
  EXPECT_STREQ(lilv_node_as_string(maintainer), "The Vorlen developers");
  lilv_node_free(maintainer);
  const int minor = std::atoi(value(LV2_CORE__minorVersion).c_str());
  EXPECT_EQ(minor, VORLEN_VERSION_MINOR);
  EXPECT_EQ(std::atoi(value(LV2_CORE__microVersion).c_str()), VORLEN_VERSION_MICRO);
  EXPECT_TRUE(minor > 0 && minor % 2 == 0)
      << "hosts take " << minor << " for a development version";

  LilvNode *toggled = lilv_new_uri(w, LV2_CORE__toggled);
  for (const FaceControl &c : kFaceControls) {
    SCOPED_TRACE(c.symbol);
    const LilvPort *port = lilv_plugin_get_port_by_index(p, c.index);
    ASSERT_NE(port, nullptr);
    EXPECT_STREQ(lilv_node_as_string(lilv_port_get_symbol(p, port)), c.symbol);
    LilvNode *def = nullptr, *min = nullptr, *max = nullptr;
    lilv_port_get_range(p, port, &def, &min, &max);
    ASSERT_TRUE(def && min && max);
    EXPECT_EQ(lilv_node_as_float(def), c.defaultValue);
    EXPECT_EQ(lilv_node_as_float(min), c.minimum);
    EXPECT_EQ(lilv_node_as_float(max), c.maximum);
    lilv_node_free(def);
    lilv_node_free(min);
    lilv_node_free(max);
    EXPECT_EQ(lilv_port_has_property(p, port, toggled), c.toggled);
  }
  lilv_node_free(toggled);
  LilvNode *input = lilv_new_uri(w, LV2_CORE__InputPort);
  LilvNode *enabled = lilv_new_uri(w, LV2_CORE__enabled);
  const LilvPort *bypass = lilv_plugin_get_port_by_designation(p, input, enabled);
  ASSERT_NE(bypass, nullptr) << "no port designated lv2:enabled";
  EXPECT_EQ(lilv_port_get_index(p, bypass), kPortEnabled);
  lilv_node_free(input);
  lilv_node_free(enabled);

  const std::string group = "http://lv2plug.in/ns/ext/port-groups#group";
  for (uint32_t i : {kPortInL, kPortInR, kPortOutL, kPortOutR}) {
    LilvNode *pred = lilv_new_uri(w, group.c_str());
    LilvNodes *groups = lilv_port_get_value(p, lilv_plugin_get_port_by_index(p, i), pred);
    ASSERT_EQ(lilv_nodes_size(groups), 1u) << "port " << i;
    EXPECT_EQ(std::string(lilv_node_as_uri(lilv_nodes_get_first(groups))),
              std::string(kPluginUri) + (i < kPortOutL ? "#in" : "#out"));
    lilv_nodes_free(groups);
    lilv_node_free(pred);
  }
  EXPECT_EQ(value("http://lv2plug.in/ns/ext/port-groups#mainInput"),
            std::string(kPluginUri) + "#in");
  EXPECT_EQ(value("http://lv2plug.in/ns/ext/port-groups#mainOutput"),
            std::string(kPluginUri) + "#out");
}

// One copy of the effect in the bundle: the object behind an instance's unit
// is of the class defined in the Vorlen.component that vorlen.lv2 carries
// (whose panel the UI shows), not of a copy linked into the DSP object. A
// polymorphic object's first word points into its class's virtual table,
// which lies in the shared object that defines the class.
TEST(Lv2Bundle, TheUnitIsAnObjectOfTheBundlesComponent) {
  Host host({true, 0});
  ASSERT_NE(host.instance, nullptr);
  void *object = GetComponentInstanceStorage(host.Unit());
  ASSERT_NE(object, nullptr);
  Dl_info where{};
  ASSERT_NE(dladdr(*static_cast<void **>(object), &where), 0);
  ASSERT_NE(where.dli_fname, nullptr);
  const std::filesystem::path component =
      std::filesystem::path(VORLEN_LV2_BUNDLE_PATH) / "Vorlen.component/Contents/Linux/Vorlen.so";
  EXPECT_EQ(std::filesystem::canonical(where.dli_fname), std::filesystem::canonical(component));
}

// Any block length from 0, with the features a host offers or none at all
// (lv2apply gives none), the MIDI port left unconnected.
TEST(Lv2Run, AnyBlockLengthWithOrWithoutFeatures) {
  struct Row {
    const char *name;
    HostFeatures features;
  } rows[] = {
      {"no features", {false, 0}},
      {"urid:map only", {true, 0}},
      {"map and a 512-frame maximum", {true, 512}},
      {"map and a 4096-frame maximum", {true, 4096}},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    Host host(row.features);
    ASSERT_NE(host.instance, nullptr);
    host.ConnectMidi(false);
    host.Activate(7);
    size_t at = 0;
    for (uint32_t n : {0u, 1u, 5000u, 0u, 3u, 9000u}) {
      auto out = host.Run(n, at);
      at += n;
      EXPECT_TRUE(AllFinite(out)) << n << " frames";
    }
    // The echo plays on after the input falls silent.
    host.silentInput = true;
    auto tail = host.Run(20000, at);
    float peak = 0;
    for (float x : tail)
      peak = std::max(peak, std::fabs(x));
    EXPECT_GT(peak, 1e-3f);
  }
}

// A block above the unit's maximum is rendered in pieces: the output is the
// same, bit for bit, as when the host gives the same frames in small blocks,
// also when the outputs share the inputs' buffers.
TEST(Lv2Run, LongBlocksAndInPlaceMatchSmallBlocks) {
  Host small({true, 512});
  ASSERT_NE(small.instance, nullptr);
  small.Activate(11);
  const auto expected = small.RunInBlocks(6000, 256);

  Host one({true, 512});
  one.Activate(11);
  EXPECT_EQ(one.Run(6000), expected);

  Host inPlace({true, 512});
  inPlace.Activate(11);
  EXPECT_EQ(inPlace.Run(6000, 0, true), expected);
}

// A changed port goes to the unit once; a value the unit got elsewhere (MIDI,
// the panel) is not overwritten by an unchanged port on the next block.
// The first activate initialises the unit, which draws the tape once: it is
// the tape a later activate draws from the same seed (a first activate that
// drew twice, or kept the tape drawn at instantiation, would sound otherwise).
TEST(Lv2Run, FirstActivateDrawsTheTapeALaterOneDraws) {
  for (double rate : {44100.0, 48000.0, 96000.0}) {
    SCOPED_TRACE(rate);
    const uint32_t frames = uint32_t(0.5 * rate); // past the longest head
    Host first({true, 1024}, rate), later({true, 1024}, rate);
    ASSERT_NE(first.instance, nullptr);
    ASSERT_NE(later.instance, nullptr);
    first.ConnectMidi(false);
    later.ConnectMidi(false);
    first.Activate(19);
    const auto expected = first.RunInBlocks(frames, 1024);
    later.Activate(20);
    const auto other = later.RunInBlocks(frames, 1024);
    lilv_instance_deactivate(later.instance);
    later.Activate(19);
    const auto again = later.RunInBlocks(frames, 1024);
    EXPECT_FALSE(std::equal(other.begin(), other.end(), expected.begin()));
    EXPECT_TRUE(std::equal(again.begin(), again.end(), expected.begin()));
  }
}

TEST(Lv2Run, ControlPortsReachTheUnitOnlyWhenChanged) {
  Host host({true, 0});
  ASSERT_NE(host.instance, nullptr);
  host.Activate(3);
  host.controls[kSwell] = 0.25f;
  host.controls[kHead1] = 1.0f;
  host.Run(64);
  EXPECT_EQ(host.Param(kSwell), 0.25f);
  EXPECT_EQ(host.Param(kHead1), 1.0f);
  ASSERT_EQ(AudioUnitSetParameter(host.Unit(), kSwell, kAudioUnitScope_Global, 0, 0.75f, 0), noErr);
  host.Run(64);
  EXPECT_EQ(host.Param(kSwell), 0.75f);
  host.controls[kSwell] = 0.5f;
  host.Run(64);
  EXPECT_EQ(host.Param(kSwell), 0.5f);
}

// MIDI controllers through the atom port: the map file assigns controller 20
// to "Head 1" and 21 to "Sustain", as learns would have left them; a control
// change moves its parameter alone, in the piece of the block that holds its
// frame.
class Lv2Midi : public ::testing::Test {
protected:
  void SetUp() override {
    std::string map;
    for (uint32_t i = 0; i < kNumParams; ++i)
      map += std::string(ParamInfo[i].name) + "=" +
             (i == kHead1     ? "20"
              : i == kSustain ? "21"
                              : "0") +
             "\n";
    config_.WriteMap(map);
  }
  // A folder of this test's own: tests run side by side, and each instance
  // writes its map back when it closes.
  testhost::ConfigFolder config_;
};

TEST_F(Lv2Midi, ControlChangeMovesItsParameterFromItsPiece) {
  // The unit renders pieces of at most 512 frames; the effect applies a
  // piece's MIDI at the piece's start.
  struct Row {
    int64_t frame;
    size_t pieceStart;
  } rows[] = {{0, 0}, {700, 512}, {1023, 512}, {1024, 1024}, {19999, 19968}, {25000, 19968}};
  // Head 1 reads the tape 0.125 s behind the recording point: from then on
  // the block carries its signal.
  constexpr uint32_t kFrames = 20000;
  Host reference({true, 512});
  ASSERT_NE(reference.instance, nullptr);
  reference.ConnectMidi(false);
  reference.Activate(5);
  const auto plain = reference.Run(kFrames);
  for (const Row &row : rows) {
    SCOPED_TRACE(row.frame);
    Host host({true, 512});
    host.ConnectMidi(true);
    host.Activate(5);
    EXPECT_EQ(host.Param(kHead1), 0.0f);
    host.AddMidi(row.frame, 0xB3, 20, 127); // channel 4: any channel drives the map
    const auto out = host.Run(kFrames);
    EXPECT_EQ(host.Param(kHead1), 1.0f);
    for (uint32_t i = 0; i < kNumParams; ++i) {
      if (i != kHead1) {
        EXPECT_EQ(host.Param(i), ParamInfo[i].factoryValue) << ParamInfo[i].name;
      }
    }
    // Identical before the piece, changed within the rest of the block by
    // head 1 joining the mix.
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + row.pieceStart, plain.begin()));
    EXPECT_FALSE(
        std::equal(out.begin() + row.pieceStart, out.end(), plain.begin() + row.pieceStart));
  }
}

TEST_F(Lv2Midi, EventsOfAnEmptyBlockReachTheNextOne) {
  Host host({true, 0});
  ASSERT_NE(host.instance, nullptr);
  host.ConnectMidi(true);
  host.Activate(5);
  host.AddMidi(0, 0xB0, 20, 127);
  host.Run(0);
  host.ClearMidi();
  host.Run(16);
  EXPECT_EQ(host.Param(kHead1), 1.0f);
}

// ------------------------------------------------------------------- state

const void *PortValue(const char *symbol, void *user, uint32_t *size, uint32_t *type) {
  auto *host = static_cast<Host *>(user);
  for (uint32_t i = 0; i < kNumParams; ++i)
    if (std::strcmp(symbol, ParamInfo[i].symbol) == 0) {
      *size = sizeof(float);
      *type = TheMap().Map(LV2_ATOM__Float);
      return &host->controls[i];
    }
  *size = 0;
  *type = 0;
  return nullptr;
}

void SetPortValue(const char *symbol, void *user, const void *value, uint32_t size, uint32_t type) {
  auto *host = static_cast<Host *>(user);
  ASSERT_EQ(type, TheMap().Map(LV2_ATOM__Float));
  ASSERT_EQ(size, sizeof(float));
  for (uint32_t i = 0; i < kNumParams; ++i)
    if (std::strcmp(symbol, ParamInfo[i].symbol) == 0)
      std::memcpy(&host->controls[i], value, sizeof(float));
}

// A session: the state saved from one instance and restored into a new one
// gives the same parameter values and, for the same seed, the same audio.
TEST(Lv2State, RestoredIntoANewInstanceSoundsTheSame) {
  LV2_Feature mapFeature{LV2_URID__map, TheMap().MapFeature()};
  LV2_Feature unmapFeature{LV2_URID__unmap, TheMap().UnmapFeature()};
  const LV2_Feature *features[] = {&mapFeature, &unmapFeature, nullptr};

  Host a({true, 0});
  ASSERT_NE(a.instance, nullptr);
  a.controls[kSwell] = 0.3f;
  a.controls[kHead1] = 1.0f;
  a.controls[kHack] = 1.0f;
  a.Run(32); // before the first activate, as some hosts do: the values reach the unit
  EXPECT_EQ(a.Param(kSwell), 0.3f);
  // A value reached the unit outside the ports (as MIDI would): the state has it.
  ASSERT_EQ(AudioUnitSetParameter(a.Unit(), kSustain, kAudioUnitScope_Global, 0, 0.8f, 0), noErr);
  LilvState *state = lilv_state_new_from_instance(
      TheWorld().plugin, a.instance, TheMap().MapFeature(), nullptr, nullptr, nullptr, nullptr,
      PortValue, &a, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, features);
  ASSERT_NE(state, nullptr);
  ASSERT_EQ(lilv_state_get_num_properties(state), 2u) << "the unit's state and the ports seen";
  char *text =
      lilv_state_to_string(TheWorld().world, TheMap().MapFeature(), TheMap().UnmapFeature(), state,
                           "urn:vorlen:test:session", nullptr);
  ASSERT_NE(text, nullptr);
  EXPECT_NE(std::strstr(text, "<plist"), nullptr) << "the state is an XML property list";
  lilv_free(text);

  Host b({true, 0});
  ASSERT_NE(b.instance, nullptr);
  lilv_state_restore(state, b.instance, SetPortValue, &b, 0, features);
  lilv_state_free(state);
  for (uint32_t i = 0; i < kNumParams; ++i) {
    EXPECT_EQ(b.Param(i), a.Param(i)) << ParamInfo[i].name;
    EXPECT_EQ(b.controls[i], a.controls[i]) << ParamInfo[i].name;
  }

  a.Activate(21);
  b.Activate(21);
  const auto outA = a.Run(4000);
  const auto outB = b.Run(4000);
  EXPECT_EQ(outA, outB);
  EXPECT_EQ(b.Param(kSustain), 0.8f) << "the unchanged port does not undo the restored value";
}

// Restore checks what it is given before applying anything.
TEST(Lv2State, RestoreRefusesWhatIsNotThisUnitsState) {
  struct Stored {
    std::string bytes;
    LV2_URID type;
  };
  const auto stringType = TheMap().Map(LV2_ATOM__String);
  const std::string plistHead =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">";
  struct Row {
    const char *name;
    Stored stored;
    LV2_State_Status expected;
  } rows[] = {
      {"binary chunk type",
       {std::string("<plist/>") + '\0', TheMap().Map(LV2_ATOM__Chunk)},
       LV2_STATE_ERR_BAD_TYPE},
      {"not zero-terminated", {plistHead + "<dict/></plist>", stringType}, LV2_STATE_ERR_UNKNOWN},
      {"empty string", {std::string(1, '\0'), stringType}, LV2_STATE_ERR_UNKNOWN},
      {"not a property list", {std::string("hello") + '\0', stringType}, LV2_STATE_ERR_UNKNOWN},
      {"an array", {plistHead + "<array/></plist>" + '\0', stringType}, LV2_STATE_ERR_BAD_TYPE},
      {"another unit's dictionary",
       {plistHead +
            "<dict><key>type</key><integer>1635083896</integer><key>subtype</key>"
            "<integer>1</integer><key>manufacturer</key><integer>2</integer><key>version</key>"
            "<integer>0</integer><key>name</key><string>x</string></dict></plist>" +
            '\0',
        stringType},
       LV2_STATE_ERR_UNKNOWN},
  };
  Host host({true, 0});
  ASSERT_NE(host.instance, nullptr);
  auto *iface = static_cast<const LV2_State_Interface *>(
      lilv_instance_get_extension_data(host.instance, LV2_STATE__interface));
  ASSERT_NE(iface, nullptr);
  const LV2_URID key = TheMap().Map(kStateKeyUri);
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    struct Ctx {
      const Stored *stored;
      LV2_URID key;
    } ctx{&row.stored, key};
    auto retrieve = [](LV2_State_Handle h, uint32_t k, size_t *size, uint32_t *type,
                       uint32_t *flags) -> const void * {
      auto *c = static_cast<Ctx *>(h);
      if (k != c->key)
        return nullptr;
      *size = c->stored->bytes.size();
      *type = c->stored->type;
      *flags = LV2_STATE_IS_POD;
      return c->stored->bytes.data();
    };
    LV2_Feature mapFeature{LV2_URID__map, TheMap().MapFeature()};
    const LV2_Feature *features[] = {&mapFeature, nullptr};
    EXPECT_EQ(iface->restore(lilv_instance_get_handle(host.instance), retrieve, &ctx, 0, features),
              row.expected);
    for (uint32_t i = 0; i < kNumParams; ++i)
      EXPECT_EQ(host.Param(i), ParamInfo[i].factoryValue) << ParamInfo[i].name;
  }
}

// The factory program is offered as a preset that sets the factory values.
TEST(Lv2State, FactoryPresetSetsTheFactoryValues) {
  LilvNode *preset = lilv_new_uri(TheWorld().world, kFactoryPresetUri);
  lilv_world_load_resource(TheWorld().world, preset);
  LilvState *state = lilv_state_new_from_world(TheWorld().world, TheMap().MapFeature(), preset);
  lilv_node_free(preset);
  ASSERT_NE(state, nullptr);
  EXPECT_STREQ(lilv_state_get_label(state), kFactoryProgramName);
  Host host({true, 0});
  ASSERT_NE(host.instance, nullptr);
  host.Activate(2);
  for (float &c : host.controls)
    c = 0.123f;
  host.Run(16);
  // A preset of port values alone is a real change of the ports: it reaches
  // the unit (only a restored unit state makes the next block take the ports
  // as they are).
  lilv_state_restore(state, host.instance, SetPortValue, &host, 0, nullptr);
  lilv_state_free(state);
  host.Run(16);
  for (uint32_t i = 0; i < kNumParams; ++i) {
    EXPECT_EQ(host.controls[i], ParamInfo[i].factoryValue) << ParamInfo[i].name;
    EXPECT_EQ(host.Param(i), ParamInfo[i].factoryValue) << ParamInfo[i].name;
  }
}

// A learnt controller moves Sustain while the host's control stays where it
// was (LV2 gives a plug-in no way to write its input ports). The session
// saves the stale port and the unit's state; restored into a new instance,
// the host repeats the stale port value, and the unit keeps the learnt one.
// A port the host sets to another value than the saved one (as jalv -c does
// after loading a session), or moves later, still applies.
TEST_F(Lv2Midi, ALearntValueOutlivesTheHostsStalePortThroughSaveAndRestore) {
  LV2_Feature mapFeature{LV2_URID__map, TheMap().MapFeature()};
  const LV2_Feature *features[] = {&mapFeature, nullptr};
  const float learnt = 10.0f * 0.007874016f; // controller value 10 of 127
  const float stale = ParamInfo[kSustain].factoryValue;

  Host a({true, 0});
  ASSERT_NE(a.instance, nullptr);
  a.ConnectMidi(true);
  a.Activate(9);
  a.AddMidi(10, 0xB0, 21, 10);
  a.Run(256);
  a.ClearMidi();
  a.Run(256);
  ASSERT_EQ(a.Param(kSustain), learnt);
  ASSERT_EQ(a.controls[kSustain], stale);
  LilvState *state = lilv_state_new_from_instance(
      TheWorld().plugin, a.instance, TheMap().MapFeature(), nullptr, nullptr, nullptr, nullptr,
      PortValue, &a, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, features);
  ASSERT_NE(state, nullptr);
  // As a session file holds it: through its text and back.
  char *text = lilv_state_to_string(TheWorld().world, TheMap().MapFeature(),
                                    TheMap().UnmapFeature(), state, "urn:vorlen:test:s", nullptr);
  ASSERT_NE(text, nullptr);
  lilv_state_free(state);
  state = lilv_state_new_from_string(TheWorld().world, TheMap().MapFeature(), text);
  lilv_free(text);
  ASSERT_NE(state, nullptr);

  // Restored as a host restores a session: the state, then its port values,
  // then the audio starts.
  struct Row {
    const char *name;
    bool running;   // restored into an instance that ran with another port value
    float override; // the host's own value for the port after the restore; 0: none
    float expected;
  } rows[] = {
      {"restored at load", false, 0.0f, learnt},
      {"restored again while running", true, 0.0f, learnt},
      {"restored, then the port set to a value of the host's own", false, 0.3f, 0.3f},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    Host b({true, 0});
    ASSERT_NE(b.instance, nullptr);
    if (row.running) {
      b.Activate(9);
      b.controls[kSustain] = 0.9f;
      b.Run(64);
    }
    lilv_state_restore(state, b.instance, SetPortValue, &b, 0, features);
    EXPECT_EQ(b.controls[kSustain], stale);
    if (row.override != 0.0f)
      b.controls[kSustain] = row.override;
    b.Activate(9);
    b.Run(256);
    b.Run(256);
    EXPECT_EQ(b.Param(kSustain), row.expected);
    // The host moves its control: that applies.
    b.controls[kSustain] = 0.7f;
    b.Run(64);
    EXPECT_EQ(b.Param(kSustain), 0.7f);
  }
  lilv_state_free(state);
}

// ------------------------------------------------ dry level and bypass

// A signal of `frames` frames: a quiet sine, or silence with one click.
std::vector<float> Sine(size_t frames, float amplitude, float hz, double rate = 48000.0) {
  std::vector<float> v(frames);
  for (size_t i = 0; i < frames; ++i)
    v[i] = amplitude * float(std::sin(2.0 * M_PI * hz * double(i) / rate));
  return v;
}

float LargestStep(const std::vector<float> &v, size_t from, size_t to) {
  float step = 0;
  for (size_t i = std::max<size_t>(from, 1); i < to; ++i)
    step = std::max(step, std::fabs(v[i] - v[i - 1]));
  return step;
}

// The dry level scales the input in the output and leaves the echo: at 1 the
// output is the unit's, at 0 the echo alone (within -120 dBFS of the unit's
// output less the input), in between the input at that level. The click
// shows the dry part; the echo still arrives at the third head's delay.
TEST(Lv2Face, DryLevelScalesTheInputAndLeavesTheEcho) {
  constexpr size_t kClick = 4000;
  const size_t head3 = size_t(0.341 * 48000);
  std::vector<float> click(24000, 0.0f);
  click[kClick] = 1.0f;
  const std::vector<float> music = Sine(24000, 0.5f, 220.0f);
  struct Row {
    float level;
    bool inPlace;
  } rows[] = {{1.0f, false}, {0.5f, false}, {0.0f, false}, {0.0f, true}, {0.5f, true}};
  for (const std::vector<float> *input : {&std::as_const(click), &music}) {
    Host reference({true, 0});
    ASSERT_NE(reference.instance, nullptr);
    reference.Activate(13);
    const auto unitOut = reference.RunInputInBlocks(*input, 512);
    for (const Row &row : rows) {
      SCOPED_TRACE(std::string(input == &click ? "click" : "sine") + ", dry " +
                   std::to_string(row.level) + (row.inPlace ? ", in place" : ""));
      Host host({true, 0});
      ASSERT_NE(host.instance, nullptr);
      host.dry = row.level;
      host.Activate(13);
      const auto out = host.RunInputInBlocks(*input, 512, {}, row.inPlace);
      ASSERT_EQ(out.size(), unitOut.size());
      if (row.level == 1.0f) {
        EXPECT_EQ(out, unitOut) << "at 1 the output is the unit's";
        continue;
      }
      size_t off = 0;
      for (size_t i = 0; i < out.size(); ++i) {
        const float x = (*input)[i];
        const float expected = (unitOut[i] - x) + row.level * x;
        if (!(std::fabs(out[i] - expected) <= 1e-6f) || (x == 0.0f && out[i] != unitOut[i]))
          ++off;
      }
      EXPECT_EQ(off, 0u) << "frames off the unit's echo plus the scaled input";
      if (input == &click) {
        EXPECT_NEAR(out[kClick] - (unitOut[kClick] - 1.0f), row.level, 1e-6f) << "the dry click";
        float floor = 0, echo = 0;
        for (size_t i = kClick + 100; i < kClick + head3 - 200; ++i)
          floor = std::max(floor, std::fabs(out[i]));
        for (size_t i = kClick + head3 - 100; i < kClick + head3 + 120; ++i)
          echo = std::max(echo, std::fabs(out[i]));
        EXPECT_GT(echo, 20.0f * floor) << "the echo at the third head";
      }
    }
  }
}

// The host's bypass (lv2:enabled) toggled while a low sine plays and its echo
// sounds, at block sizes from 1 frame up, once back within a fade: every
// output sample lies between the input and the processed output (the tape
// runs on while bypassed, so the processed output is that of a run never
// bypassed); no step is larger than the signals' own plus what a fade of
// 10 ms adds (a hard switch would jump by the whole echo); 20 ms after a
// switch the output is the input, or the processed output, exactly.
TEST(Lv2Face, BypassCrossfadesWithoutAStepAtAnyBlockSize) {
  constexpr double kRate = 48000.0;
  const std::vector<float> input = Sine(48000, 0.4f, 60.0f);
  // Frames at which the host switches, off then on; the last two 5 ms apart.
  const size_t kSwitches[] = {28800, 38400, 43200, 43440};
  Host reference({true, 0});
  ASSERT_NE(reference.instance, nullptr);
  reference.Activate(17);
  const auto processed = reference.RunInputInBlocks(input, 512);
  float wetPeak = 0;
  for (size_t i = 0; i < input.size(); ++i)
    wetPeak = std::max(wetPeak, std::fabs(processed[i] - input[i]));
  ASSERT_GT(wetPeak, 0.05f) << "an echo to switch away from";
  const float stepBound =
      std::max(LargestStep(input, 0, input.size()), LargestStep(processed, 0, input.size())) +
      wetPeak / float(0.010 * kRate);

  for (uint32_t block : {1u, 7u, 64u, 500u, 4096u}) {
    SCOPED_TRACE("block " + std::to_string(block));
    Host host({true, 0});
    ASSERT_NE(host.instance, nullptr);
    host.Activate(17);
    std::vector<size_t> switched; // frames at which the port changed
    const auto out = host.RunInputInBlocks(input, block, [&](size_t at) {
      size_t passed = 0;
      for (size_t t : kSwitches)
        passed += at >= t ? 1 : 0;
      const float enabled = passed % 2 == 0 ? 1.0f : 0.0f;
      if (enabled != host.enabled)
        switched.push_back(at);
      host.enabled = enabled;
    });
    ASSERT_GE(switched.size(), 2u); // the last two fall in one block of the larger sizes
    EXPECT_LE(LargestStep(out, 0, out.size()), stepBound);
    size_t between = 0;
    for (size_t i = 0; i < out.size(); ++i) {
      const float lo = std::min(input[i], processed[i]), hi = std::max(input[i], processed[i]);
      between += out[i] >= lo - 1e-6f && out[i] <= hi + 1e-6f ? 1 : 0;
    }
    EXPECT_EQ(between, out.size()) << "samples between the input and the processed output";
    const size_t settled = size_t(0.020 * kRate), fading = size_t(0.010 * kRate);
    for (size_t k = 0; k < switched.size(); ++k) {
      const size_t from = switched[k];
      const size_t to = k + 1 < switched.size() ? switched[k + 1] : out.size();
      const std::vector<float> &target = k % 2 == 0 ? input : processed;
      if (to - from <= settled)
        continue; // turned round within the fade
      EXPECT_TRUE(std::equal(out.begin() + from + settled, out.begin() + to,
                             target.begin() + from + settled))
          << (k % 2 == 0 ? "bypassed" : "enabled") << " from frame " << from;
      EXPECT_FALSE(
          std::equal(out.begin() + from, out.begin() + from + fading, target.begin() + from))
          << "a fade shorter than 10 ms from frame " << from;
    }
  }
}

// Infinite and NaN input samples: the unit hears 0 for them, and the output,
// at any dry level, stays finite and below full scale.
TEST(Lv2Face, NonFiniteInputGivesFiniteOutput) {
  std::vector<float> input = Sine(24000, 0.25f, 330.0f);
  for (size_t i : {1000u, 1001u, 7000u})
    input[i] = INFINITY;
  for (size_t i : {3000u, 12000u})
    input[i] = -INFINITY;
  input[5000] = NAN;
  for (float level : {1.0f, 0.5f, 0.0f}) {
    SCOPED_TRACE("dry " + std::to_string(level));
    Host host({true, 0});
    ASSERT_NE(host.instance, nullptr);
    host.dry = level;
    host.Activate(23);
    const auto out = host.RunInputInBlocks(input, 256);
    float peak = 0;
    for (float y : out)
      peak = std::max(peak, std::fabs(y));
    EXPECT_TRUE(AllFinite(out));
    EXPECT_LT(peak, 1.0f);
  }
}

// ------------------------------------------------------------- process

size_t ThreadCount() {
  size_t n = 0;
  for ([[maybe_unused]] const auto &e : std::filesystem::directory_iterator("/proc/self/task"))
    ++n;
  return n;
}

// An instance that is instantiated, run and cleaned up leaves no thread
// behind, and a child forked beside it exits at once (a thread started at
// instantiation made the child's exit wait for it for ever).
TEST(Lv2Process, NothingIsLeftRunningAcrossAFork) {
  const size_t before = ThreadCount();
  {
    Host host({true, 0});
    ASSERT_NE(host.instance, nullptr);
    host.Activate(1);
    host.Run(512);
    EXPECT_EQ(ThreadCount(), before) << "instantiate and run start no thread";
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
      std::exit(0); // the process's exit handlers run, as in a tool's forked child
    int status = -1;
    pid_t done = 0;
    // A bound on a hang, not on speed: the child does nothing but exit.
    for (int i = 0; i < 3000 && done == 0; ++i) {
      done = waitpid(child, &status, WNOHANG);
      if (done == 0)
        usleep(10000);
    }
    if (done == 0) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
    }
    EXPECT_EQ(done, child) << "the forked child did not exit";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  EXPECT_EQ(ThreadCount(), before) << "cleanup leaves no thread";
}

} // namespace
