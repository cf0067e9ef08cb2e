// Draws the panel's pictures into a bundle's Resources folder at every scale the panel shows them
// at: bmp00101.png (the panel face), bmp00102.png (the information screen), bmp00103.png (the knob
// strip) and bmp00104.png (the head switch) at scale 1, and the same at each larger scale with
// "@<scale>x" before the extension (bmp00101@1.25x.png ... bmp00101@3x.png), drawn afresh for
// that many device pixels per panel pixel. The build runs it once (target vorlen_artwork); it is a
// plain single-threaded tool.
//
//   vorlen_draw_artwork OUT_DIR FONT_DIR
//
// FONT_DIR holds DejaVuSans.ttf, DejaVuSans-Bold.ttf and DejaVuSerif-Bold.ttf. Text goes through
// FreeType with fixed options and every texture comes from a seeded generator, so the same fonts
// and libraries give the same bytes on every build.
#include "PanelGeometry.h"
#include "PluginParams.h"

#include <VorlenIdentity.h>

#include <cairo-ft.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <tuple>

namespace {

// ---- Layout: the panel's geometry (PanelGeometry.h) and the controls' rows of the parameter
// table (PluginParams.h: each control's rectangle and where its name goes); the art below is
// placed from them. Every drawing function works in panel pixels; the picture's scale is set on
// the cairo context, and the textures painted pixel by pixel map each device pixel back to the
// panel.
using panel::Box;
using panel::kHeight;
using panel::kKnobFrames;
using panel::kKnobSize;
using panel::kPlateTop;
using panel::kSwitchHeight;
using panel::kSwitchWidth;
using panel::kWidth;

// The knob pointer sweeps 270 degrees, from 135 degrees left of straight up to 135 degrees right
// of it.
constexpr double kPi = 3.14159265358979323846;
constexpr double kSweep = 1.5 * kPi;

// The screws sit this far in from the face's corners and from the deck's lower corners.
constexpr double kScrewInset = 8;

// ---- Small helpers

// xorshift32: the textures' noise, the same on every run.
struct Noise {
  uint32_t state;
  explicit Noise(uint32_t seed) : state(seed) {}
  double Next() { // uniform in [0, 1)
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return (state >> 8) * (1.0 / 16777216.0);
  }
};

struct Colour {
  double r, g, b;
};

void SetColour(cairo_t *cr, Colour c, double alpha = 1.0) {
  cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha);
}

// A colour stop of a gradient; alpha 1 unless given.
struct Stop {
  double offset;
  Colour colour;
  double alpha = 1.0;
};
enum class Fill { DropPath, KeepPath };

// Fills the current path with a gradient through the stops, then releases the gradient.
void FillGradient(cairo_t *cr, cairo_pattern_t *gradient, std::initializer_list<Stop> stops,
                  Fill fill = Fill::DropPath) {
  for (const Stop &stop : stops)
    cairo_pattern_add_color_stop_rgba(gradient, stop.offset, stop.colour.r, stop.colour.g,
                                      stop.colour.b, stop.alpha);
  cairo_set_source(cr, gradient);
  if (fill == Fill::KeepPath)
    cairo_fill_preserve(cr);
  else
    cairo_fill(cr);
  cairo_pattern_destroy(gradient);
}

void RoundedRect(cairo_t *cr, double x, double y, double w, double h, double r) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -kPi / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, kPi / 2);
  cairo_arc(cr, x + r, y + h - r, r, kPi / 2, kPi);
  cairo_arc(cr, x + r, y + r, r, kPi, 1.5 * kPi);
  cairo_close_path(cr);
}

// Clips to one cell of a strip (a knob's frame, a switch's state) on whole device pixels: its
// edges lie on pixel boundaries, which the scaled coordinates may miss by a rounding error.
void ClipToCell(cairo_t *cr, double x, double y, double width, double height) {
  double left = x, top = y, right = x + width, bottom = y + height;
  cairo_user_to_device(cr, &left, &top);
  cairo_user_to_device(cr, &right, &bottom);
  cairo_matrix_t panelToDevice;
  cairo_get_matrix(cr, &panelToDevice);
  cairo_identity_matrix(cr);
  cairo_rectangle(cr, std::round(left), std::round(top), std::round(right) - std::round(left),
                  std::round(bottom) - std::round(top));
  cairo_set_matrix(cr, &panelToDevice);
  cairo_clip(cr);
}

// Angle measured clockwise from straight up, as a knob turns.
double DialX(double cx, double angle, double radius) { return cx + radius * std::sin(angle); }
double DialY(double cy, double angle, double radius) { return cy - radius * std::cos(angle); }

// ---- Fonts: three faces read straight from their files, no font lookup or cache involved.
struct Fonts {
  FT_Library library = nullptr;
  cairo_font_face_t *sans = nullptr, *sansBold = nullptr, *serifBold = nullptr;

  bool Load(const std::string &dir) {
    if (FT_Init_FreeType(&library) != 0) {
      std::fprintf(stderr, "vorlen_draw_artwork: FreeType does not start\n");
      return false;
    }
    sans = Face(dir + "/DejaVuSans.ttf");
    sansBold = Face(dir + "/DejaVuSans-Bold.ttf");
    serifBold = Face(dir + "/DejaVuSerif-Bold.ttf");
    return sans && sansBold && serifBold;
  }

  cairo_font_face_t *Face(const std::string &path) {
    FT_Face face = nullptr;
    if (FT_New_Face(library, path.c_str(), 0, &face) != 0) {
      std::fprintf(stderr, "vorlen_draw_artwork: cannot read font %s\n", path.c_str());
      return nullptr;
    }
    cairo_font_face_t *cf = cairo_ft_font_face_create_for_ft_face(face, 0);
    // The cairo face owns the FreeType face from here on.
    static const cairo_user_data_key_t key = {};
    cairo_font_face_set_user_data(cf, &key, face, [](void *f) { FT_Done_Face(FT_Face(f)); });
    return cf;
  }

  ~Fonts() {
    for (cairo_font_face_t *f : {sans, sansBold, serifBold})
      if (f)
        cairo_font_face_destroy(f);
    cairo_debug_reset_static_data(); // drops cairo's font caches, which hold the faces
    if (library)
      FT_Done_FreeType(library);
  }
};

const Fonts *gFonts = nullptr;

enum class Align { Left, Centre, Right };

struct TextStyle {
  cairo_font_face_t *face;
  double size;
  double stretch = 1.0;  // horizontal scale: below 1 narrows the letters
  double tracking = 0.0; // extra pixels between letters
};

void Prepare(cairo_t *cr, const TextStyle &style) {
  cairo_set_font_face(cr, style.face);
  cairo_matrix_t m;
  cairo_matrix_init_scale(&m, style.size * style.stretch, style.size);
  cairo_set_font_matrix(cr, &m);
  cairo_font_options_t *options = cairo_font_options_create();
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_SLIGHT);
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_set_font_options(cr, options);
  cairo_font_options_destroy(options);
}

double TextWidth(cairo_t *cr, const TextStyle &style, const std::string &text) {
  Prepare(cr, style);
  double width = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char one[2] = {text[i], 0};
    cairo_text_extents_t ext;
    cairo_text_extents(cr, one, &ext);
    width += ext.x_advance + (i + 1 < text.size() ? style.tracking : 0);
  }
  return width;
}

// Draws text with its baseline at y; the current source colours it.
void Text(cairo_t *cr, const TextStyle &style, double x, double y, const std::string &text,
          Align align = Align::Left) {
  double width = TextWidth(cr, style, text);
  if (align == Align::Centre)
    x -= width / 2;
  else if (align == Align::Right)
    x -= width;
  Prepare(cr, style);
  for (char c : text) {
    char one[2] = {c, 0};
    cairo_text_extents_t ext;
    cairo_text_extents(cr, one, &ext);
    cairo_move_to(cr, x, y);
    cairo_show_text(cr, one);
    x += ext.x_advance + style.tracking;
  }
  cairo_new_path(cr); // no current point left behind for the next arc or line
}

// Text pressed into a painted surface: a light edge below, the ink on top.
void EngravedText(cairo_t *cr, const TextStyle &style, double x, double y, const std::string &text,
                  Align align, Colour ink, Colour edge, double edgeAlpha) {
  SetColour(cr, edge, edgeAlpha);
  Text(cr, style, x, y + 1, text, align);
  SetColour(cr, ink);
  Text(cr, style, x, y, text, align);
}

// ---- Surfaces painted pixel by pixel

uint32_t Pack(double r, double g, double b) {
  auto c = [](double v) { return uint32_t(std::lround(std::fmin(1.0, std::fmax(0.0, v)) * 255)); };
  return 0xff000000u | c(r) << 16 | c(g) << 8 | c(b);
}

// The device pixels of a panel area at a scale: rows [y0, y1) and columns [x0, x1), each edge
// rounded as panel::DeviceLength rounds it.
struct DeviceArea {
  int x0, y0, x1, y1;
  DeviceArea(int left, int top, int right, int bottom, double scale)
      : x0(panel::DeviceLength(left, scale)), y0(panel::DeviceLength(top, scale)),
        x1(panel::DeviceLength(right, scale)), y1(panel::DeviceLength(bottom, scale)) {}
};

// Hammer-tone paint: a dark green-grey with soft mottling and fine grain. The mottling lies on
// the panel; the grain is one random step per device pixel, so a larger scale shows finer grain.
void PaintHammertone(cairo_surface_t *surface, double scale, int x0, int y0, int x1, int y1,
                     Colour base) {
  cairo_surface_flush(surface);
  unsigned char *data = cairo_image_surface_get_data(surface);
  int stride = cairo_image_surface_get_stride(surface);
  Noise noise(0x5eed1234u);
  // Mottling: a coarse grid of random levels, interpolated.
  constexpr int kCell = 9;
  int gw = (x1 - x0) / kCell + 2, gh = (y1 - y0) / kCell + 2;
  std::string grid(size_t(gw * gh), '\0');
  // Through unsigned char: levels above 127 do not fit a (signed) char, and
  // converting such a double to char is undefined.
  for (char &g : grid)
    g = char(static_cast<unsigned char>(noise.Next() * 255));
  auto level = [&](int gx, int gy) { return (unsigned char)grid[size_t(gy * gw + gx)] / 255.0; };
  const DeviceArea area(x0, y0, x1, y1, scale);
  for (int y = area.y0; y < area.y1; ++y) {
    auto *row = reinterpret_cast<uint32_t *>(data + y * stride);
    const double panelY = y / scale - y0; // this row's top edge, from the area's top
    for (int x = area.x0; x < area.x1; ++x) {
      double fx = (x / scale - x0) / kCell, fy = panelY / kCell;
      int gx = int(fx), gy = int(fy);
      double tx = fx - gx, ty = fy - gy;
      tx = tx * tx * (3 - 2 * tx);
      ty = ty * ty * (3 - 2 * ty);
      double m = (level(gx, gy) * (1 - tx) + level(gx + 1, gy) * tx) * (1 - ty) +
                 (level(gx, gy + 1) * (1 - tx) + level(gx + 1, gy + 1) * tx) * ty;
      double shade = 1.0 + 0.10 * (m - 0.5) + 0.05 * (noise.Next() - 0.5);
      shade *= 1.04 - 0.10 * panelY / (y1 - y0); // light falls from above
      row[x] = Pack(base.r * shade, base.g * shade, base.b * shade);
    }
  }
  cairo_surface_mark_dirty(surface);
}

// Brushed aluminium: horizontal streaks of varying brightness, one row of grain per device row.
// The streaks keep their length on the panel at any scale: each device pixel carries the last
// one's streak with 0.92 ^ (1 / scale), and the new part is weighted so that the streaks vary as
// much as at scale 1.
void PaintBrushed(cairo_surface_t *surface, double scale, int x0, int y0, int x1, int y1) {
  cairo_surface_flush(surface);
  unsigned char *data = cairo_image_surface_get_data(surface);
  int stride = cairo_image_surface_get_stride(surface);
  Noise noise(0xa1u);
  const double carry = std::pow(0.92, 1 / scale);
  const double fresh = 0.08 * std::sqrt((1 - carry * carry) / (1 - 0.92 * 0.92));
  const DeviceArea area(x0, y0, x1, y1, scale);
  for (int y = area.y0; y < area.y1; ++y) {
    auto *row = reinterpret_cast<uint32_t *>(data + y * stride);
    double rowLevel = 0.05 * (noise.Next() - 0.5);
    double streak = 0;
    for (int x = area.x0; x < area.x1; ++x) {
      streak = carry * streak + fresh * (noise.Next() - 0.5); // long horizontal grain
      double v = 0.74 + rowLevel + 0.22 * streak + 0.012 * (noise.Next() - 0.5);
      v += 0.035 * std::cos(2 * kPi * (x / scale - x0) / double(x1 - x0)); // sheen across
      row[x] = Pack(v * 0.99, v, v * 1.02);
    }
  }
  cairo_surface_mark_dirty(surface);
}

// ---- Parts of the panel face

void Screw(cairo_t *cr, double x, double y, double slotAngle) {
  cairo_arc(cr, x + 0.4, y + 0.8, 4.2, 0, 2 * kPi);
  cairo_set_source_rgba(cr, 0, 0, 0, 0.45);
  cairo_fill(cr);
  cairo_arc(cr, x, y, 3.8, 0, 2 * kPi);
  FillGradient(cr, cairo_pattern_create_radial(x - 1.5, y - 1.5, 0.5, x, y, 4.0),
               {{0, {0.95, 0.95, 0.93}}, {1, {0.45, 0.45, 0.44}}});
  double dx = 3.0 * std::cos(slotAngle), dy = 3.0 * std::sin(slotAngle);
  cairo_move_to(cr, x - dx, y - dy);
  cairo_line_to(cr, x + dx, y + dy);
  cairo_set_line_width(cr, 1.1);
  cairo_set_source_rgba(cr, 0.15, 0.15, 0.15, 0.9);
  cairo_stroke(cr);
}

// A chrome roller of the tape path, with spokes.
void Roller(cairo_t *cr, double x, double y, double r, double spin) {
  cairo_arc(cr, x, y, r, 0, 2 * kPi);
  FillGradient(cr, cairo_pattern_create_linear(x - r, y - r, x + r, y + r),
               {{0, {0.86, 0.86, 0.84}}, {0.5, {0.55, 0.56, 0.56}}, {1, {0.30, 0.31, 0.31}}});
  // Cut-outs between three spokes.
  for (int i = 0; i < 3; ++i) {
    double a = spin + i * 2 * kPi / 3;
    cairo_new_sub_path(cr);
    cairo_arc(cr, x, y, r * 0.78, a + 0.25, a + 2 * kPi / 3 - 0.25);
    cairo_arc_negative(cr, x, y, r * 0.34, a + 2 * kPi / 3 - 0.45, a + 0.45);
    cairo_close_path(cr);
  }
  cairo_set_source_rgb(cr, 0.10, 0.11, 0.11);
  cairo_fill(cr);
  cairo_arc(cr, x, y, r * 0.2, 0, 2 * kPi);
  cairo_set_source_rgb(cr, 0.80, 0.80, 0.78);
  cairo_fill(cr);
  cairo_arc(cr, x, y, r, 0, 2 * kPi);
  cairo_set_line_width(cr, 1);
  cairo_set_source_rgba(cr, 0, 0, 0, 0.6);
  cairo_stroke(cr);
}

// A tape head under the tape's lower run: a chrome block with its gap line.
void Head(cairo_t *cr, double x, double tapeY, const char *label, Colour labelColour) {
  const double w = 14, h = 13;
  RoundedRect(cr, x - w / 2, tapeY + 1.5, w, h, 3);
  FillGradient(cr, cairo_pattern_create_linear(x - w / 2, 0, x + w / 2, 0),
               {{0, {0.45, 0.46, 0.46}}, {0.45, {0.92, 0.92, 0.90}}, {1, {0.40, 0.41, 0.41}}},
               Fill::KeepPath);
  cairo_set_source_rgba(cr, 0, 0, 0, 0.7);
  cairo_set_line_width(cr, 0.8);
  cairo_stroke(cr);
  cairo_move_to(cr, x, tapeY + 2);
  cairo_line_to(cr, x, tapeY + 6);
  cairo_set_source_rgba(cr, 0.1, 0.1, 0.1, 0.9);
  cairo_stroke(cr);
  SetColour(cr, labelColour);
  Text(cr, {gFonts->sansBold, 8}, x, tapeY + h + 11, label, Align::Centre);
}

// The window onto the tape loop: smoked glass, the loop round two guide reels, erase and record
// heads, the three playback heads, the capstan with its pinch roller.
void TapeWindow(cairo_t *cr) {
  const double x = 16, y = 16, w = 336, h = 118;
  // Recess around the glass.
  RoundedRect(cr, x - 3, y - 3, w + 6, h + 6, 10);
  cairo_set_source_rgba(cr, 0, 0, 0, 0.55);
  cairo_fill(cr);
  RoundedRect(cr, x - 1.5, y - 0.5, w + 3, h + 3, 9);
  cairo_set_source_rgba(cr, 1, 1, 1, 0.12);
  cairo_fill(cr);
  RoundedRect(cr, x, y, w, h, 8);
  FillGradient(cr, cairo_pattern_create_linear(0, y, 0, y + h),
               {{0, {0.13, 0.14, 0.14}}, {1, {0.07, 0.075, 0.075}}});

  cairo_save(cr);
  RoundedRect(cr, x, y, w, h, 8);
  cairo_clip(cr);

  // The loop: a band round two reels, upper run at loopTop, lower run over the heads.
  const double leftX = 66, rightX = 302, midY = 68, radius = 34;
  const double tapeBottom = midY + radius;
  const Colour tape = {0.42, 0.27, 0.15};
  cairo_new_path(cr);
  cairo_arc(cr, rightX, midY, radius, -kPi / 2, kPi / 2);
  cairo_arc(cr, leftX, midY, radius, kPi / 2, 1.5 * kPi);
  cairo_close_path(cr);
  cairo_set_line_width(cr, 4);
  SetColour(cr, tape);
  cairo_stroke_preserve(cr);
  cairo_set_line_width(cr, 1);
  cairo_set_source_rgba(cr, 0.85, 0.62, 0.42, 0.35); // the oxide's sheen
  cairo_stroke(cr);

  Roller(cr, leftX, midY, radius - 3, 0.3);
  Roller(cr, rightX, midY, radius - 3, 1.1);

  // Heads: erase and record first, then the three playback heads at growing distances.
  const Colour dim = {0.62, 0.62, 0.58}, lit = {0.96, 0.78, 0.38};
  Head(cr, 118, tapeBottom, "E", dim);
  Head(cr, 142, tapeBottom, "R", dim);
  Head(cr, 184, tapeBottom, "1", lit);
  Head(cr, 218, tapeBottom, "2", lit);
  Head(cr, 256, tapeBottom, "3", lit);

  // Capstan and pinch roller on the upper run.
  const double capX = 184, topY = midY - radius;
  cairo_arc(cr, capX, topY - 9, 7.5, 0, 2 * kPi);
  cairo_set_source_rgb(cr, 0.04, 0.04, 0.04);
  cairo_fill_preserve(cr);
  cairo_set_source_rgba(cr, 1, 1, 1, 0.18);
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
  cairo_arc(cr, capX, topY - 9, 2.2, 0, 2 * kPi);
  cairo_set_source_rgb(cr, 0.7, 0.7, 0.68);
  cairo_fill(cr);
  cairo_arc(cr, capX, topY + 4.5, 2.8, 0, 2 * kPi);
  cairo_set_source_rgb(cr, 0.85, 0.85, 0.83);
  cairo_fill(cr);

  // Direction of travel along the lower run.
  cairo_set_source_rgba(cr, 0.96, 0.78, 0.38, 0.8);
  for (double ax : {104.0}) {
    cairo_move_to(cr, ax - 6, tapeBottom + 7);
    cairo_line_to(cr, ax, tapeBottom + 10);
    cairo_line_to(cr, ax - 6, tapeBottom + 13);
    cairo_close_path(cr);
    cairo_fill(cr);
  }

  // Legend inside the glass.
  cairo_set_source_rgba(cr, 0.80, 0.80, 0.76, 0.85);
  Text(cr, {gFonts->sansBold, 7, 1.0, 1.2}, 184, midY + 3, "TAPE LOOP 1.8 s", Align::Centre);
  cairo_restore(cr);

  // Reflection across the glass.
  cairo_save(cr);
  RoundedRect(cr, x, y, w, h, 8);
  cairo_clip(cr);
  cairo_move_to(cr, x + 40, y);
  cairo_line_to(cr, x + 150, y);
  cairo_line_to(cr, x + 70, y + h);
  cairo_line_to(cr, x - 40, y + h);
  cairo_close_path(cr);
  FillGradient(cr, cairo_pattern_create_linear(x, y, x + 120, y + h),
               {{0, {1, 1, 1}, 0.10}, {1, {1, 1, 1}, 0.0}});
  cairo_restore(cr);
}

// The readout's window: the label appears inside it while a value is shown.
void ReadoutWindow(cairo_t *cr) {
  const Box &b = panel::kReadout;
  RoundedRect(cr, b.left - 4, b.top - 4, b.right - b.left + 8, b.bottom - b.top + 8, 3);
  cairo_set_source_rgba(cr, 0, 0, 0, 0.5);
  cairo_fill(cr);
  RoundedRect(cr, b.left - 3, b.top - 2, b.right - b.left + 6, b.bottom - b.top + 6, 3);
  cairo_set_source_rgba(cr, 1, 1, 1, 0.12);
  cairo_fill(cr);
  cairo_rectangle(cr, b.left - 2, b.top - 2, b.right - b.left + 4, b.bottom - b.top + 4);
  cairo_set_source_rgb(cr, 0.02, 0.02, 0.02);
  cairo_fill(cr);
  cairo_rectangle(cr, b.left + 0.5, b.top + 0.5, b.right - b.left - 1, b.bottom - b.top - 1);
  cairo_set_source_rgb(cr, 0.3, 0.3, 0.3);
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
}

// The information area: a chrome-edged badge; a click on it shows the information screen.
void InfoBadge(cairo_t *cr) {
  const Box &b = panel::kInfo;
  const double x = b.left + 2, y = b.top + 2, w = b.right - b.left - 4, h = b.bottom - b.top - 4;
  RoundedRect(cr, x + 0.5, y + 1.5, w, h, 6);
  cairo_set_source_rgba(cr, 0, 0, 0, 0.5);
  cairo_fill(cr);
  RoundedRect(cr, x, y, w, h, 6);
  FillGradient(cr, cairo_pattern_create_linear(x, y, x, y + h),
               {{0, {0.92, 0.92, 0.90}}, {1, {0.42, 0.42, 0.41}}});
  RoundedRect(cr, x + 2, y + 2, w - 4, h - 4, 4.5);
  FillGradient(cr, cairo_pattern_create_linear(x, y, x, y + h),
               {{0, {0.16, 0.17, 0.17}}, {1, {0.06, 0.065, 0.065}}});

  // An "i" in a ring over the two things the screen explains.
  const Colour cream = {0.93, 0.88, 0.76}, amber = {0.96, 0.78, 0.38};
  const double ix = b.CenterX(), iy = y + 17;
  cairo_arc(cr, ix, iy, 8.5, 0, 2 * kPi);
  cairo_set_line_width(cr, 1.6);
  SetColour(cr, amber);
  cairo_stroke(cr);
  Text(cr, {gFonts->serifBold, 13}, ix, iy + 4.6, "i", Align::Centre);
  SetColour(cr, cream);
  Text(cr, {gFonts->sansBold, 8.5, 1.0, 1.2}, ix, y + 38, "INFO", Align::Centre);
  Text(cr, {gFonts->sansBold, 6.5, 1.0, 0.7}, ix, y + 49, "MIDI LEARN", Align::Centre);
}

// A push button (Hack): red in a chrome bezel, its name in capitals below.
void PushButton(cairo_t *cr, const ParamInfoRow &row, Colour labelInk) {
  const PanelControl &c = row.control;
  const Box &b = c.box;
  const double cx = b.CenterX(), cy = b.CenterY();
  cairo_arc(cr, cx + 0.5, cy + 1.5, 15, 0, 2 * kPi);
  cairo_set_source_rgba(cr, 0, 0, 0, 0.5);
  cairo_fill(cr);
  cairo_arc(cr, cx, cy, 14.5, 0, 2 * kPi);
  FillGradient(cr, cairo_pattern_create_linear(cx, cy - 15, cx, cy + 15),
               {{0, {0.95, 0.95, 0.93}}, {1, {0.35, 0.35, 0.35}}});
  cairo_arc(cr, cx, cy, 12, 0, 2 * kPi);
  cairo_set_source_rgb(cr, 0.05, 0.05, 0.05);
  cairo_fill(cr);
  cairo_arc(cr, cx, cy, 10.5, 0, 2 * kPi);
  FillGradient(cr, cairo_pattern_create_radial(cx - 3, cy - 4, 1, cx, cy, 11),
               {{0, {1.0, 0.45, 0.38}}, {0.6, {0.78, 0.10, 0.08}}, {1, {0.45, 0.04, 0.03}}});
  std::string name = row.name;
  for (char &letter : name)
    letter = char(std::toupper(static_cast<unsigned char>(letter)));
  SetColour(cr, labelInk);
  Text(cr, {gFonts->sansBold, 9, 1.0, 1.0}, c.labelX, c.labelY, name, Align::Centre);
}

// The scale printed round a knob: 11 ticks over the 270 degree sweep.
void KnobScale(cairo_t *cr, const Box &b, Colour ink) {
  const double cx = b.CenterX(), cy = b.CenterY();
  SetColour(cr, ink);
  for (int i = 0; i <= 10; ++i) {
    double a = -kSweep / 2 + kSweep * i / 10.0;
    bool major = i == 0 || i == 5 || i == 10;
    cairo_move_to(cr, DialX(cx, a, 13.2), DialY(cy, a, 13.2));
    cairo_line_to(cr, DialX(cx, a, major ? 17.0 : 15.5), DialY(cy, a, major ? 17.0 : 15.5));
    cairo_set_line_width(cr, major ? 1.4 : 1.0);
    cairo_stroke(cr);
  }
}

// The maker's plaque on the left of the control plate.
void MakersPlaque(cairo_t *cr) {
  const double x = 22, y = 226, w = 128, h = 42;
  RoundedRect(cr, x, y + 1, w, h, 4);
  cairo_set_source_rgba(cr, 1, 1, 1, 0.5);
  cairo_fill(cr);
  RoundedRect(cr, x, y, w, h, 4);
  cairo_set_source_rgb(cr, 0.11, 0.12, 0.12);
  cairo_fill(cr);
  RoundedRect(cr, x + 2.5, y + 2.5, w - 5, h - 5, 2.5);
  cairo_set_source_rgba(cr, 0.93, 0.88, 0.76, 0.6);
  cairo_set_line_width(cr, 0.8);
  cairo_stroke(cr);
  for (double sx : {x + 7.5, x + w - 7.5}) {
    cairo_arc(cr, sx, y + h / 2, 1.8, 0, 2 * kPi);
    cairo_set_source_rgb(cr, 0.6, 0.6, 0.58);
    cairo_fill(cr);
  }
  SetColour(cr, {0.93, 0.88, 0.76});
  Text(cr, {gFonts->sansBold, 9, 1.0, 1.4}, x + w / 2, y + 18, "ORV AUDIO LAB", Align::Centre);
  SetColour(cr, {0.96, 0.78, 0.38});
  Text(cr, {gFonts->sans, 6.5, 1.0, 1.0}, x + w / 2, y + 31, "THREE-HEAD ECHO", Align::Centre);
}

// A jewel pilot lamp on the right of the control plate, lit.
void PilotLamp(cairo_t *cr, Colour ink) {
  const double cx = panel::kLampX, cy = panel::kLampY;
  cairo_arc(cr, cx + 0.4, cy + 1.2, 9, 0, 2 * kPi);
  cairo_set_source_rgba(cr, 0, 0, 0, 0.4);
  cairo_fill(cr);
  cairo_arc(cr, cx, cy, panel::kLampBezel, 0, 2 * kPi);
  FillGradient(cr, cairo_pattern_create_linear(cx, cy - 9, cx, cy + 9),
               {{0, {0.95, 0.95, 0.93}}, {1, {0.35, 0.35, 0.35}}});
  cairo_arc(cr, cx, cy, panel::kLampLens, 0, 2 * kPi);
  FillGradient(cr, cairo_pattern_create_radial(cx - 1.5, cy - 2, 0.5, cx, cy, 6.5),
               {{0, {1.0, 0.95, 0.75}}, {0.5, {1.0, 0.62, 0.12}}, {1, {0.62, 0.28, 0.02}}});
  EngravedText(cr, {gFonts->sansBold, 7, 1.0, 1.0}, cx, cy + 21, "POWER", Align::Centre, ink,
               {1, 1, 1}, 0.55);
}

void DrawBackground(cairo_surface_t *surface, cairo_t *cr, double scale) {
  const Colour paint = {0.20, 0.25, 0.23};
  const Colour cream = {0.93, 0.88, 0.76}, ink = {0.10, 0.10, 0.11};
  PaintHammertone(surface, scale, 0, 0, kWidth, kPlateTop, paint);
  PaintBrushed(surface, scale, 0, kPlateTop, kWidth, kHeight);

  // Edges: a bevel round the whole face, a groove where deck and plate meet.
  cairo_set_line_width(cr, 1);
  cairo_set_source_rgba(cr, 1, 1, 1, 0.18);
  cairo_move_to(cr, 0.5, kPlateTop - 0.5);
  cairo_line_to(cr, 0.5, 0.5);
  cairo_line_to(cr, kWidth - 0.5, 0.5);
  cairo_stroke(cr);
  cairo_set_source_rgba(cr, 0, 0, 0, 0.5);
  cairo_move_to(cr, kWidth - 0.5, 0.5);
  cairo_line_to(cr, kWidth - 0.5, kHeight - 0.5);
  cairo_line_to(cr, 0.5, kHeight - 0.5);
  cairo_stroke(cr);
  cairo_rectangle(cr, 0, kPlateTop, kWidth, 2);
  cairo_set_source_rgba(cr, 0, 0, 0, 0.55);
  cairo_fill(cr);
  cairo_rectangle(cr, 0, kPlateTop + 2, kWidth, 1);
  cairo_set_source_rgba(cr, 1, 1, 1, 0.45);
  cairo_fill(cr);

  const double left = kScrewInset, right = kWidth - kScrewInset;
  for (auto [sx, sy, a] : {std::tuple{left, kScrewInset, 0.4},
                           {right, kScrewInset, 1.2},
                           {left, kPlateTop - kScrewInset, 2.1},
                           {right, kPlateTop - kScrewInset, 0.9},
                           {left, kHeight - kScrewInset, 1.6},
                           {right, kHeight - kScrewInset, 0.2}})
    Screw(cr, sx, sy, a);

  TapeWindow(cr);
  InfoBadge(cr);
  ReadoutWindow(cr);
  for (const ParamInfoRow &row : ParamInfo)
    if (row.control.kind == Control::kButton)
      PushButton(cr, row, cream);

  // Name and model line on the deck.
  EngravedText(cr, {gFonts->serifBold, 34, 1.0, 0.5}, 22, 182, "Vorlen", Align::Left, cream,
               {0, 0, 0}, 0.6);
  SetColour(cr, {0.96, 0.78, 0.38});
  Text(cr, {gFonts->sansBold, 7.5, 1.0, 1.6}, 24, 196, "STEREO TAPE ECHO", Align::Left);

  // Knob labels at their rows' places above the knobs, scales round them.
  for (const ParamInfoRow &row : ParamInfo) {
    const PanelControl &c = row.control;
    if (c.kind != Control::kKnob)
      continue;
    KnobScale(cr, c.box, ink);
    EngravedText(cr, {gFonts->sansBold, 9.5}, c.labelX, c.labelY, row.name, Align::Centre, ink,
                 {1, 1, 1}, 0.55);
  }

  // Switches: a dark slot holds them, from the first one's left to the last one's right.
  const PanelControl *first = nullptr, *last = nullptr;
  for (const ParamInfoRow &row : ParamInfo)
    if (row.control.kind == Control::kSwitch) {
      first = first ? first : &row.control;
      last = &row.control;
    }
  if (first) {
    const Box &a = first->box, &b = last->box;
    RoundedRect(cr, a.left - 3, a.top - 2.5, b.right - a.left + 6, kHeight, 3);
    cairo_set_source_rgb(cr, 0.12, 0.12, 0.13);
    cairo_fill(cr);
  }
  // Their names on the label line above; a name moved out to the side (between the knobs)
  // reaches its switch with a leader line, 3 pixels over the name's baseline and down to 3
  // pixels over the switch.
  const TextStyle switchStyle = {gFonts->sansBold, 8, 0.92};
  for (const ParamInfoRow &row : ParamInfo) {
    const PanelControl &c = row.control;
    if (c.kind != Control::kSwitch)
      continue;
    EngravedText(cr, switchStyle, c.labelX, c.labelY, row.name, Align::Centre, ink, {1, 1, 1},
                 0.55);
    const double to = c.box.CenterX();
    if (c.labelX == to)
      continue;
    const double half = TextWidth(cr, switchStyle, row.name) / 2 + 2;
    const double from = c.labelX + (c.labelX < to ? half : -half);
    cairo_move_to(cr, from, c.labelY - 3);
    cairo_line_to(cr, to, c.labelY - 3);
    cairo_line_to(cr, to, c.box.top - 3);
    SetColour(cr, ink);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
  }

  MakersPlaque(cr);
  PilotLamp(cr, ink);
}

// ---- Knob strip

constexpr double kSkirtRadius = 10.8;

// The knob without its pointer.
void DrawKnobBody(cairo_t *cr, double cx, double cy) {
  // Shadow on the plate.
  cairo_arc(cr, cx + 0.3, cy + 0.9, 11.2, 0, 2 * kPi);
  cairo_set_source_rgba(cr, 0, 0, 0, 0.35);
  cairo_fill(cr);
  // Skirt: dark gunmetal with a lit upper edge.
  cairo_arc(cr, cx, cy, kSkirtRadius, 0, 2 * kPi);
  FillGradient(cr, cairo_pattern_create_linear(cx, cy - 11, cx, cy + 11),
               {{0, {0.55, 0.56, 0.57}}, {1, {0.14, 0.14, 0.15}}});
  // Body: black, lit from the upper left.
  cairo_arc(cr, cx, cy, 8.3, 0, 2 * kPi);
  FillGradient(cr, cairo_pattern_create_radial(cx - 3, cy - 3.5, 0.5, cx, cy, 8.5),
               {{0, {0.36, 0.36, 0.37}}, {1, {0.05, 0.05, 0.055}}});
}

void DrawKnobPointer(cairo_t *cr, double cx, double cy, double angle) {
  // Pointer: a white line from the centre onto the skirt, outlined in black. It is clipped to the
  // whole device pixels inside the skirt, which are opaque in every frame: all frames share one
  // transparent edge, so a frame drawn over another leaves no trace of the old pointer.
  cairo_save(cr);
  cairo_matrix_t panelToDevice;
  cairo_get_matrix(cr, &panelToDevice);
  double dcx = cx, dcy = cy, left = cx - kKnobSize / 2.0, top = cy - kKnobSize / 2.0;
  double right = cx + kKnobSize / 2.0, bottom = cy + kKnobSize / 2.0;
  cairo_user_to_device(cr, &dcx, &dcy);
  cairo_user_to_device(cr, &left, &top);
  cairo_user_to_device(cr, &right, &bottom);
  const double reach = kSkirtRadius * panelToDevice.xx - 0.05; // in device pixels
  cairo_identity_matrix(cr);
  for (long y = std::lround(top); y < std::lround(bottom); ++y)
    for (long x = std::lround(left); x < std::lround(right); ++x) {
      double fx = std::fmax(std::fabs(x - dcx), std::fabs(x + 1 - dcx));
      double fy = std::fmax(std::fabs(y - dcy), std::fabs(y + 1 - dcy));
      if (std::hypot(fx, fy) < reach)
        cairo_rectangle(cr, x, y, 1, 1);
    }
  cairo_set_matrix(cr, &panelToDevice);
  cairo_clip(cr);
  double x0 = DialX(cx, angle, 2.0), y0 = DialY(cy, angle, 2.0);
  double x1 = DialX(cx, angle, 10.0), y1 = DialY(cy, angle, 10.0);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_move_to(cr, x0, y0);
  cairo_line_to(cr, x1, y1);
  cairo_set_source_rgba(cr, 0, 0, 0, 0.8);
  cairo_set_line_width(cr, 3.4);
  cairo_stroke(cr);
  cairo_move_to(cr, x0, y0);
  cairo_line_to(cr, x1, y1);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_set_line_width(cr, 1.8);
  cairo_stroke(cr);
  cairo_restore(cr);
}

// The knob's body is drawn once and copied into every frame, so that all frames have the same
// pixels but for the pointer; each pointer is drawn in its frame moved by whole device pixels.
void DrawKnobStrip(cairo_surface_t *, cairo_t *cr, double) {
  cairo_matrix_t panelToDevice;
  cairo_get_matrix(cr, &panelToDevice);
  const int cell = int(std::lround(kKnobSize * panelToDevice.yy)); // device pixels
  cairo_surface_t *body = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, cell, cell);
  cairo_t *bodyContext = cairo_create(body);
  cairo_set_matrix(bodyContext, &panelToDevice);
  DrawKnobBody(bodyContext, kKnobSize / 2.0, kKnobSize / 2.0);
  cairo_destroy(bodyContext);
  for (int i = 0; i < kKnobFrames; ++i) {
    double angle = -kSweep / 2 + kSweep * i / (kKnobFrames - 1);
    cairo_save(cr);
    cairo_identity_matrix(cr);
    cairo_translate(cr, 0, i * cell);
    cairo_set_source_surface(cr, body, 0, 0);
    cairo_rectangle(cr, 0, 0, cell, cell);
    cairo_fill(cr);
    cairo_transform(cr, &panelToDevice);
    DrawKnobPointer(cr, kKnobSize / 2.0, kKnobSize / 2.0, angle);
    cairo_restore(cr);
  }
  cairo_surface_destroy(body);
}

// ---- Head switch: a slide switch; off has the thumb left on a dark track, on has it right with
// the track lit amber.

void DrawSwitch(cairo_t *cr, double top, bool on) {
  const double w = kSwitchWidth, h = kSwitchHeight;
  // Bezel: the recess in the slot.
  cairo_rectangle(cr, 0, top, w, h);
  cairo_set_source_rgb(cr, 0.12, 0.12, 0.13);
  cairo_fill(cr);
  RoundedRect(cr, 1.5, top + 1.5, w - 3, h - 3, 3);
  cairo_set_source_rgb(cr, 0.03, 0.03, 0.03);
  cairo_fill_preserve(cr);
  cairo_set_source_rgba(cr, 1, 1, 1, 0.15);
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
  // Track.
  RoundedRect(cr, 3, top + 3, w - 6, h - 6, 2);
  if (on) {
    FillGradient(cr, cairo_pattern_create_linear(0, top + 3, 0, top + h - 3),
                 {{0, {1.0, 0.86, 0.45}}, {1, {0.95, 0.55, 0.10}}});
  } else {
    cairo_set_source_rgb(cr, 0.20, 0.20, 0.21);
    cairo_fill(cr);
  }
  // Thumb.
  const double tw = 10, tx = on ? w - 2 - tw : 2;
  RoundedRect(cr, tx, top + 2, tw, h - 4, 2);
  FillGradient(cr, cairo_pattern_create_linear(0, top + 2, 0, top + h - 2),
               {{0, {0.88, 0.88, 0.86}}, {1, {0.42, 0.42, 0.42}}}, Fill::KeepPath);
  cairo_set_source_rgba(cr, 0, 0, 0, 0.8);
  cairo_set_line_width(cr, 0.8);
  cairo_stroke(cr);
  for (double gx : {tx + 3.5, tx + 5, tx + 6.5}) { // grip lines
    cairo_move_to(cr, gx, top + 4.5);
    cairo_line_to(cr, gx, top + h - 4.5);
  }
  cairo_set_source_rgba(cr, 0, 0, 0, 0.45);
  cairo_set_line_width(cr, 0.7);
  cairo_stroke(cr);
}

void DrawSwitchStates(cairo_surface_t *, cairo_t *cr, double) {
  for (bool on : {false, true}) {
    cairo_save(cr);
    ClipToCell(cr, 0, on ? kSwitchHeight : 0, kSwitchWidth, kSwitchHeight);
    DrawSwitch(cr, on ? kSwitchHeight : 0, on);
    cairo_restore(cr);
  }
}

// ---- Information screen: a card over a dimmed panel; a click anywhere closes it.

void DrawInfoScreen(cairo_surface_t *, cairo_t *cr, double) {
  cairo_set_source_rgba(cr, 0, 0, 0, 0.55);
  cairo_paint(cr);
  const double x = 70, y = 22, w = 320, h = 246;
  RoundedRect(cr, x + 1, y + 3, w, h, 10);
  cairo_set_source_rgba(cr, 0, 0, 0, 0.6);
  cairo_fill(cr);
  RoundedRect(cr, x, y, w, h, 10);
  FillGradient(cr, cairo_pattern_create_linear(0, y, 0, y + h),
               {{0, {0.95, 0.92, 0.84}}, {1, {0.86, 0.82, 0.72}}}, Fill::KeepPath);
  cairo_set_source_rgb(cr, 0.20, 0.25, 0.23);
  cairo_set_line_width(cr, 2);
  cairo_stroke(cr);

  const Colour ink = {0.12, 0.13, 0.13}, green = {0.16, 0.30, 0.25}, rust = {0.62, 0.25, 0.10};
  const double cx = x + w / 2;
  SetColour(cr, green);
  Text(cr, {gFonts->serifBold, 30}, cx, y + 40, "Vorlen", Align::Centre);
  SetColour(cr, rust);
  Text(cr, {gFonts->sansBold, 8, 1.0, 1.6}, cx, y + 54, "STEREO TAPE ECHO", Align::Centre);
  SetColour(cr, ink);
  Text(cr, {gFonts->sans, 9}, cx, y + 70, kVorlenVendor, Align::Centre);
  cairo_rectangle(cr, x + 24, y + 80, w - 48, 1);
  cairo_set_source_rgba(cr, 0.2, 0.25, 0.23, 0.5);
  cairo_fill(cr);

  SetColour(cr, green);
  Text(cr, {gFonts->sansBold, 10.5}, x + 24, y + 99, "MIDI learn", Align::Left);
  const char *steps[3][2] = {{"1", "Right-click a knob, a head switch or Hack."},
                             {"2", "Choose \"MIDI Learn\" from its menu."},
                             {"3", "Move a controller: it now drives that control."}};
  for (int i = 0; i < 3; ++i) {
    const double ly = y + 118 + i * 18;
    cairo_arc(cr, x + 31, ly - 3.3, 6, 0, 2 * kPi);
    SetColour(cr, rust);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    Text(cr, {gFonts->sansBold, 8}, x + 31, ly, steps[i][0], Align::Centre);
    SetColour(cr, ink);
    Text(cr, {gFonts->sans, 9.5}, x + 43, ly, steps[i][1], Align::Left);
  }
  SetColour(cr, ink);
  Text(cr, {gFonts->sans, 8.5}, x + 24, y + 182, "\"MIDI CC#\" in the menu clears the controller;",
       Align::Left);
  Text(cr, {gFonts->sans, 8.5}, x + 24, y + 194, "\"Parameter\" cancels a learn still waiting.",
       Align::Left);
  Text(cr, {gFonts->sans, 8.5}, x + 24, y + 210,
       "Shift-drag: fine moves.  Ctrl-click: back to the middle.", Align::Left);
  SetColour(cr, rust);
  Text(cr, {gFonts->sansBold, 8, 1.0, 0.8}, cx, y + 234, "CLICK TO CLOSE", Align::Centre);
}

// ---- Files

bool Write(cairo_surface_t *surface, const std::string &path) {
  cairo_surface_flush(surface);
  cairo_status_t status = cairo_surface_write_to_png(surface, path.c_str());
  if (status != CAIRO_STATUS_SUCCESS) {
    std::fprintf(stderr, "vorlen_draw_artwork: cannot write %s: %s\n", path.c_str(),
                 cairo_status_to_string(status));
    return false;
  }
  return true;
}

// A picture: `cells` images of cellWidth x cellHeight panel pixels stacked top to bottom. At a
// scale each cell takes panel::DeviceLength of its width and height in device pixels, so that the
// widget kit finds every cell on whole device pixels; a picture of one cell is drawn at the scale
// itself, the same on both axes, so that it lies under the controls as the panel places them.
struct Picture {
  panel::Picture resource;
  int cellWidth, cellHeight, cells;
  void (*draw)(cairo_surface_t *surface, cairo_t *cr, double scale);
};

bool DrawAll(const std::string &outDir) {
  const Picture pictures[] = {
      {panel::kBackgroundPicture, kWidth, kHeight, 1, DrawBackground},
      {panel::kInfoPicture, kWidth, kHeight, 1, DrawInfoScreen},
      {panel::kKnobStripPicture, kKnobSize, kKnobSize, kKnobFrames, DrawKnobStrip},
      {panel::kSwitchPicture, kSwitchWidth, kSwitchHeight, 2, DrawSwitchStates},
  };
  bool ok = true;
  for (int step = 0; step < panel::kNumScales; ++step) {
    const double scale = panel::ScaleAt(step);
    for (const Picture &p : pictures) {
      const int cellWidth = panel::DeviceLength(p.cellWidth, scale);
      const int cellHeight = panel::DeviceLength(p.cellHeight, scale);
      cairo_surface_t *surface =
          cairo_image_surface_create(CAIRO_FORMAT_ARGB32, cellWidth, cellHeight * p.cells);
      cairo_t *cr = cairo_create(surface);
      if (p.cells > 1)
        cairo_scale(cr, double(cellWidth) / p.cellWidth, double(cellHeight) / p.cellHeight);
      else
        cairo_scale(cr, scale, scale);
      p.draw(surface, cr, scale);
      cairo_destroy(cr);
      char name[32];
      if (step == 0)
        std::snprintf(name, sizeof name, "bmp%05d.png", int(p.resource));
      else
        std::snprintf(name, sizeof name, "bmp%05d@%gx.png", int(p.resource), scale);
      ok = Write(surface, outDir + "/" + name) && ok;
      cairo_surface_destroy(surface);
    }
  }
  return ok;
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: vorlen_draw_artwork OUT_DIR FONT_DIR\n");
    return 2;
  }
  bool ok;
  {
    Fonts fonts;
    if (!fonts.Load(argv[2]))
      return 1;
    gFonts = &fonts;
    ok = DrawAll(argv[1]);
    gFonts = nullptr;
  }
  return ok ? 0 : 1;
}
