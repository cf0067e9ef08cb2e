// Stand-in extension for Audio Unit Carbon views: what a Linux plug-in face
// tells a view that the platform's view calls have no word for. A face that
// wraps the unit in its own bypass (LV2 `enabled`, a VST3 bypass parameter)
// leaves the unit's bypass property alone, so the view hears the host's
// bypass here. Host side, UI thread.
#pragma once
#include <AudioUnit/AudioUnitCarbonView.h>

enum : SInt16 {
  // Past the platform's view selectors, in the view range.
  kAudioUnitCarbonViewStandInSetHostBypassSelect = 0x0380,
};

// The host's bypass (true: bypassed), for the view to show (the echo's
// panel darkens its power lamp). Before or after the view is created;
// badComponentSelector from a view that does not take it.
OSStatus AudioUnitCarbonViewSetHostBypass(AudioUnitCarbonView inView, Boolean inBypassed);
