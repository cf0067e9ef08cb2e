# The core platform library's sources, for platform/CMakeLists.txt and the
# engine's stand-alone test project (tests/engine/standalone).
set(VORLEN_PLATFORM_CORE_SOURCES
  AUKit/AUBase.cpp
  AUKit/AUBaseState.cpp
  AUKit/AUDispatch.cpp
  AUKit/AUElements.cpp
  AUKit/AUEntry.cpp
  AudioToolbox/AUListeners.cpp
  AudioUnit/AudioUnitCalls.cpp
  CoreFoundation/CFBase.cpp
  CoreFoundation/CFBundle.cpp
  CoreFoundation/CFCollections.cpp
  CoreFoundation/CFData.cpp
  CoreFoundation/CFError.cpp
  CoreFoundation/CFNumber.cpp
  CoreFoundation/CFPropertyList.cpp
  CoreFoundation/CFString.cpp
  CoreFoundation/CFURL.cpp
  CoreServices/Components.cpp)
