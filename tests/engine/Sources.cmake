# The engine's tests, for tests/CMakeLists.txt (the unit's tests and the
# engine's own program) and the engine's stand-alone test project
# (tests/engine/standalone).
set(VORLEN_ENGINE_TEST_SOURCES
  engine_test.cpp
  midi_map_test.cpp
  modules_test.cpp
  render_alloc_test.cpp
  render_equivalence_test.cpp)
