// Component Manager stand-in: components are registered (from a bundle folder
// or in-process), found by description, opened into instances, and every call
// on an instance goes through the component's entry with a selector.
#pragma once
#include <MacTypes.h>

struct ComponentRecord;
struct ComponentInstanceRecord;
typedef ComponentRecord *Component;
typedef ComponentInstanceRecord *ComponentInstance;
typedef SInt32 ComponentResult;
typedef char **Handle;

struct ComponentDescription {
  OSType componentType;
  OSType componentSubType;
  OSType componentManufacturer;
  UInt32 componentFlags;
  UInt32 componentFlagsMask;
};

// One call on a component instance. In this stand-in params[] carries the
// call's arguments after the instance, in argument order, each widened to a
// pointer-sized integer (pointers as pointers, integers by value, floats by
// their bit pattern in the low 32 bits).
struct ComponentParameters {
  UInt8 flags;
  UInt8 paramSize; // number of bytes used in params
  SInt16 what;     // the selector
  UInt32 padding;
  long params[8];
};

typedef ComponentResult (*ComponentRoutineProcPtr)(ComponentParameters *cp,
                                                   Handle componentStorage);

enum : SInt16 {
  kComponentOpenSelect = -1,
  kComponentCloseSelect = -2,
  kComponentCanDoSelect = -3,
  kComponentVersionSelect = -4,
};

enum : SInt32 {
  badComponentInstance = (SInt32)0x80008001,
  badComponentSelector = (SInt32)0x80008002,
  invalidComponentID = -3000,
};

Component FindNextComponent(Component aComponent, ComponentDescription *looking);
long CountComponents(ComponentDescription *looking);
OSErr OpenAComponent(Component aComponent, ComponentInstance *ci);
OSErr CloseComponent(ComponentInstance aComponentInstance);
OSErr GetComponentInfo(Component aComponent, ComponentDescription *cd, Handle componentName,
                       Handle componentInfo, Handle componentIcon);
long GetComponentVersion(ComponentInstance aComponentInstance);
void SetComponentInstanceStorage(ComponentInstance aComponentInstance, Handle theStorage);
Handle GetComponentInstanceStorage(ComponentInstance aComponentInstance);
Component GetComponentFromInstance(ComponentInstance aComponentInstance);
// Sends one call to the instance's component entry.
ComponentResult CallComponentDispatch(ComponentInstance ci, ComponentParameters *cp);

// ---- Stand-in extensions: Linux has no component registry of its own. ----

// Registers the components of a bundle folder (Contents/Info.plist lists them
// under "AudioComponents": type, subtype, manufacturer, name, version,
// factoryFunction; the executable is Contents/Linux/<CFBundleExecutable>).
// The shared object is loaded with dlopen and each entry looked up by name.
// A component whose dictionary names an "executable" of its own (a file
// beside the bundle's executable) has its entry there instead: that module is
// loaded when the component is first opened, not at registration, so a host
// that never opens it never loads what it links (a view's window system).
// Answers the number of components registered, or a negative error code:
// -43 (fnfErr) no bundle or Info.plist there, -2804 no component listed,
// -2801 (cantLoadComponentErr) the executable or an entry cannot be loaded.
// OpenAComponent answers -2801 for a component whose module or entry cannot
// be loaded, and ComponentRegistrationError says why.
long RegisterComponentBundleAtPath(const char *bundlePath);
// Registers an entry linked into the calling program.
Component RegisterComponentEntry(const ComponentDescription *desc, const char *name, UInt32 version,
                                 ComponentRoutineProcPtr entry);
// Removes a registration (for tests); instances still open keep working.
OSErr UnregisterComponent(Component aComponent);
// The last dlerror() text, or the reason of the last failed bundle
// registration or module load (per thread).
const char *ComponentRegistrationError();
