// The demo's picture: input and output waveforms above a spectrogram of the
// output, drawn with cairo and FFTW, written as PNG.
#pragma once
#include <string>
#include <vector>

namespace vorlen {

void DrawDemoPicture(const std::string &pngPath, const std::string &shownPath,
                     const std::vector<float> &inL, const std::vector<float> &inR,
                     const std::vector<float> &outL, const std::vector<float> &outR,
                     double sampleRate);

} // namespace vorlen
