#include "MidiFile.h"

#include "Cli.h"

#include <cmath>
#include <glib.h>
#include <smf.h>
#include <sys/stat.h>

namespace vorlen {

namespace {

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
