#include "MidiFile.h"

#include "Cli.h"

#include <cmath>
#include <cstdio>
#include <glib.h>
#include <smf.h>
#include <sys/stat.h>

namespace vorlen {

namespace {

// The chunk layout of a standard MIDI file: "MThd" with 6 bytes, then chunks
// of a 4-byte id and a big-endian length that fit the file. Checked before
// the library parses the file (it does not release everything on bad input).
bool ChunksWellFormed(const std::string &path) {
  FILE *f = std::fopen(path.c_str(), "rb");
  if (!f)
    return false;
  std::string data;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0 && data.size() < (64u << 20))
    data.append(buf, n);
  std::fclose(f);
  auto be32 = [&](size_t at) {
    return (uint32_t(uint8_t(data[at])) << 24) | (uint32_t(uint8_t(data[at + 1])) << 16) |
           (uint32_t(uint8_t(data[at + 2])) << 8) | uint32_t(uint8_t(data[at + 3]));
  };
  if (data.size() < 14 || data.compare(0, 4, "MThd") != 0 || be32(4) != 6)
    return false;
  size_t tracks = (size_t(uint8_t(data[10])) << 8) | uint8_t(data[11]), found = 0;
  for (size_t pos = 14; pos < data.size();) {
    if (data.size() - pos < 8 || be32(pos + 4) > data.size() - pos - 8)
      return false;
    found += data.compare(pos, 4, "MTrk") == 0;
    pos += 8 + be32(pos + 4);
  }
  return tracks > 0 && found == tracks;
}

// The MIDI file library reports its reasons through the GLib log; keep the
// last one for our own one-line message instead of letting it print.
std::string gLastMidiMessage;

void KeepMessage(const gchar *, GLogLevelFlags, const gchar *message, gpointer) {
  gLastMidiMessage = message ? message : "";
}

} // namespace

std::vector<MidiEvent> LoadMidiFile(const std::string &path, double sampleRate) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0)
    Failure(path + ": no such file");
  if (!S_ISREG(st.st_mode))
    Failure(path + ": not a regular file");
  if (!ChunksWellFormed(path))
    Failure(path + ": not a standard MIDI file (bad or truncated chunks)");
  gLastMidiMessage.clear();
  GLogFunc previous = g_log_set_default_handler(KeepMessage, nullptr);
  smf_t *smf = smf_load(path.c_str());
  g_log_set_default_handler(previous, nullptr);
  if (!smf)
    Failure(path + ": not a standard MIDI file" +
            (gLastMidiMessage.empty() ? "" : " (" + gLastMidiMessage + ")"));

  std::vector<MidiEvent> events;
  smf_event_t *e;
  while ((e = smf_get_next_event(smf)) != nullptr) {
    if (smf_event_is_metadata(e) || e->midi_buffer_length < 1)
      continue;
    uint8_t status = e->midi_buffer[0];
    if (status < 0x80 || status >= 0xF0) // channel messages only
      continue;
    int need = ((status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0) ? 2 : 3;
    if (e->midi_buffer_length < need)
      continue;
    double t = e->time_seconds;
    if (!(t >= 0.0) || t > 1e7)
      continue;
    MidiEvent ev{static_cast<int64_t>(std::llround(t * sampleRate)), status, e->midi_buffer[1],
                 need == 3 ? e->midi_buffer[2] : uint8_t(0)};
    events.push_back(ev);
  }
  smf_delete(smf);
  return events;
}

} // namespace vorlen
