// The MIDI controller map. (Only the construction-time pieces exist yet:
// the map file is neither read nor written, and control changes are not
// applied; the render-bridge work builds them.)
#include "Plugin.h"

#include <cstring>

void CPlugin::GetMidiMapFilename() {
  midiMapFilename = new char[256];
  midiMapFilename[0] = 0;
}

void CPlugin::OpenMidiCtrlMap() {}

void CPlugin::SaveConfiguration() {}

SInt32 CPlugin::processEvents(VstEvents *) { return 1; }
