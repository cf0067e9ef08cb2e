// Standard MIDI files for --midi: the channel messages of all tracks, in time
// order, with their times converted to sample frames at the render rate.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace vorlen {

struct MidiEvent {
  int64_t frame;  // sample frame from the start of the render
  uint8_t status; // status byte with the channel in its low four bits
  uint8_t data1;
  uint8_t data2;
};

// A CliError naming the file when it is missing or not a MIDI file.
std::vector<MidiEvent> LoadMidiFile(const std::string &path, double sampleRate);

} // namespace vorlen
