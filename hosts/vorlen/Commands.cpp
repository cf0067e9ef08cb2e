// render, info and preset.
#include "Commands.h"

#include "AudioFiles.h"
#include "Cli.h"
#include "Files.h"
#include "HostUnit.h"
#include "MidiFile.h"
#include "Render.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unistd.h>

namespace vorlen {

namespace {

const char *kRenderHelp =
    "usage: vorlen render IN OUT [options]\n"
    "\n"
    "Renders IN (WAV, AIFF, FLAC, Ogg...; mono or stereo) through the echo into OUT.\n"
    "OUT's type follows its extension; its sample format follows IN's.\n"
    "\n"
    "  --set NAME=VALUE        a parameter by name (any case) or index, value 0 to 1;\n"
    "                          repeatable, applied after --preset\n"
    "  --preset FILE           restore this state before rendering\n"
    "  --save-preset FILE      write the state after rendering\n"
    "  --seed N                make the tape model, and the render, repeatable\n"
    "  --block N               frames per render call, 1 to 4096 (default 512)\n"
    "  --tail SECONDS|auto     ring-out after the input (default auto: until 0.5 s\n"
    "                          below -90 dBFS, at most 30 s; 0 keeps IN's length)\n"
    "  --format float|pcm16|pcm24   OUT's sample format\n"
    "  --midi FILE.mid         deliver a MIDI file's events (controllers drive the\n"
    "                          parameters assigned in the map file)\n"
    "  --dry LEVEL             the input's level in OUT, 0 to 1 (default 1: the\n"
    "                          echo added to the untouched input; 0: the echo\n"
    "                          alone, as on a send)\n"
    "  --bypass                render with the unit bypassed: OUT is IN, frame for\n"
    "                          frame (no tail unless --tail asks for one)\n"
    "  --quiet                 no progress bar\n";

const char *kInfoHelp =
    "usage: vorlen info [--json]\n"
    "\n"
    "Shows what a host sees: identity and version, channel configurations,\n"
    "latency, tail, parameters, factory presets and the user-interface component.\n"
    "  --json    the same as one JSON object\n";

const char *kPresetHelp =
    "usage: vorlen preset show FILE\n"
    "       vorlen preset make FILE [--set NAME=VALUE]...\n"
    "\n"
    "show: the keys of a preset file (.aupreset), then the program and the\n"
    "      parameter values by name that the unit has once it is restored.\n"
    "make: a preset file from the factory settings and the given --set values,\n"
    "      without rendering.\n";

// Accepts 0 to 1 inclusive, so "0" and "1" both pass; "1.5", "-0.1" or "half" end the command with
// a usage error (status 2). Because UsageError never returns, the return is reached only with a
// checked value.
float ParseDryLevel(const std::string &text) {
  auto v = ParseDouble(text);
  if (!v || *v < 0 || *v > 1)
    UsageError("--dry " + text + ": expected a level from 0 to 1");
  return float(*v);
}

// The range is checked on the wide integer before the cast, so "0", "-3" or "5000" are refused
// instead of wrapping into a UInt32.
UInt32 ParseBlock(const std::string &text) {
  auto v = ParseInteger(text);
  if (!v || *v < 1 || *v > 4096)
    UsageError("--block " + text + ": expected a frame count from 1 to 4096");
  return static_cast<UInt32>(*v);
}

// The check against 0 and 4294967295 runs on the long long before narrowing, so "-1" is refused
// rather than becoming 4294967295 after the cast.
unsigned ParseSeed(const std::string &text) {
  auto v = ParseInteger(text);
  if (!v || *v < 0 || *v > 4294967295LL)
    UsageError("--seed " + text + ": expected a whole number from 0 to 4294967295");
  return static_cast<unsigned>(*v);
}

// Both bounds are inclusive. When there are too many arguments, the first extra one is named: for
// "render a b c", n is 3 and max is 2, so Positional()[2], "c", is reported. That index exists
// whenever n > max.
void ExpectPositional(const Options &o, size_t min, size_t max, const char *what) {
  size_t n = o.Positional().size();
  if (n < min)
    UsageError(std::string("missing ") + what + " (see --help)");
  if (n > max)
    UsageError("unexpected argument '" + o.Positional()[max] + "' (see --help)");
}

std::string JsonString(const std::string &s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
    case '"':
      out += "\\\"";
      break;
    case '\\':
      out += "\\\\";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\t':
      out += "\\t";
      break;
    default:
      if (c < 0x20) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\u%04x", c);
        out += buf;
      } else {
        out += static_cast<char>(c);
      }
    }
  }
  return out + "\"";
}

// Nine significant digits are enough for a float to read back to the same value: 0.5 gives "0.5",
// 1e-10 gives "1e-10".
std::string Num(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.9g", v);
  return buf;
}

// Names only the six flag bits listed here, comma-separated in this fixed order, and ignores any
// other bit. Readable plus writable gives "readable,writable"; no known bit gives an empty string.
std::string FlagsText(UInt32 flags) {
  std::string s;
  auto add = [&](UInt32 bit, const char *name) {
    if (flags & bit)
      s += (s.empty() ? "" : ",") + std::string(name);
  };
  add(kAudioUnitParameterFlag_IsReadable, "readable");
  add(kAudioUnitParameterFlag_IsWritable, "writable");
  add(kAudioUnitParameterFlag_HasCFNameString, "cf-name");
  add(kAudioUnitParameterFlag_ValuesHaveStrings, "value-strings");
  add(kAudioUnitParameterFlag_IsHighResolution, "high-resolution");
  add(kAudioUnitParameterFlag_NonRealTime, "non-real-time");
  return s;
}

// Any unit not in this list reads as "other", so new unit codes still print.
const char *UnitKind(UInt32 unit) {
  switch (unit) {
  case kAudioUnitParameterUnit_Generic:
    return "generic";
  case kAudioUnitParameterUnit_Indexed:
    return "indexed";
  case kAudioUnitParameterUnit_Boolean:
    return "boolean";
  case kAudioUnitParameterUnit_Percent:
    return "percent";
  case kAudioUnitParameterUnit_Seconds:
    return "seconds";
  case kAudioUnitParameterUnit_Hertz:
    return "hertz";
  case kAudioUnitParameterUnit_Decibels:
    return "decibels";
  default:
    return "other";
  }
}

// Reads a property of fixed size; false when the unit does not answer it.
template <class T> bool ReadProperty(AudioUnit u, AudioUnitPropertyID id, T &out) {
  // size is both the buffer's capacity going in and the length answered. Only noErr counts as an
  // answer; the property is read on the global scope, element 0.
  UInt32 size = sizeof(T);
  return AudioUnitGetProperty(u, id, kAudioUnitScope_Global, 0, &out, &size) == noErr;
}

} // namespace

// --------------------------------------------------------------------- render

int RenderCommand(const Args &args, const std::string &component) {
  // The handler runs once per option as Parse reads it. The value parsers below end the command at
  // the first bad value. A repeated single-value option keeps its last value, while --set collects
  // every occurrence in order.
  Options o("render", args);
  RenderSettings settings;
  std::vector<std::string> sets;
  std::string presetIn, presetOut, midiPath, sampleFormat;
  bool quiet = false;
  o.Parse({"--set", "--preset", "--save-preset", "--seed", "--block", "--tail", "--format",
           "--midi", "--dry"},
          {"--bypass", "--quiet"}, [&](const std::string &name, const std::string &value) {
            if (name == "--set")
              sets.push_back(value);
            else if (name == "--preset")
              presetIn = value;
            else if (name == "--save-preset")
              presetOut = value;
            else if (name == "--seed")
              settings.seed = ParseSeed(value);
            else if (name == "--block")
              settings.block = ParseBlock(value);
            else if (name == "--tail")
              settings.tail = ParseTail(value);
            else if (name == "--format")
              sampleFormat = value;
            else if (name == "--midi")
              midiPath = value;
            else if (name == "--dry")
              settings.dry = ParseDryLevel(value);
            else if (name == "--bypass")
              settings.bypass = true;
            else if (name == "--quiet")
              quiet = true;
          });
  // Help is checked after Parse, so --help needs no positional arguments.
  if (o.HelpAsked()) {
    std::fputs(kRenderHelp, stdout);
    return 0;
  }
  // Exactly two positional arguments, IN then OUT.
  ExpectPositional(o, 2, 2, "IN and OUT");
  const std::string in = o.Positional()[0], outPath = o.Positional()[1];

  // IN is opened first because OUT's format is chosen from IN's format and sample rate. The unit,
  // the settings, the preset and the MIDI file are all read before the output is created.
  SoundFileSource source(in);
  int format = ChooseOutputFormat(outPath, source.Format(), sampleFormat, source.SampleRate());
  HostUnit unit(component);
  // The --set texts are resolved against this unit's parameters here, before rendering, and
  // applied later in the setup callback.
  auto values = ParseSettings(unit, sets);
  CFHolder<CFPropertyListRef> preset;
  if (!presetIn.empty())
    preset = ReadPropertyListFile(presetIn);
  std::vector<MidiEvent> midi;
  if (!midiPath.empty())
    midi = LoadMidiFile(midiPath, source.SampleRate());

  AtomicOutput out(outPath);
  SoundFileSink sink(out.TempPath(), outPath, format, source.SampleRate());
  // The bar is drawn only when stderr is a terminal, so redirected stderr gets none even without
  // --quiet.
  settings.progress = !quiet && isatty(STDERR_FILENO);
  // The setup restores the preset and then applies the --set values, so a --set overrides the same
  // parameter in the preset, as the help promises.
  RenderReport report = RenderThrough(unit, source, sink, settings, midi, [&](HostUnit &u) {
    if (preset)
      Check(u.RestoreState(preset.get()), presetIn);
    ApplySettings(u, values);
  });
  // The sink is closed before the output is committed, so the file put in place at OUT is
  // finished.
  sink.Close();
  out.Commit();
  // The saved state is taken after rendering, so it holds the preset, the --set values and
  // whatever the unit kept from the render.
  if (!presetOut.empty())
    WritePropertyListFile(presetOut, StateOf(unit).get());

  // The warnings come after the output is in place and do not change the exit status of 0. An
  // empty shortfall text means nothing to report.
  if (const std::string shortfall = source.Shortfall(report.inputFrames); !shortfall.empty())
    Warning(in + ": " + shortfall);
  if (report.nonFinite)
    Warning(in + ": " + std::to_string(report.nonFinite) +
            " non-finite samples (NaN or infinity) were replaced by 0");
  if (sink.Clipped())
    Warning(outPath + ": " + std::to_string(sink.Clipped()) + " samples clipped");
  if (report.tailCapped)
    Warning("tail stopped at 30 s: the output had not decayed below -90 dBFS");
  return 0;
}

// ----------------------------------------------------------------------- info

namespace {

// What `vorlen info` reports of a unit besides its parameters, read in this
// order when the unit has just been opened.
struct UnitFacts {
  // Zero-initialized, so any field the component query leaves unwritten reads as 0.
  ComponentDescription description{};
  std::string name;
  long version = 0;
  std::vector<AUChannelInfo> channels;
  // The flags tell "not reported" apart from a reported 0 s. Both JSON (null) and text output
  // depend on them.
  bool hasLatency = false, hasTail = false;
  Float64 latency = 0, tail = 0;
  struct Preset {
    SInt32 number;
    std::string name;
  };
  std::vector<Preset> presets;
  std::vector<ComponentDescription> views;
};

// A property that is an array of records; empty when the unit does not answer it.
template <class T> std::vector<T> ReadArrayProperty(AudioUnit u, AudioUnitPropertyID id) {
  // The byte size comes from the property info first. The record count is that size divided by
  // sizeof(T), dropping any partial record, and the byte size is then reset to the whole records:
  // 20 bytes with 8-byte records gives 2 items and asks for 16 bytes. A failed second read clears
  // the items, so callers see only empty or complete lists.
  std::vector<T> items;
  UInt32 size = 0;
  Boolean writable = false;
  if (AudioUnitGetPropertyInfo(u, id, kAudioUnitScope_Global, 0, &size, &writable) != noErr ||
      !size)
    return items;
  items.resize(size / sizeof(T));
  size = static_cast<UInt32>(items.size() * sizeof(T));
  if (AudioUnitGetProperty(u, id, kAudioUnitScope_Global, 0, items.data(), &size) != noErr)
    items.clear();
  return items;
}

// The property answers a CF array whose elements point to AUPreset records. Null elements are
// skipped, and each name is copied into a std::string before the array is released, so nothing
// refers into it afterwards.
std::vector<UnitFacts::Preset> ReadFactoryPresets(AudioUnit u) {
  std::vector<UnitFacts::Preset> presets;
  CFArrayRef presetArray = nullptr;
  if (ReadProperty(u, kAudioUnitProperty_FactoryPresets, presetArray) && presetArray) {
    for (CFIndex i = 0; i < CFArrayGetCount(presetArray); ++i) {
      const auto *p = static_cast<const AUPreset *>(CFArrayGetValueAtIndex(presetArray, i));
      if (p)
        presets.push_back({p->presetNumber, CFStringToStd(p->presetName)});
    }
    CFRelease(presetArray);
  }
  return presets;
}

// The name buffer is zero-filled, so it is a terminated empty string if the component query writes
// no name.
UnitFacts ReadFacts(HostUnit &unit) {
  AudioUnit u = unit.Get();
  UnitFacts f;
  char nameBuf[256] = {0};
  char *namePtr = nameBuf;
  GetComponentInfo(unit.GetComponent(), &f.description, &namePtr, nullptr, nullptr);
  f.name = nameBuf;
  f.version = GetComponentVersion(u);
  f.channels = ReadArrayProperty<AUChannelInfo>(u, kAudioUnitProperty_SupportedNumChannels);
  f.hasLatency = ReadProperty(u, kAudioUnitProperty_Latency, f.latency);
  f.hasTail = ReadProperty(u, kAudioUnitProperty_TailTime, f.tail);
  f.presets = ReadFactoryPresets(u);
  f.views = ReadArrayProperty<ComponentDescription>(u, kAudioUnitProperty_GetUIComponentList);
  return f;
}

// Major version in the upper 16 bits, minor in the next 8, bug-fix in the low 8: 0x00010203 gives
// "1.2.3".
std::string VersionText(long v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%ld.%ld.%ld", (v >> 16) & 0xFFFF, (v >> 8) & 0xFF, v & 0xFF);
  return buf;
}

// The unit's type, subtype and manufacturer codes, space-separated.
std::string DescriptionText(const ComponentDescription &d) {
  return FourCC(d.componentType) + " " + FourCC(d.componentSubType) + " " +
         FourCC(d.componentManufacturer);
}

// The parameters as JSON objects, one a line, with their values now.
std::string ParametersJson(HostUnit &unit) {
  // Each object goes on its own line, indented four spaces. An empty list closes as "[]";
  // otherwise the bracket goes on its own line, indented two, to match the surrounding object in
  // PrintInfoJson.
  const auto &params = unit.Parameters();
  std::string j = "[";
  for (size_t i = 0; i < params.size(); ++i) {
    const auto &p = params[i];
    float value = ParameterValue(unit, p.id);
    j += std::string(i ? "," : "") + "\n    {\"id\": " + std::to_string(p.id) +
         ", \"name\": " + JsonString(p.name) + ", \"unit\": " + JsonString(UnitKind(p.info.unit)) +
         ", \"unit_name\": " + JsonString(p.unitName) + ", \"min\": " + Num(p.info.minValue) +
         ", \"max\": " + Num(p.info.maxValue) + ", \"default\": " + Num(p.info.defaultValue) +
         ", \"flags\": " + std::to_string(p.info.flags) + ", \"value\": " + Num(value) +
         ", \"display\": " + JsonString(unit.ValueText(p.id, value)) + "}";
  }
  return j + (params.empty() ? "]" : "\n  ]");
}

// The whole object is built in one string and written with one fputs. The version appears both as
// the packed number and as dotted text.
void PrintInfoJson(HostUnit &unit, const UnitFacts &f) {
  const ComponentDescription &cd = f.description;
  std::string j = "{\n";
  j += "  \"bundle\": " + JsonString(unit.BundlePath()) + ",\n";
  j += "  \"name\": " + JsonString(f.name) + ",\n";
  j += "  \"type\": " + JsonString(FourCC(cd.componentType)) + ",\n";
  j += "  \"subtype\": " + JsonString(FourCC(cd.componentSubType)) + ",\n";
  j += "  \"manufacturer\": " + JsonString(FourCC(cd.componentManufacturer)) + ",\n";
  j += "  \"version\": " + std::to_string(f.version) + ",\n";
  j += "  \"version_text\": " + JsonString(VersionText(f.version)) + ",\n";
  j += "  \"channels\": [";
  for (size_t i = 0; i < f.channels.size(); ++i)
    j += std::string(i ? ", " : "") + "{\"in\": " + std::to_string(f.channels[i].inChannels) +
         ", \"out\": " + std::to_string(f.channels[i].outChannels) + "}";
  j += "],\n";
  // A property the unit did not answer becomes JSON null rather than 0.
  j += "  \"latency_seconds\": " + (f.hasLatency ? Num(f.latency) : "null") + ",\n";
  j += "  \"tail_seconds\": " + (f.hasTail ? Num(f.tail) : "null") + ",\n";
  j += "  \"parameters\": " + ParametersJson(unit) + ",\n";
  j += "  \"factory_presets\": [";
  for (size_t i = 0; i < f.presets.size(); ++i)
    j += std::string(i ? ", " : "") + "{\"number\": " + std::to_string(f.presets[i].number) +
         ", \"name\": " + JsonString(f.presets[i].name) + "}";
  j += "],\n";
  j += "  \"ui_components\": [";
  for (size_t i = 0; i < f.views.size(); ++i)
    j += std::string(i ? ", " : "") + JsonString(DescriptionText(f.views[i]));
  j += "]\n}\n";
  std::fputs(j.c_str(), stdout);
}

// The parameters, one a line, with their values now.
void PrintParameters(HostUnit &unit) {
  const auto &params = unit.Parameters();
  std::printf("  parameters  %zu\n", params.size());
  for (const auto &p : params) {
    float value = ParameterValue(unit, p.id);
    std::string display = unit.ValueText(p.id, value);
    // The display text is printed with " shows " only when the unit gives one; flag names follow
    // in brackets.
    std::printf("    %2u %-10s %-8s range %s..%s default %-6s now %-6s%s%s  [%s]\n", p.id,
                p.name.c_str(), UnitKind(p.info.unit), Num(p.info.minValue).c_str(),
                Num(p.info.maxValue).c_str(), Num(p.info.defaultValue).c_str(), Num(value).c_str(),
                display.empty() ? "" : " shows ", display.c_str(), FlagsText(p.info.flags).c_str());
  }
}

void PrintInfoText(HostUnit &unit, const UnitFacts &f) {
  std::printf("%s\n", f.name.c_str());
  std::printf("  component   %s  version %s (0x%lx)\n", DescriptionText(f.description).c_str(),
              VersionText(f.version).c_str(), f.version);
  std::printf("  bundle      %s\n", unit.BundlePath().c_str());
  std::string ch;
  for (const auto &c : f.channels)
    ch += (ch.empty() ? "" : ", ") + std::to_string(c.inChannels) + " in -> " +
          std::to_string(c.outChannels) + " out";
  std::printf("  channels    %s\n", ch.empty() ? "(not reported)" : ch.c_str());
  // The temporary string from Num(...) + " s" lives until printf returns, because it belongs to
  // the same full expression.
  std::printf("  latency     %s\n",
              f.hasLatency ? (Num(f.latency) + " s").c_str() : "(not reported)");
  std::printf("  tail        %s\n", f.hasTail ? (Num(f.tail) + " s").c_str() : "(not reported)");
  PrintParameters(unit);
  std::printf("  presets     ");
  if (f.presets.empty())
    std::printf("(none)\n");
  // The first preset stays on the label's line. Each later one is indented 14 spaces, the width of
  // "  presets     ", so the list lines up.
  for (size_t i = 0; i < f.presets.size(); ++i)
    std::printf("%s%d \"%s\"\n", i ? "              " : "", f.presets[i].number,
                f.presets[i].name.c_str());
  std::string v;
  for (const auto &d : f.views)
    v += (v.empty() ? "" : ", ") + DescriptionText(d);
  std::printf("  view        %s\n", v.empty() ? "(none)" : v.c_str());
}

} // namespace

int InfoCommand(const Args &args, const std::string &component) {
  Options o("info", args);
  bool json = false;
  // --json is the only option accepted, so every call of the handler means it.
  o.Parse({}, {"--json"}, [&](const std::string &, const std::string &) { json = true; });
  if (o.HelpAsked()) {
    std::fputs(kInfoHelp, stdout);
    return 0;
  }
  // With a minimum of 0 the "missing" text is never shown; any positional argument is reported as
  // unexpected.
  ExpectPositional(o, 0, 0, "");
  HostUnit unit(component);
  const UnitFacts facts = ReadFacts(unit);
  if (json)
    PrintInfoJson(unit, facts);
  else
    PrintInfoText(unit, facts);
  return 0;
}

// --------------------------------------------------------------------- preset

namespace {

// The temporary key is released when the holder goes out of scope. The value returned is the
// dictionary's own, or null when the key is absent, and stays valid only while the dictionary
// does.
const void *Lookup(CFDictionaryRef dict, const char *key) {
  CFHolder<CFStringRef> k(CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8));
  return CFDictionaryGetValue(dict, k.get());
}

// One-line text for any property-list value. Null gives "(absent)", strings are quoted, numbers
// print as a float or an integer by their stored type, data and containers by their size, and any
// other type gives "(other)".
std::string Describe(const void *v) {
  if (!v)
    return "(absent)";
  CFTypeID t = CFGetTypeID(v);
  if (t == CFStringGetTypeID())
    return "\"" + CFStringToStd(static_cast<CFStringRef>(v)) + "\"";
  if (t == CFNumberGetTypeID()) {
    auto n = static_cast<CFNumberRef>(v);
    if (CFNumberIsFloatType(n)) {
      double d = 0;
      CFNumberGetValue(n, kCFNumberDoubleType, &d);
      return Num(d);
    }
    long long i = 0;
    CFNumberGetValue(n, kCFNumberLongLongType, &i);
    return std::to_string(i);
  }
  if (t == CFDataGetTypeID())
    return "data, " + std::to_string(CFDataGetLength(static_cast<CFDataRef>(v))) + " bytes";
  if (t == CFDictionaryGetTypeID())
    return "dictionary, " + std::to_string(CFDictionaryGetCount(static_cast<CFDictionaryRef>(v))) +
           " entries";
  if (t == CFArrayGetTypeID())
    return "array, " + std::to_string(CFArrayGetCount(static_cast<CFArrayRef>(v))) + " items";
  if (t == CFBooleanGetTypeID())
    return CFBooleanGetValue(static_cast<CFBooleanRef>(v)) ? "true" : "false";
  return "(other)";
}

// The program and parameters this state gives the unit: restored into a
// fresh instance, then read back from it. The reason, when the unit cannot
// be opened or refuses the state.
struct RestoredState {
  std::string refused;
  std::string program;
  std::vector<std::pair<std::string, float>> values; // name, value
  std::vector<std::string> displays;
};

// A fresh instance is opened for each call. A CliError from opening it is caught and kept as the
// refusal text instead of ending the command, so PresetShow can still list the file's keys.
RestoredState Restore(CFPropertyListRef plist, const std::string &component) {
  RestoredState out;
  std::unique_ptr<HostUnit> unit;
  try {
    unit = std::make_unique<HostUnit>(component);
  } catch (const CliError &e) {
    out.refused = e.message;
    return out;
  }
  const UnitStatus restored = unit->RestoreState(plist);
  if (!restored.Ok()) {
    out.refused = restored.Message();
    return out;
  }
  // The program as the unit now holds it: what it saves.
  auto state = StateOf(*unit);
  // The program is read from the state the unit saves after the restore, not from the file, so it
  // shows what the unit made of it.
  const void *program = Lookup(static_cast<CFDictionaryRef>(state.get()), "mCurPreset");
  out.program = Describe(program);
  // values and displays are filled in step, one entry per parameter at the same index.
  for (const auto &p : unit->Parameters()) {
    const float value = ParameterValue(*unit, p.id);
    out.values.emplace_back(p.name, value);
    out.displays.push_back(unit->ValueText(p.id, value));
  }
  return out;
}

int PresetShow(const std::string &path, const std::string &component) {
  // A property list that is not a dictionary fails with status 1 before any unit is opened.
  auto plist = ReadPropertyListFile(path);
  if (CFGetTypeID(plist.get()) != CFDictionaryGetTypeID())
    Failure(path + ": not a preset (the property list is not a dictionary)");
  auto dict = static_cast<CFDictionaryRef>(plist.get());
  const RestoredState restored = Restore(plist.get(), component);

  // A type, subtype or manufacturer stored as a number that fits SInt32 is shown as a quoted
  // four-character code. Anything else, absent or not convertible, falls back to Describe.
  auto fourcc = [&](const char *key) {
    const void *v = Lookup(dict, key);
    SInt32 code = 0;
    if (!v || CFGetTypeID(v) != CFNumberGetTypeID() ||
        !CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberSInt32Type, &code))
      return Describe(v);
    return "'" + FourCC(static_cast<UInt32>(code)) + "'";
  };
  std::printf("%s\n", path.c_str());
  std::printf("  version       %s\n", Describe(Lookup(dict, kAUPresetVersionKey)).c_str());
  std::printf("  type          %s\n", fourcc(kAUPresetTypeKey).c_str());
  std::printf("  subtype       %s\n", fourcc(kAUPresetSubtypeKey).c_str());
  std::printf("  manufacturer  %s\n", fourcc(kAUPresetManufacturerKey).c_str());
  std::printf("  name          %s\n", Describe(Lookup(dict, kAUPresetNameKey)).c_str());
  std::printf("  program       %s\n",
              restored.refused.empty() ? restored.program.c_str() : "(not read)");

  // Other keys, listed by name; the program and the parameter data are shown
  // as the unit reads them.
  const char *known[] = {
      kAUPresetVersionKey, kAUPresetTypeKey, kAUPresetSubtypeKey, kAUPresetManufacturerKey,
      kAUPresetNameKey,    kAUPresetDataKey, "mCurPreset",        "apVSTcurPreset"};
  // Keys and values are copied into two parallel arrays sized to the count, so index i pairs each
  // key with its value.
  CFIndex count = CFDictionaryGetCount(dict);
  std::vector<const void *> keys(static_cast<size_t>(count)), values(static_cast<size_t>(count));
  CFDictionaryGetKeysAndValues(dict, keys.data(), values.data());
  // A key that is not a string is printed under a fixed label instead of being converted. The
  // known keys, already shown above or read by the unit, are skipped.
  for (CFIndex i = 0; i < count; ++i) {
    std::string k = CFGetTypeID(keys[i]) == CFStringGetTypeID()
                        ? CFStringToStd(static_cast<CFStringRef>(keys[i]))
                        : "(key of another kind)";
    bool isKnown = false;
    for (const char *kn : known)
      isKnown = isKnown || k == kn;
    if (!isKnown)
      std::printf("  %-13s %s\n", k.c_str(), Describe(values[i]).c_str());
  }

  // When the unit could not take the state, the reason is printed in place of the values and the
  // command still succeeds, since the file's keys were shown.
  if (!restored.refused.empty()) {
    std::printf("  parameters    (not read: %s)\n", restored.refused.c_str());
    return 0;
  }
  std::printf("  parameters    %zu values, as the unit reads them\n", restored.values.size());
  for (size_t i = 0; i < restored.values.size(); ++i) {
    char shown[32];
    std::snprintf(shown, sizeof shown, "%.6g", restored.values[i].second);
    const std::string &display = restored.displays[i];
    std::printf("    %-10s %-10s %s\n", restored.values[i].first.c_str(), shown,
                display.empty() ? "" : ("(" + display + ")").c_str());
  }
  return 0;
}

// A fresh instance starts at its factory settings. Only the --set values are applied before its
// state is written, and nothing is rendered.
int PresetMake(const std::string &path, const std::vector<std::string> &sets,
               const std::string &component) {
  HostUnit unit(component);
  auto values = ParseSettings(unit, sets);
  ApplySettings(unit, values);
  WritePropertyListFile(path, StateOf(unit).get());
  return 0;
}

} // namespace

int PresetCommand(const Args &args, const std::string &component) {
  Options o("preset", args);
  std::vector<std::string> sets;
  // --set is collected before the verb is known; "show" refuses it afterwards.
  o.Parse({"--set"}, {},
          [&](const std::string &, const std::string &value) { sets.push_back(value); });
  if (o.HelpAsked()) {
    std::fputs(kPresetHelp, stdout);
    return 0;
  }
  if (o.Positional().empty())
    UsageError("missing 'show FILE' or 'make FILE' (see vorlen preset --help)");
  const std::string verb = o.Positional()[0];
  if (verb == "show") {
    // The verb counts as a positional argument, so exactly two means the verb and FILE.
    ExpectPositional(o, 2, 2, "FILE");
    if (!sets.empty())
      UsageError("--set: only for 'preset make'");
    return PresetShow(o.Positional()[1], component);
  }
  if (verb == "make") {
    ExpectPositional(o, 2, 2, "FILE");
    return PresetMake(o.Positional()[1], sets, component);
  }
  // UsageError never returns, so no return follows.
  UsageError("'" + verb + "': expected show or make");
}

} // namespace vorlen
