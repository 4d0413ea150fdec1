// make_fonts: renders the engine's start-up bitmap fonts from free typefaces.
//
// Usage: make_fonts <output folder>
// Writes NAME.fnt (text descriptor) and NAME.png (one RGBA page) for every font in the table below.
//
// Choices:
// - The number in a name is the pixel size of the em (FT_Set_Pixel_Sizes(face, 0, size)).
// - verdana -> DejaVu Sans (Vera/DejaVu share Verdana's wide, open humanist shapes);
//   arial -> Liberation Sans (metric-compatible with Arial);
//   tahoma -> Liberation Sans (Tahoma is a narrow Verdana, its widths sit close to Arial's);
//   coalition -> DejaVu Sans Bold (a heavy title face); solitarium -> DejaVu Serif;
//   display96o (the dialogue view's big text) -> DejaVu Sans Bold.
// - A name ending in "o" is outlined: white glyph over a black outline, 1 px at 12 and 16 pixels,
//   2 px at 36, 3 px at 96. The outline widens each advance by its width so neighbours never paint
//   over each other's white, and the line grows by it above and below.
// - Characters: ISO 8859-1 printable codes 32-126 and 160-255; the char id is the code point
//   (ISO 8859-1 equals Unicode there). Hinted outlines (normal target) with whole-pixel advances,
//   since the engine samples the page with nearest filtering at whole-pixel pen positions.
// - Kerning: pairs from the face's kern table, grid-fitted to whole pixels; zero pairs dropped.
// - One page per font: the engine keeps a single page texture, so everything goes on one
//   power-of-two page, shelf-packed with 2 px between glyphs and the page edge.
// - Plain pages are white everywhere with coverage in alpha (no dark fringes if ever filtered);
//   outlined pages composite the white glyph over the black outline.
// - The output is deterministic: fixed packing order, no time chunk in the PNG.

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_GLYPH_H
#include FT_STROKER_H

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "png_file.h"

namespace {

const char* const kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char* const kDejaVuSansBold = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
const char* const kDejaVuSerif = "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf";
const char* const kLiberationSans = "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf";

struct FontJob {
  const char* name;  // file name without extension
  const char* face_file;
  int pixels;
  int outline;  // outline width in pixels, 0 for none
};

// The fonts the engine loads at start-up, in its order.
const FontJob kJobs[] = {
    {"verdana12", kDejaVuSans, 12, 0},       {"verdana12o", kDejaVuSans, 12, 1},
    {"arial12", kLiberationSans, 12, 0},     {"tahoma12", kLiberationSans, 12, 0},
    {"verdana16", kDejaVuSans, 16, 0},       {"verdana36", kDejaVuSans, 36, 0},
    {"verdana36o", kDejaVuSans, 36, 2},      {"coalition24", kDejaVuSansBold, 24, 0},
    {"solitarium36", kDejaVuSerif, 36, 0},   {"solitarium36o", kDejaVuSerif, 36, 2},
    {"display96o", kDejaVuSansBold, 96, 3},
};

const int kSpacing = 2;  // empty pixels between glyphs and around the page edge

struct Glyph {
  int id = 0;
  int x = 0, y = 0, width = 0, height = 0;
  int xoffset = 0, yoffset = 0, xadvance = 0;
  std::vector<uint8_t> rgba;  // width x height x 4, top-down
};

struct Kerning {
  int first, second, amount;
};

std::vector<int> CharacterCodes() {
  std::vector<int> codes;
  for (int c = 32; c <= 126; ++c) codes.push_back(c);
  for (int c = 160; c <= 255; ++c) codes.push_back(c);
  return codes;
}

int Round26_6(FT_Pos v) { return static_cast<int>(v >= 0 ? (v + 32) >> 6 : -((-v + 32) >> 6)); }

uint8_t ToByte(float v) {
  return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
}

// Renders a copy of the loaded glyph (optionally stroked) to an 8-bit coverage bitmap.
bool RenderCoverage(FT_GlyphSlot slot, FT_Stroker stroker, FT_BitmapGlyph* out) {
  FT_Glyph glyph = nullptr;
  if (FT_Get_Glyph(slot, &glyph) != 0) return false;
  if (stroker != nullptr && FT_Glyph_Stroke(&glyph, stroker, 1) != 0) {
    FT_Done_Glyph(glyph);
    return false;
  }
  if (FT_Glyph_To_Bitmap(&glyph, FT_RENDER_MODE_NORMAL, nullptr, 1) != 0) {
    FT_Done_Glyph(glyph);
    return false;
  }
  *out = reinterpret_cast<FT_BitmapGlyph>(glyph);
  if ((*out)->bitmap.pixel_mode != FT_PIXEL_MODE_GRAY && (*out)->bitmap.rows > 0) {
    FT_Done_Glyph(glyph);
    return false;
  }
  return true;
}

float Coverage(const FT_BitmapGlyph g, int px, int py) {
  // px, py in page-independent glyph space: x right from the pen, y down from the baseline.
  int bx = px - g->left;
  int by = py + g->top;
  if (bx < 0 || by < 0 || bx >= static_cast<int>(g->bitmap.width) || by >= static_cast<int>(g->bitmap.rows))
    return 0.0f;
  return g->bitmap.buffer[by * g->bitmap.pitch + bx] / 255.0f;
}

bool RenderGlyph(FT_Face face, FT_Stroker stroker, int code, int outline, int base, Glyph* out) {
  FT_UInt index = FT_Get_Char_Index(face, static_cast<FT_ULong>(code));
  if (index == 0) {
    std::fprintf(stderr, "make_fonts: face %s lacks character %d\n", face->family_name, code);
    return false;
  }
  if (FT_Load_Glyph(face, index, FT_LOAD_DEFAULT | FT_LOAD_TARGET_NORMAL) != 0) {
    std::fprintf(stderr, "make_fonts: cannot load glyph of character %d\n", code);
    return false;
  }
  FT_GlyphSlot slot = face->glyph;
  out->id = code;
  out->xadvance = Round26_6(slot->advance.x) + outline;

  FT_BitmapGlyph fill = nullptr;
  FT_BitmapGlyph edge = nullptr;
  bool ok = RenderCoverage(slot, nullptr, &fill);
  if (ok && outline > 0) ok = RenderCoverage(slot, stroker, &edge);
  if (!ok) {
    std::fprintf(stderr, "make_fonts: cannot render character %d\n", code);
    if (fill) FT_Done_Glyph(reinterpret_cast<FT_Glyph>(fill));
    return false;
  }

  // Union of the bitmaps' boxes, in glyph space (x right, y down, baseline at 0).
  int left = 0, top = 0, right = 0, bottom = 0;
  bool any = false;
  for (FT_BitmapGlyph g : {fill, edge}) {
    if (g == nullptr || g->bitmap.width == 0 || g->bitmap.rows == 0) continue;
    int l = g->left, t = -g->top;
    int r = l + static_cast<int>(g->bitmap.width), b = t + static_cast<int>(g->bitmap.rows);
    if (!any) {
      left = l, top = t, right = r, bottom = b;
      any = true;
    } else {
      left = std::min(left, l), top = std::min(top, t);
      right = std::max(right, r), bottom = std::max(bottom, b);
    }
  }

  const int shift = (outline + 1) / 2;  // centres the outlined glyph in its widened advance
  if (any) {
    out->width = right - left;
    out->height = bottom - top;
    out->xoffset = left + shift;
    out->yoffset = base + top;
    out->rgba.assign(static_cast<size_t>(out->width) * out->height * 4, 0);
    for (int y = 0; y < out->height; ++y) {
      for (int x = 0; x < out->width; ++x) {
        uint8_t* p = &out->rgba[(static_cast<size_t>(y) * out->width + x) * 4];
        float f = Coverage(fill, left + x, top + y);
        if (edge == nullptr) {
          p[0] = p[1] = p[2] = 255;
          p[3] = ToByte(f);
          continue;
        }
        // White fill over a black outline that covers the fill and a band around it.
        float o = std::max(Coverage(edge, left + x, top + y), f);
        float a = f + o * (1.0f - f);
        uint8_t grey = a > 0.0f ? ToByte(f / a) : 0;
        p[0] = p[1] = p[2] = grey;
        p[3] = ToByte(a);
      }
    }
  }
  FT_Done_Glyph(reinterpret_cast<FT_Glyph>(fill));
  if (edge) FT_Done_Glyph(reinterpret_cast<FT_Glyph>(edge));
  return true;
}

// Shelf packing at a given page width; returns the height used (including the bottom spacing).
int PackShelves(std::vector<Glyph*>& order, int page_width, bool place) {
  int x = kSpacing, y = kSpacing, shelf = 0;
  for (Glyph* g : order) {
    if (g->width == 0 || g->height == 0) continue;
    if (g->width + 2 * kSpacing > page_width) return -1;
    if (x + g->width + kSpacing > page_width) {
      y += shelf + kSpacing;
      x = kSpacing;
      shelf = 0;
    }
    if (place) {
      g->x = x;
      g->y = y;
    }
    x += g->width + kSpacing;
    shelf = std::max(shelf, g->height);
  }
  return y + shelf + kSpacing;
}

int NextPowerOfTwo(int v) {
  int p = 1;
  while (p < v) p <<= 1;
  return p;
}

// Finds the smallest power-of-two page and places every glyph on it.
bool PackPage(std::vector<Glyph>& glyphs, int* page_w, int* page_h) {
  std::vector<Glyph*> order;
  for (Glyph& g : glyphs) order.push_back(&g);
  std::stable_sort(order.begin(), order.end(), [](const Glyph* a, const Glyph* b) {
    if (a->height != b->height) return a->height > b->height;
    if (a->width != b->width) return a->width > b->width;
    return a->id < b->id;
  });
  long best_area = 0;
  for (int w = 16; w <= 4096; w <<= 1) {
    int used = PackShelves(order, w, false);
    if (used < 0) continue;
    int h = NextPowerOfTwo(used);
    if (h > 4096 || h > 2 * w) continue;
    long area = static_cast<long>(w) * h;
    // Smallest area first, then the squarer page, then the wider one.
    bool better = best_area == 0 || area < best_area ||
                  (area == best_area && std::max(w, h) < std::max(*page_w, *page_h)) ||
                  (area == best_area && std::max(w, h) == std::max(*page_w, *page_h) && w > *page_w);
    if (better) {
      best_area = area;
      *page_w = w;
      *page_h = h;
    }
  }
  if (best_area == 0) return false;
  PackShelves(order, *page_w, true);
  return true;
}

bool MakeFont(FT_Library library, const FontJob& job, const std::string& folder) {
  FT_Face face = nullptr;
  if (FT_New_Face(library, job.face_file, 0, &face) != 0) {
    std::fprintf(stderr, "make_fonts: cannot open typeface %s\n", job.face_file);
    return false;
  }
  FT_Stroker stroker = nullptr;
  bool ok = FT_Select_Charmap(face, FT_ENCODING_UNICODE) == 0 &&
            FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(job.pixels)) == 0;
  if (ok && job.outline > 0) {
    ok = FT_Stroker_New(library, &stroker) == 0;
    if (ok)
      FT_Stroker_Set(stroker, job.outline * 64, FT_STROKER_LINECAP_ROUND, FT_STROKER_LINEJOIN_ROUND, 0);
  }
  if (!ok) {
    std::fprintf(stderr, "make_fonts: cannot set up %s at %d pixels\n", job.face_file, job.pixels);
    if (stroker) FT_Stroker_Done(stroker);
    FT_Done_Face(face);
    return false;
  }

  const int base = Round26_6(face->size->metrics.ascender) + job.outline;
  const int line_height = Round26_6(face->size->metrics.height) + 2 * job.outline;

  std::vector<int> codes = CharacterCodes();
  std::vector<Glyph> glyphs(codes.size());
  for (size_t i = 0; ok && i < codes.size(); ++i)
    ok = RenderGlyph(face, stroker, codes[i], job.outline, base, &glyphs[i]);

  std::vector<Kerning> kernings;
  if (ok && FT_HAS_KERNING(face)) {
    for (int first : codes) {
      for (int second : codes) {
        FT_Vector k{};
        if (FT_Get_Kerning(face, FT_Get_Char_Index(face, static_cast<FT_ULong>(first)),
                           FT_Get_Char_Index(face, static_cast<FT_ULong>(second)), FT_KERNING_DEFAULT,
                           &k) != 0)
          continue;
        int amount = Round26_6(k.x);
        if (amount != 0) kernings.push_back({first, second, amount});
      }
    }
  }
  std::string family = face->family_name ? face->family_name : "";
  std::string style = face->style_name ? face->style_name : "";
  if (stroker) FT_Stroker_Done(stroker);
  FT_Done_Face(face);
  if (!ok) return false;

  int page_w = 0, page_h = 0;
  if (!PackPage(glyphs, &page_w, &page_h)) {
    std::fprintf(stderr, "make_fonts: %s does not fit one page\n", job.name);
    return false;
  }

  // Plain pages are white throughout so that coverage alone shapes the glyph.
  const uint8_t clear = job.outline > 0 ? 0 : 255;
  std::vector<uint8_t> page(static_cast<size_t>(page_w) * page_h * 4, 0);
  for (size_t i = 0; i < page.size(); i += 4) page[i] = page[i + 1] = page[i + 2] = clear;
  for (const Glyph& g : glyphs) {
    for (int y = 0; y < g.height; ++y)
      std::memcpy(&page[(static_cast<size_t>(g.y + y) * page_w + g.x) * 4],
                  &g.rgba[static_cast<size_t>(y) * g.width * 4], static_cast<size_t>(g.width) * 4);
  }

  const std::string png_name = std::string(job.name) + ".png";
  if (!tool_png::WritePng("make_fonts", folder + "/" + png_name, page_w, page_h, 4, page)) return false;

  std::string text;
  char line[512];
  std::snprintf(line, sizeof line,
                "info face=\"%s\" style=\"%s\" size=%d bold=%d italic=0 charset=\"ISO-8859-1\" unicode=0 "
                "stretchH=100 smooth=1 aa=1 padding=0,0,0,0 spacing=%d,%d outline=%d\n",
                family.c_str(), style.c_str(), job.pixels, style.find("Bold") != std::string::npos ? 1 : 0,
                kSpacing, kSpacing, job.outline);
  text += line;
  // The engine scans these lines with fixed patterns: keep keys, order and single blanks as they are.
  std::snprintf(line, sizeof line, "common lineHeight=%d base=%d scaleW=%d scaleH=%d pages=1\n", line_height,
                base, page_w, page_h);
  text += line;
  std::snprintf(line, sizeof line, "page id=0 file=\"%s\"\n", png_name.c_str());
  text += line;
  std::snprintf(line, sizeof line, "chars count=%zu\n", glyphs.size());
  text += line;
  for (const Glyph& g : glyphs) {
    // A blank must follow page=: the reader wants one after every value.
    std::snprintf(line, sizeof line,
                  "char id=%d x=%d y=%d width=%d height=%d xoffset=%d yoffset=%d xadvance=%d page=0 chnl=15\n",
                  g.id, g.x, g.y, g.width, g.height, g.xoffset, g.yoffset, g.xadvance);
    text += line;
  }
  std::snprintf(line, sizeof line, "kernings count=%zu\n", kernings.size());
  text += line;
  for (const Kerning& k : kernings) {
    std::snprintf(line, sizeof line, "kerning first=%d second=%d amount=%d\n", k.first, k.second, k.amount);
    text += line;
  }

  const std::string fnt_path = folder + "/" + job.name + ".fnt";
  FILE* file = std::fopen(fnt_path.c_str(), "wb");
  if (file == nullptr) {
    std::fprintf(stderr, "make_fonts: cannot write %s: %s\n", fnt_path.c_str(), std::strerror(errno));
    return false;
  }
  bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  written = std::fclose(file) == 0 && written;
  if (!written) {
    std::fprintf(stderr, "make_fonts: cannot finish %s\n", fnt_path.c_str());
    return false;
  }
  std::printf("%s.fnt: %s %s %d px, outline %d, page %dx%d, %zu kerning pairs\n", job.name, family.c_str(),
              style.c_str(), job.pixels, job.outline, page_w, page_h, kernings.size());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_fonts <output folder>\n");
    return 2;
  }
  const std::string folder = argv[1];
  // Creates the folder and any missing parents.
  for (size_t end = folder.find('/', 1);; end = folder.find('/', end + 1)) {
    std::string prefix = folder.substr(0, end);
    if (!prefix.empty() && mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) {
      std::fprintf(stderr, "make_fonts: cannot create %s: %s\n", prefix.c_str(), std::strerror(errno));
      return 1;
    }
    if (end == std::string::npos) break;
  }
  FT_Library library = nullptr;
  if (FT_Init_FreeType(&library) != 0) {
    std::fprintf(stderr, "make_fonts: cannot start FreeType\n");
    return 1;
  }
  bool ok = true;
  for (const FontJob& job : kJobs) ok = MakeFont(library, job, folder) && ok;
  FT_Done_FreeType(library);
  return ok ? 0 : 1;
}
