// Writes the LV2 description of the echo into a bundle folder at build time:
// manifest.ttl, vorlen.ttl (ports generated from the parameter table) and
// presets.ttl (the factory program), and with --ui the description of the
// panel's X11 UI. It reads only the static tables; it never constructs the
// effect. Usage: vorlen_lv2_ttl BUNDLE_DIR [--ui]
// Every port carries a comment for the host to show (the parameters' from
// the parameter table) and every control its default.
// The build passes the project's version (VORLEN_VERSION_MINOR/MICRO): a
// release has an even, non-zero minor version, which LV2 hosts read as stable.
#include "VorlenLv2.h"

#include <VorlenIdentity.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

using namespace vorlen_lv2;

namespace {

const char *kPrefixes = "@prefix atom: <http://lv2plug.in/ns/ext/atom#> .\n"
                        "@prefix bufsz: <http://lv2plug.in/ns/ext/buf-size#> .\n"
                        "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
                        "@prefix foaf: <http://xmlns.com/foaf/0.1/> .\n"
                        "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                        "@prefix midi: <http://lv2plug.in/ns/ext/midi#> .\n"
                        "@prefix opts: <http://lv2plug.in/ns/ext/options#> .\n"
                        "@prefix pg: <http://lv2plug.in/ns/ext/port-groups#> .\n"
                        "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                        "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
                        "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
                        "@prefix ui: <http://lv2plug.in/ns/extensions/ui#> .\n"
                        "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n"
                        "@prefix urid: <http://lv2plug.in/ns/ext/urid#> .\n\n";

// A Turtle string literal.
std::string Quote(const std::string &s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\')
      out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string Number(float v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.9g", double(v));
  std::string s = buf;
  if (s.find_first_of(".e") == std::string::npos)
    s += ".0";
  return s;
}

bool gWithUi = false;

// The licence of the whole project (LICENSE), and who looks after it: the
// project's name for its developers, no person or address.
constexpr const char *kLicenseUri = "http://spdx.org/licenses/GPL-3.0-or-later";
constexpr const char *kMaintainer = "The Vorlen developers";

std::string Manifest() {
  std::ostringstream o;
  o << kPrefixes;
  o << "<" << kPluginUri << ">\n  a lv2:Plugin ;\n  lv2:binary <" << kDspBinary
    << "> ;\n  rdfs:seeAlso <vorlen.ttl> .\n\n";
  if (gWithUi)
    o << "<" << kUiUri << ">\n  a ui:X11UI ;\n  lv2:binary <" << kUiBinary
      << "> ;\n  rdfs:seeAlso <vorlen.ttl> .\n\n";
  o << "<" << kFactoryPresetUri << ">\n  a pset:Preset ;\n  lv2:appliesTo <" << kPluginUri
    << "> ;\n  rdfs:seeAlso <presets.ttl> .\n";
  return o.str();
}

// The main audio ports form two stereo groups; the output's source is the input.
const char *kInputGroupUri = VORLEN_LV2_URI "#in";
const char *kOutputGroupUri = VORLEN_LV2_URI "#out";

struct AudioPortRow {
  uint32_t index;
  bool input;
  const char *symbol, *name;
  const char *channel; // its place in the stereo group: pg:left or pg:right
  const char *comment;
};
constexpr AudioPortRow kAudioPorts[] = {
    {kPortInL, true, "in_l", "Left In", "left",
     "Left input. Both inputs are recorded onto the one tape, mixed to mono."},
    {kPortInR, true, "in_r", "Right In", "right",
     "Right input. Both inputs are recorded onto the one tape, mixed to mono."},
    {kPortOutL, false, "out_l", "Left Out", "left",
     "Left output: the left input, scaled by Dry Level, plus the echo (the same mono echo on "
     "both outputs)."},
    {kPortOutR, false, "out_r", "Right Out", "right",
     "Right output: the right input, scaled by Dry Level, plus the echo (the same mono echo on "
     "both outputs)."},
};

constexpr const char *kMidiComment =
    "MIDI input: control changes move the parameters learnt for them (MIDI Learn, on a control's "
    "right-click menu in the panel). The learnt controllers are shared by every instance.";

// What the host shows for the controls the plug-in adds (kFaceControls), by
// symbol; every one must have a row (the generator fails otherwise).
struct FaceControlNotes {
  const char *symbol;
  bool isGain; // the value is the linear gain it applies
  const char *comment;
};
constexpr FaceControlNotes kFaceControlNotes[] = {
    {"dry", true,
     "Level of the untouched input in the output (a gain: 1 is unity), beside the echo. 1 gives "
     "the unit's own output; 0 the echo alone, for an effect send. Changes glide over 15 ms."},
    {"enabled", false,
     "Off bypasses the echo: the output crossfades to the input over 15 ms. The tape keeps "
     "running unheard meanwhile."},
};

const FaceControlNotes *NotesFor(const char *symbol) {
  for (const FaceControlNotes &n : kFaceControlNotes)
    if (std::string(n.symbol) == symbol)
      return &n;
  return nullptr;
}

std::string AudioPort(const AudioPortRow &row) {
  std::ostringstream o;
  o << "  [\n    a lv2:AudioPort , " << (row.input ? "lv2:InputPort" : "lv2:OutputPort")
    << " ;\n    lv2:index " << row.index << " ;\n    lv2:symbol " << Quote(row.symbol)
    << " ;\n    lv2:name " << Quote(row.name) << " ;\n    pg:group <"
    << (row.input ? kInputGroupUri : kOutputGroupUri)
    << "> ;\n    lv2:designation pg:" << row.channel << " ;\n    rdfs:comment "
    << Quote(row.comment) << " ;\n  ]";
  return o.str();
}

// A control input; a gain (the value is the factor applied) is unit coef.
std::string ControlPort(uint32_t index, const char *symbol, const char *name, float def, float min,
                        float max, bool toggled, const char *designation, bool isGain,
                        const char *comment) {
  std::ostringstream o;
  o << "  [\n    a lv2:ControlPort , lv2:InputPort ;\n    lv2:index " << index
    << " ;\n    lv2:symbol " << Quote(symbol) << " ;\n    lv2:name " << Quote(name)
    << " ;\n    rdfs:comment " << Quote(comment) << " ;\n    lv2:default " << Number(def)
    << " ;\n    lv2:minimum " << Number(min) << " ;\n    lv2:maximum " << Number(max) << " ;\n";
  if (toggled)
    o << "    lv2:portProperty lv2:toggled ;\n";
  if (isGain)
    o << "    units:unit units:coef ;\n";
  if (designation)
    o << "    lv2:designation lv2:" << designation << " ;\n";
  o << "  ]";
  return o.str();
}

// Parameter i's control port, from its row of the parameter table.
std::string ParamPortText(uint32_t i) {
  const ParamInfoRow &row = ParamInfo[i];
  return ControlPort(ParamPort(i), row.symbol, row.name, row.factoryValue, 0.0f, 1.0f, row.isSwitch,
                     nullptr, row.isGain, row.description);
}

std::string StereoGroups() {
  std::ostringstream o;
  o << "<" << kInputGroupUri << ">\n  a pg:StereoGroup , pg:InputGroup ;\n"
    << "  lv2:symbol \"in\" ;\n  rdfs:label \"Input\" .\n\n"
    << "<" << kOutputGroupUri << ">\n  a pg:StereoGroup , pg:OutputGroup ;\n"
    << "  lv2:symbol \"out\" ;\n  rdfs:label \"Output\" ;\n  pg:source <" << kInputGroupUri
    << "> .\n\n";
  return o.str();
}

// A one-line summary for host browsers (doap:shortdesc), and the longer
// comment.
constexpr const char *kShortDescription = "Stereo tape echo with three heads, hiss and drift";
constexpr const char *kComment =
    "A stereo tape echo: a 1.8 s loop of tape with three playback heads, hiss, wow, flutter and "
    "drift.";

// Empty when every face control has its notes, else the symbol that lacks them.
std::string FaceControlWithoutNotes() {
  for (const FaceControl &c : kFaceControls)
    if (!NotesFor(c.symbol))
      return c.symbol;
  return {};
}

std::string Plugin() {
  std::ostringstream o;
  o << kPrefixes;
  o << StereoGroups();
  o << "<" << kPluginUri << ">\n  a lv2:Plugin , lv2:DelayPlugin , doap:Project ;\n"
    << "  doap:name " << Quote(kVorlenProductName) << " ;\n"
    << "  doap:license <" << kLicenseUri << "> ;\n"
    << "  doap:maintainer [ foaf:name " << Quote(kMaintainer) << " ] ;\n"
    << "  doap:shortdesc " << Quote(kShortDescription) << " ;\n"
    << "  rdfs:comment " << Quote(kComment) << " ;\n"
    << "  lv2:minorVersion " << VORLEN_VERSION_MINOR << " ;\n  lv2:microVersion "
    << VORLEN_VERSION_MICRO << " ;\n"
    << "  lv2:optionalFeature urid:map , opts:options , lv2:isLive , lv2:hardRTCapable ;\n"
    << "  opts:supportedOption bufsz:maxBlockLength , bufsz:nominalBlockLength ;\n"
    << "  lv2:extensionData state:interface ;\n"
    << "  pg:mainInput <" << kInputGroupUri << "> ;\n  pg:mainOutput <" << kOutputGroupUri
    << "> ;\n";
  if (gWithUi)
    o << "  ui:ui <" << kUiUri << "> ;\n";
  o << "  lv2:port\n";
  for (const AudioPortRow &row : kAudioPorts)
    o << AudioPort(row) << " , \n";
  for (uint32_t i = 0; i < uint32_t(kNumFirstReleaseParams); ++i)
    o << ParamPortText(i) << " , \n";
  o << "  [\n    a atom:AtomPort , lv2:InputPort ;\n    lv2:index " << kPortMidi
    << " ;\n    lv2:symbol \"midi_in\" ;\n    lv2:name \"MIDI In\" ;\n"
    << "    rdfs:comment " << Quote(kMidiComment) << " ;\n"
    << "    atom:bufferType atom:Sequence ;\n    atom:supports midi:MidiEvent ;\n"
    << "    lv2:portProperty lv2:connectionOptional ;\n  ]";
  for (const FaceControl &c : kFaceControls) {
    const FaceControlNotes *notes = NotesFor(c.symbol);
    o << " , \n"
      << ControlPort(c.index, c.symbol, c.name, c.defaultValue, c.minimum, c.maximum, c.toggled,
                     c.designation, notes->isGain, notes->comment);
  }
  // Later parameters follow the plug-in's own controls: no earlier port moves.
  for (uint32_t i = kNumFirstReleaseParams; i < uint32_t(kNumParams); ++i)
    o << " , \n" << ParamPortText(i);
  o << " .\n";
  // The panel finds its effect in the same process: instance access is required. It is drawn
  // at the host's scale factor (an option, whose key it maps).
  if (gWithUi)
    o << "\n<" << kUiUri << ">\n  a ui:X11UI ;\n"
      << "  lv2:requiredFeature ui:idleInterface , ui:parent , "
         "<http://lv2plug.in/ns/ext/instance-access> ;\n"
      << "  lv2:optionalFeature ui:resize , ui:touch , ui:noUserResize , opts:options , "
         "urid:map ;\n"
      << "  opts:supportedOption ui:scaleFactor ;\n"
      << "  lv2:extensionData ui:idleInterface .\n";
  return o.str();
}

std::string Presets() {
  std::ostringstream o;
  o << kPrefixes;
  o << "<" << kFactoryPresetUri << ">\n  a pset:Preset ;\n  lv2:appliesTo <" << kPluginUri
    << "> ;\n  rdfs:label " << Quote(kFactoryProgramName) << " ;\n  lv2:port\n";
  for (uint32_t i = 0; i < kNumParams; ++i)
    o << "  [ lv2:symbol " << Quote(ParamInfo[i].symbol) << " ; pset:value "
      << Number(ParamInfo[i].factoryValue) << " ]" << (i + 1 < kNumParams ? " ,\n" : " .\n");
  return o.str();
}

bool Write(const std::string &dir, const char *name, const std::string &text) {
  const std::string path = dir + "/" + name;
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << text;
  f.close();
  if (!f) {
    std::fprintf(stderr, "vorlen_lv2_ttl: cannot write %s\n", path.c_str());
    return false;
  }
  return true;
}

} // namespace

int main(int argc, char **argv) {
  gWithUi = argc == 3 && std::string(argv[2]) == "--ui";
  if (argc != 2 && !gWithUi) {
    std::fputs("usage: vorlen_lv2_ttl BUNDLE_DIR [--ui]\n", stderr);
    return 2;
  }
  const std::string missing = FaceControlWithoutNotes();
  if (!missing.empty()) {
    std::fprintf(stderr, "vorlen_lv2_ttl: the control \"%s\" has no comment (kFaceControlNotes)\n",
                 missing.c_str());
    return 1;
  }
  const std::string dir = argv[1];
  bool ok = Write(dir, "manifest.ttl", Manifest());
  ok = Write(dir, "vorlen.ttl", Plugin()) && ok;
  ok = Write(dir, "presets.ttl", Presets()) && ok;
  return ok ? 0 : 1;
}
