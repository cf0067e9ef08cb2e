// The kit's half of the saved state. (Not written yet: the host-face work
// builds the class-info dictionary and its parameter blob here.)
#include <AUKit/AUBase.h>

OSStatus AUBase::SaveState(CFPropertyListRef *) { return kAudioUnitErr_InvalidProperty; }
OSStatus AUBase::RestoreState(CFPropertyListRef) { return kAudioUnitErr_InvalidProperty; }
