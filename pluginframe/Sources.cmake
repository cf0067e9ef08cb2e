# The plug-in frame's sources, for pluginframe/CMakeLists.txt and the
# engine's stand-alone test project (tests/engine/standalone).
set(VORLEN_FRAME_SOURCES
  aeffx_host.cpp
  aeffx_params.cpp
  aeffx_properties.cpp
  aeffx_render.cpp
  aeffx_state.cpp
  audioeffectx.cpp)
