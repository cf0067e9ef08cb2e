# The engine's sources, for engine/CMakeLists.txt and the engine's
# stand-alone test project (tests/engine/standalone).
set(VORLEN_ENGINE_SOURCES
  ChunkedRender.cpp
  Modules.cpp
  Plugin.cpp
  PluginEngine.cpp
  PluginEntry.cpp
  PluginMidi.cpp
  TapeTables.cpp)
