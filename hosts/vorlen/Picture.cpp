/*
 * Draws the demo's picture on a fixed 1400 by 820 canvas: the input waveform, the output waveform
 * and a log-frequency spectrogram of the output, each above a time axis. DrawDemoPicture stacks
 * the panels top to bottom and gives each one the output's length, so their time scales line up.
 * It then writes the PNG and releases cairo's and fontconfig's caches. The spectrogram runs one
 * FFTW transform per pixel column and colours the result through Heat.
 */
#include "Picture.h"

#include "Cli.h"

#include <algorithm>
#include <cairo.h>
#include <cmath>
#include <cstdio>
#include <fftw3.h>
#include <fontconfig/fontconfig.h>

namespace vorlen {

namespace {

constexpr int kWidth = 1400;
constexpr int kLeft = 70, kRight = 20;
constexpr int kPlotWidth = kWidth - kLeft - kRight;
constexpr int kWaveHeight = 170, kSpecHeight = 300;
constexpr int kTop = 50, kGap = 40;
// kPlotWidth is 1400 - 70 - 20 = 1310 columns; the height is 50 + 2 × (170 + 40) + 300 + 50 = 820.
constexpr int kHeight = kTop + 2 * (kWaveHeight + kGap) + kSpecHeight + 50;

void Label(cairo_t *cr, double x, double y, const std::string &text, double size = 12,
           bool right = false) {
  cairo_set_font_size(cr, size);
  cairo_text_extents_t ext;
  cairo_text_extents(cr, text.c_str(), &ext);
  cairo_move_to(cr, right ? x - ext.x_advance : x, y);
  cairo_show_text(cr, text.c_str());
}

void TimeAxis(cairo_t *cr, int y, int height, double seconds) {
  // Ticks fall every second, or every two seconds for renders over 20 s. The 1e-9 lets a
  // whole-second length keep its last tick despite rounding: 10 s gives ticks at 0 to 10, 131
  // pixels apart.
  double step = seconds > 20 ? 2.0 : 1.0;
  cairo_set_source_rgb(cr, 0.45, 0.45, 0.5);
  cairo_set_line_width(cr, 1);
  for (double t = 0; t <= seconds + 1e-9; t += step) {
    double x = kLeft + t / seconds * kPlotWidth;
    cairo_move_to(cr, x + 0.5, y + height);
    cairo_line_to(cr, x + 0.5, y + height + 5);
    cairo_stroke(cr);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%gs", t);
    cairo_set_source_rgb(cr, 0.75, 0.75, 0.8);
    Label(cr, x - 6, y + height + 17, buf, 11);
    cairo_set_source_rgb(cr, 0.45, 0.45, 0.5);
  }
}

// Min/max per pixel column of both channels, over `total` frames (the
// output's length, so both panels share one time scale).
void Waveform(cairo_t *cr, int y, const std::vector<float> &l, const std::vector<float> &r,
              size_t total, const char *title, double red, double green, double blue) {
  cairo_set_source_rgb(cr, 0.10, 0.10, 0.13);
  cairo_rectangle(cr, kLeft, y, kPlotWidth, kWaveHeight);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 0.3, 0.3, 0.35);
  cairo_move_to(cr, kLeft, y + kWaveHeight / 2.0);
  cairo_line_to(cr, kLeft + kPlotWidth, y + kWaveHeight / 2.0);
  cairo_stroke(cr);
  const std::vector<float> *channels[2] = {&l, &r};
  for (int c = 0; c < 2; ++c) {
    cairo_set_source_rgba(cr, red, green, blue, c == 0 ? 0.85 : 0.55);
    const std::vector<float> &s = *channels[c];
    for (int px = 0; px < kPlotWidth; ++px) {
      // Column px covers the frames from px/1310 to (px+1)/1310 of total. With 441000 frames,
      // column 0 takes frames 0 up to 336.
      size_t a = static_cast<size_t>(double(px) / kPlotWidth * total);
      size_t b = static_cast<size_t>(double(px + 1) / kPlotWidth * total);
      // A channel shorter than total, such as the input, stops partway across the panel.
      if (a >= s.size())
        break;
      // Each column gets at least one frame when total is under 1310, and never reads past the
      // channel's end.
      b = std::min(std::max(b, a + 1), s.size());
      float lo = 0, hi = 0;
      for (size_t i = a; i < b; ++i) {
        lo = std::min(lo, s[i]);
        hi = std::max(hi, s[i]);
      }
      lo = std::max(lo, -1.0f);
      hi = std::min(hi, 1.0f);
      // +1 maps to the panel's top and -1 to its bottom, 170 pixels down. Starting lo and hi at 0
      // makes every bar touch the centre line.
      double y0 = y + kWaveHeight / 2.0 * (1.0 - hi), y1 = y + kWaveHeight / 2.0 * (1.0 - lo);
      cairo_rectangle(cr, kLeft + px, y0, 1, std::max(1.0, y1 - y0));
      cairo_fill(cr);
    }
  }
  cairo_set_source_rgb(cr, 0.9, 0.9, 0.92);
  Label(cr, kLeft, y - 8, title, 13);
  Label(cr, kLeft - 8, y + 10, "+1", 10, true);
  Label(cr, kLeft - 8, y + kWaveHeight, "-1", 10, true);
}

// Dark blue through purple and orange to pale yellow, for 0..1.
void Heat(double v, unsigned char *px) {
  v = std::clamp(v, 0.0, 1.0);
  const double stops[5][3] = {{0.02, 0.02, 0.06},
                              {0.20, 0.05, 0.45},
                              {0.75, 0.15, 0.40},
                              {0.98, 0.55, 0.10},
                              {1.00, 0.98, 0.75}};
  // Four segments lie between five stops. v = 0.6 gives p = 2.4, so the colour is 40% of the way
  // from the third stop to the fourth. i is capped at 3, so v = 1 lands exactly on the last stop.
  double p = v * 4.0;
  int i = std::min(3, static_cast<int>(p));
  double f = p - i;
  // Bytes are written blue, green, red, then an opaque alpha at px[3]. This is the memory order of
  // a cairo ARGB32 pixel on a little-endian machine.
  for (int c = 0; c < 3; ++c)
    px[2 - c] =
        static_cast<unsigned char>(255.0 * (stops[i][c] + (stops[i + 1][c] - stops[i][c]) * f));
  px[3] = 255;
}

void Spectrogram(cairo_t *cr, int y, const std::vector<float> &l, const std::vector<float> &r,
                 double rate) {
  constexpr int kSize = 4096;
  // The top row is capped at half the rate, so a 32 kHz render reaches only 16 kHz.
  const double fLo = 40.0, fHi = std::min(20000.0, rate / 2);
  float *in = fftwf_alloc_real(kSize);
  fftwf_complex *spec = fftwf_alloc_complex(kSize / 2 + 1);
  fftwf_plan plan = fftwf_plan_dft_r2c_1d(kSize, in, spec, FFTW_ESTIMATE);
  std::vector<float> window(kSize);
  for (int i = 0; i < kSize; ++i)
    window[i] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * M_PI * i / (kSize - 1)));

  cairo_surface_t *img = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kPlotWidth, kSpecHeight);
  unsigned char *data = cairo_image_surface_get_data(img);
  int stride = cairo_image_surface_get_stride(img);
  const size_t total = l.size();
  std::vector<double> db(kSize / 2 + 1);
  for (int px = 0; px < kPlotWidth; ++px) {
    // Each column's 4096-frame window is centred on that column's middle frame. Samples before the
    // start or past the end count as 0, and left and right are averaged into one mid signal.
    long centre = static_cast<long>((px + 0.5) / kPlotWidth * total);
    for (int i = 0; i < kSize; ++i) {
      long k = centre - kSize / 2 + i;
      float s = (k >= 0 && static_cast<size_t>(k) < total) ? 0.5f * (l[k] + r[k]) : 0.0f;
      in[i] = s * window[i];
    }
    fftwf_execute(plan);
    for (int b = 0; b <= kSize / 2; ++b) {
      double mag = std::hypot(spec[b][0], spec[b][1]) * 4.0 / kSize; // Hann: amplitude ~ 4/N
      // The 1e-12 floor keeps log10 finite on silent bins. With the 4/N scaling, a full-scale sine
      // peaks near 0 dB.
      db[b] = 20.0 * std::log10(mag + 1e-12);
    }
    for (int row = 0; row < kSpecHeight; ++row) {
      // Row 0 is the top: frac falls from near 1 to near 0, and f = 40 × (fHi/40)^frac spaces the
      // rows evenly in log frequency.
      double frac = 1.0 - (row + 0.5) / kSpecHeight;
      double f = fLo * std::pow(fHi / fLo, frac);
      double pos = f / rate * kSize;
      // This is the fractional bin: 1000 Hz at 48 kHz gives 85.33, so bins 85 and 86 are blended a
      // third of the way. b stops at 2047 so that b + 1 stays within the 2049 bins.
      int b = std::clamp(static_cast<int>(pos), 0, kSize / 2 - 1);
      double frac2 = pos - b;
      double v = db[b] + (db[b + 1] - db[b]) * std::clamp(frac2, 0.0, 1.0);
      // -100 dB maps to 0 and 0 dB maps to 1. Every pixel of the image is written in this loop, so
      // the surface needs no clearing first.
      Heat((v + 100.0) / 100.0, data + row * stride + px * 4);
    }
  }
  cairo_surface_mark_dirty(img);
  cairo_set_source_surface(cr, img, kLeft, y);
  cairo_paint(cr);
  cairo_surface_destroy(img);
  fftwf_destroy_plan(plan);
  fftwf_free(in);
  fftwf_free(spec);

  cairo_set_source_rgb(cr, 0.9, 0.9, 0.92);
  Label(cr, kLeft, y - 8,
        "Output spectrogram (mid channel, 40 Hz - 20 kHz, log frequency, -100..0 dB)", 13);
  for (double f : {100.0, 1000.0, 10000.0}) {
    // This is the same log mapping as the rows, so each label sits on its frequency's row; 1000
    // and 10000 print as 1k and 10k.
    double frac = std::log(f / fLo) / std::log(fHi / fLo);
    double yy = y + (1.0 - frac) * kSpecHeight;
    cairo_set_source_rgb(cr, 0.75, 0.75, 0.8);
    Label(cr, kLeft - 8, yy + 4,
          f >= 1000 ? std::to_string(int(f / 1000)) + "k" : std::to_string(int(f)), 10, true);
  }
}

} // namespace

void DrawDemoPicture(const std::string &pngPath, const std::string &shownPath,
                     const std::vector<float> &inL, const std::vector<float> &inR,
                     const std::vector<float> &outL, const std::vector<float> &outR, double rate) {
  cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kWidth, kHeight);
  cairo_t *cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 0.06, 0.06, 0.08);
  cairo_paint(cr);
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);

  // At least one frame, so the time axis and the column division never divide by zero.
  const size_t total = std::max<size_t>(outL.size(), 1);
  const double seconds = total / rate;
  cairo_set_source_rgb(cr, 0.95, 0.95, 0.97);
  Label(cr, kLeft, 28, "Vorlen demo: plucks and drums through the factory program", 17);

  int y = kTop + 10;
  Waveform(cr, y, inL, inR, total, "Input", 0.45, 0.75, 1.0);
  TimeAxis(cr, y, kWaveHeight, seconds);
  y += kWaveHeight + kGap;
  Waveform(cr, y, outL, outR, total, "Output: dry input plus the tape echoes", 1.0, 0.65, 0.3);
  TimeAxis(cr, y, kWaveHeight, seconds);
  y += kWaveHeight + kGap;
  Spectrogram(cr, y, outL, outR, rate);
  TimeAxis(cr, y, kSpecHeight, seconds);

  cairo_destroy(cr);
  cairo_surface_flush(surface);
  cairo_status_t st = cairo_surface_write_to_png(surface, pngPath.c_str());
  cairo_surface_destroy(surface);
  // Let go of the font caches, so the process ends with nothing outstanding.
  cairo_debug_reset_static_data();
  FcFini();
  // The status is checked only after the surface and the caches are released, so the failure
  // leaves nothing allocated. The message names shownPath rather than the path written.
  if (st != CAIRO_STATUS_SUCCESS)
    Failure(shownPath + ": cannot write the picture (" + cairo_status_to_string(st) + ")");
}

} // namespace vorlen
