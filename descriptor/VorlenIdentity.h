// The component's identity, written here and nowhere else: its codes (a
// music effect and its view under one subtype and manufacturer), the names
// hosts show and its version. The effect and its view register under them,
// the frame names its view with them, hosts look the unit up with them and
// the tests compare with them; CMake reads this file to write Info.plist, so
// each value stays on its own constexpr line: a four-character code, a
// string or a number.
#pragma once
#include <MacTypes.h>

constexpr OSType kVorlenType = MakeFourCC("aumf");     // a music effect: audio, and MIDI in
constexpr OSType kVorlenViewType = MakeFourCC("auvw"); // its Carbon view
constexpr OSType kVorlenSubType = MakeFourCC("Vrln");
constexpr OSType kVorlenManufacturer = MakeFourCC("Orv0");
// As hosts list the component: manufacturer, colon, product.
constexpr char kVorlenComponentName[] = "Orv: Vorlen";
constexpr char kVorlenProductName[] = "Vorlen";
constexpr char kVorlenVendor[] = "Orv Audio Lab: tape echo for Linux, v1";
constexpr char kVorlenBundleIdentifier[] = "org.vorlen.Vorlen";
// The component's version, major << 16 | minor << 8 | bug fix (Info.plist
// gives it as the bundle's version too). The release's version, which the
// LV2 description carries, is the project's (CMakeLists.txt).
constexpr UInt32 kVorlenVersion = 0x00010000;
// What the unit promises hosts of its input: samples beyond this (+60 dBFS)
// are held at it and samples that are not finite numbers become 0 before the
// echo hears them (the frame's render does it; a host mixing the input back
// in, as a dry level does, repeats the rule on its side).
constexpr float kVorlenInputLimit = 1000;
