// The controller-map reader: arbitrary bytes as the map file, read by name by
// a new instance at open. The instance must then answer control changes on
// every controller with parameters inside 0-1 and finite audio, and, having
// learnt nothing, leave the file byte for byte as it was when it closes.
#include "fuzz_unit.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  std::filesystem::create_directories(fuzzunit::OwnConfigFolder() + "/Vorlen");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  {
    std::ofstream file(fuzzunit::OwnConfigFolder() + "/Vorlen/Vorlen.dat",
                       std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char *>(data), std::streamsize(size));
    if (!file)
      fuzzunit::Fail("the map file can be written");
  }
  {
    fuzzunit::Unit u;
    if (u.Initialize() != noErr)
      fuzzunit::Fail("a stereo unit initialises");
    for (UInt32 controller = 0; controller < 128; ++controller)
      MusicDeviceMIDIEvent(u.unit, 0xB0 | (controller & 15), controller, (controller * 37) & 127,
                           controller * 8);
    if (u.Render(1024) != noErr)
      fuzzunit::Fail("an initialised stereo unit renders");
    u.CheckParametersInRange();
  }
  std::ifstream file(fuzzunit::OwnConfigFolder() + "/Vorlen/Vorlen.dat", std::ios::binary);
  const std::string after{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  if (after != std::string(reinterpret_cast<const char *>(data), size))
    fuzzunit::Fail("an instance that learnt nothing leaves the map file as it was");
  return 0;
}
