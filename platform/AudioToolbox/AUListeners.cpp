// Parameter and event listener services. A listener registers interest in
// parameters (parameter listeners) or in event types on parameters (event
// listeners); senders reach every interested registration except their own.
// Callbacks run synchronously on the sending thread, outside the registry
// lock, so a callback may register, notify or set parameters itself.
// Control-thread service: it allocates and locks.
#include <AudioToolbox/AudioToolbox.h>

#include <algorithm>
#include <mutex>
#include <vector>

// Parameter and event listeners share one record. isEventListener picks which proc Deliver calls,
// and the other proc is null.
struct AUListenerBase {
  bool isEventListener;
  AUParameterListenerProc paramProc;
  AUEventListenerProc eventProc;
  void *refCon;
};

namespace {

// One interest: a parameter (any event listener type filter included).
struct Registration {
  AUListenerBase *listener;
  void *object;
  AudioUnitEventType eventType; // parameter listeners: value changes only
  // The registered parameter's id may be kAnyParameter, which matches every id with the same unit,
  // scope and element.
  AudioUnitParameter parameter;
};

// Any parameter id of a unit matches a registration made for this id.
constexpr AudioUnitParameterID kAnyParameter = 0xFFFFFFFF;

// gLock guards both lists. gListeners holds every live handle, so a pointer not in it is refused
// as disposed.
std::mutex gLock;
std::vector<AUListenerBase *> gListeners;
std::vector<Registration> gRegistrations;

// Checks a handle against the registry by linear search. The caller must hold gLock.
bool Live(AUListenerBase *l) {
  return l && std::find(gListeners.begin(), gListeners.end(), l) != gListeners.end();
}

// want is the registered parameter, and only its id may be the wildcard. Example: a registration
// for 0xFFFFFFFF on scope 0, element 0 matches id 5 on scope 0, element 0, but not on element 1.
bool Matches(const AudioUnitParameter &want, const AudioUnitParameter &p) {
  return want.mAudioUnit == p.mAudioUnit &&
         (want.mParameterID == kAnyParameter || want.mParameterID == p.mParameterID) &&
         want.mScope == p.mScope && want.mElement == p.mElement;
}

// Every field must compare exactly, with the wildcard taken literally. Removing therefore needs
// the same fields as adding, and adding the same registration twice keeps one entry.
bool SameRegistration(const Registration &r, AUListenerBase *l, void *object,
                      AudioUnitEventType type, const AudioUnitParameter &p) {
  return r.listener == l && r.object == object && r.eventType == type &&
         r.parameter.mAudioUnit == p.mAudioUnit && r.parameter.mParameterID == p.mParameterID &&
         r.parameter.mScope == p.mScope && r.parameter.mElement == p.mElement;
}

// Takes ownership of l. It is deleted when there is no out pointer; otherwise it is published in
// gListeners and returned.
OSStatus Create(AUListenerBase *l, AUListenerBase **out) {
  if (!out) {
    delete l;
    return paramErr;
  }
  std::lock_guard<std::mutex> lock(gLock);
  gListeners.push_back(l);
  *out = l;
  return noErr;
}

OSStatus AddRegistration(AUListenerBase *l, void *object, AudioUnitEventType type,
                         const AudioUnitParameter *p) {
  if (!p)
    return paramErr;
  std::lock_guard<std::mutex> lock(gLock);
  if (!Live(l))
    return paramErr;
  // A duplicate returns noErr without adding a second entry, so each distinct registration is
  // reached once per event.
  for (const auto &r : gRegistrations)
    if (SameRegistration(r, l, object, type, *p))
      return noErr;
  gRegistrations.push_back({l, object, type, *p});
  return noErr;
}

OSStatus RemoveRegistration(AUListenerBase *l, void *object, AudioUnitEventType type,
                            const AudioUnitParameter *p) {
  if (!p)
    return paramErr;
  std::lock_guard<std::mutex> lock(gLock);
  if (!Live(l))
    return paramErr;
  // Removing a registration that is not there still returns noErr.
  std::erase_if(gRegistrations,
                [&](const Registration &r) { return SameRegistration(r, l, object, type, *p); });
  return noErr;
}

// Delivers one parameter event to every matching registration whose listener
// is not the sender.
void Deliver(AUListenerBase *sender, AudioUnitEventType type, const AudioUnitParameter &p,
             AudioUnitParameterValue value) {
  // Targets are fixed before any callback runs, so a registration added during delivery is not
  // reached by this event.
  std::vector<Registration> targets;
  {
    std::lock_guard<std::mutex> lock(gLock);
    for (const auto &r : gRegistrations)
      if (r.eventType == type && r.listener != sender && Matches(r.parameter, p))
        targets.push_back(r);
  }
  AudioUnitEvent event{};
  event.mEventType = type;
  event.mArgument.mParameter = p;
  for (const auto &r : targets) {
    {
      // A callback may have disposed of a listener further down the list.
      std::lock_guard<std::mutex> lock(gLock);
      if (!Live(r.listener))
        continue;
    }
    // Event listeners get the event and a host time of 0; parameter listeners get only the
    // parameter and the value.
    if (r.listener->isEventListener) {
      if (r.listener->eventProc)
        r.listener->eventProc(r.listener->refCon, r.object, &event, 0, value);
    } else if (r.listener->paramProc) {
      r.listener->paramProc(r.listener->refCon, r.object, &p, value);
    }
  }
}

// Reads the unit's current value for the notify calls; a failed read reports 0.
AudioUnitParameterValue CurrentValue(const AudioUnitParameter &p) {
  AudioUnitParameterValue v = 0.0f;
  if (AudioUnitGetParameter(p.mAudioUnit, p.mParameterID, p.mScope, p.mElement, &v) != noErr)
    v = 0.0f;
  return v;
}

} // namespace

OSStatus AUListenerCreate(AUParameterListenerProc inProc, void *inRefCon,
                          AUParameterListenerRef *outListener) {
  if (!inProc)
    return paramErr;
  return Create(new AUListenerBase{false, inProc, nullptr, inRefCon}, outListener);
}

OSStatus AUEventListenerCreate(AUEventListenerProc inProc, void *inCallbackRefCon,
                               AUEventListenerRef *outListener) {
  if (!inProc)
    return paramErr;
  return Create(new AUListenerBase{true, nullptr, inProc, inCallbackRefCon}, outListener);
}

// Drops the listener's registrations before freeing it, all under the lock, so a Deliver already
// in progress skips it through Live.
OSStatus AUListenerDispose(AUParameterListenerRef inListener) {
  std::lock_guard<std::mutex> lock(gLock);
  if (!Live(inListener))
    return paramErr;
  std::erase_if(gRegistrations, [&](const Registration &r) { return r.listener == inListener; });
  std::erase(gListeners, inListener);
  delete inListener;
  return noErr;
}

OSStatus AUListenerAddParameter(AUParameterListenerRef inListener, void *inObject,
                                const AudioUnitParameter *inParameter) {
  return AddRegistration(inListener, inObject, kAudioUnitEvent_ParameterValueChange, inParameter);
}

OSStatus AUListenerRemoveParameter(AUParameterListenerRef inListener, void *inObject,
                                   const AudioUnitParameter *inParameter) {
  return RemoveRegistration(inListener, inObject, kAudioUnitEvent_ParameterValueChange,
                            inParameter);
}

// Parameter events only: value changes and gestures. Property-change events
// are not offered by this stand-in (kAudioUnitErr_InvalidPropertyValue).
OSStatus AUEventListenerAddEventType(AUEventListenerRef inListener, void *inObject,
                                     const AudioUnitEvent *inEvent) {
  if (!inEvent)
    return paramErr;
  // Only the type is checked here, so mArgument is read as a parameter for every type let through.
  if (inEvent->mEventType > kAudioUnitEvent_EndParameterChangeGesture)
    return kAudioUnitErr_InvalidPropertyValue;
  return AddRegistration(inListener, inObject, inEvent->mEventType, &inEvent->mArgument.mParameter);
}

OSStatus AUEventListenerRemoveEventType(AUEventListenerRef inListener, void *inObject,
                                        const AudioUnitEvent *inEvent) {
  if (!inEvent)
    return paramErr;
  if (inEvent->mEventType > kAudioUnitEvent_EndParameterChangeGesture)
    return kAudioUnitErr_InvalidPropertyValue;
  return RemoveRegistration(inListener, inObject, inEvent->mEventType,
                            &inEvent->mArgument.mParameter);
}

OSStatus AUParameterSet(AUParameterListenerRef inSendingListener, void *,
                        const AudioUnitParameter *inParameter, AudioUnitParameterValue inValue,
                        UInt32 inBufferOffsetInFrames) {
  if (!inParameter)
    return paramErr;
  // Listeners are told only after the unit has accepted the value, and they get the value as
  // passed, not read back from the unit.
  OSStatus r =
      AudioUnitSetParameter(inParameter->mAudioUnit, inParameter->mParameterID, inParameter->mScope,
                            inParameter->mElement, inValue, inBufferOffsetInFrames);
  if (r != noErr)
    return r;
  Deliver(inSendingListener, kAudioUnitEvent_ParameterValueChange, *inParameter, inValue);
  return noErr;
}

OSStatus AUParameterListenerNotify(AUParameterListenerRef inSendingListener, void *,
                                   const AudioUnitParameter *inParameter) {
  if (!inParameter)
    return paramErr;
  // Unlike AUParameterSet, the value sent here is read back from the unit at notify time.
  Deliver(inSendingListener, kAudioUnitEvent_ParameterValueChange, *inParameter,
          CurrentValue(*inParameter));
  return noErr;
}

OSStatus AUEventListenerNotify(AUEventListenerRef inSendingListener, void *,
                               const AudioUnitEvent *inEvent) {
  if (!inEvent)
    return paramErr;
  if (inEvent->mEventType > kAudioUnitEvent_EndParameterChangeGesture)
    return kAudioUnitErr_InvalidPropertyValue;
  const AudioUnitParameter &p = inEvent->mArgument.mParameter;
  // Gesture events carry the current value too, read back in the same way.
  Deliver(inSendingListener, inEvent->mEventType, p, CurrentValue(p));
  return noErr;
}
