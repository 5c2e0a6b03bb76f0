// The dialog font: face and size at the desktop's font resolution, base units, plain labels.

#include <FL/Fl.H>
#include <FL/fl_draw.H>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include <fontconfig/fontconfig.h>

#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "layout.h"
#include "user32_private.h"

namespace user32 {

namespace {

// The dialog font is 8 point at the desktop's font resolution, as Windows
// sizes it: an em of MulDiv(8, dpi, 72) pixels (lfHeight = -that).
constexpr int DIALOG_FONT_POINTS = 8;
// FLTK's own label type reads "@" as a symbol; Windows statics show it.
constexpr Fl_Labeltype PLAIN_LABEL = FL_FREE_LABELTYPE;

// Debian's fonts-wine ships the bitmap "MS Sans Serif" as one face with
// strikes 13, 16 and 20 pixels high (8 point at 96, 120 and 144 dpi), but
// fontconfig rejects bitmap fonts by default. Its .fon files hold the same
// face again in other strikes; left out, so that each size has one source.
constexpr char WINE_FONT_CONFIG[] = R"(<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "fonts.dtd">
<fontconfig>
  <dir>/usr/share/wine/fonts</dir>
  <selectfont>
    <rejectfont><glob>/usr/share/wine/fonts/*.fon</glob></rejectfont>
    <acceptfont><pattern>
      <patelt name="family"><string>MS Sans Serif</string></patelt>
    </pattern></acceptfont>
  </selectfont>
</fontconfig>
)";
// Scalable faces for the resolutions that no strike fits: fonts-wine's
// Tahoma, the nearest to the Windows look, else one that every desktop has.
constexpr char SCALABLE_FACE[] = "Tahoma";
constexpr char FALLBACK_FACE[] = "DejaVu Sans";

void DrawPlainLabel(const Fl_Label* label, int x, int y, int w, int h, Fl_Align align)
{
  fl_font(label->font, label->size);
  fl_color(static_cast<Fl_Color>(label->color));
  fl_draw(label->value, x, y, w, h, align, label->image, 0);
}

void MeasurePlainLabel(const Fl_Label* label, int& w, int& h)
{
  fl_font(label->font, label->size);
  fl_measure(label->value, w, h, 0);
}

bool FontConfigHasFamily(const char* family)
{
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(family));
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  bool found = false;
  FcChar8* matched = nullptr;
  if (match && FcPatternGetString(match, FC_FAMILY, 0, &matched) == FcResultMatch)
    found = strcasecmp(reinterpret_cast<const char*>(matched), family) == 0;
  if (match)
    FcPatternDestroy(match);
  FcPatternDestroy(pattern);
  return found;
}

// The pixel heights of a family's bitmap strikes, smallest first.
std::vector<int> BitmapStrikes(const char* family)
{
  std::vector<int> strikes;
  FcPattern* pattern = FcPatternBuild(nullptr, FC_FAMILY, FcTypeString, family, FC_SCALABLE, FcTypeBool, FcFalse,
                                      static_cast<char*>(nullptr));
  FcObjectSet* objects = FcObjectSetBuild(FC_PIXEL_SIZE, static_cast<char*>(nullptr));
  FcFontSet* fonts = FcFontList(nullptr, pattern, objects);
  for (int i = 0; fonts != nullptr && i < fonts->nfont; ++i) {
    double size = 0;
    for (int n = 0; FcPatternGetDouble(fonts->fonts[i], FC_PIXEL_SIZE, n, &size) == FcResultMatch; ++n)
      strikes.push_back(static_cast<int>(size + 0.5));
  }
  if (fonts)
    FcFontSetDestroy(fonts);
  FcObjectSetDestroy(objects);
  FcPatternDestroy(pattern);
  std::sort(strikes.begin(), strikes.end());
  return strikes;
}

// Makes DIALOG_FONT this face; returns it.
const char* UseDialogFace(const char* face)
{
  static std::string faceName;
  faceName = std::string(" ") + face;  // the leading blank asks FLTK for the regular style
  Fl::set_font(DIALOG_FONT, faceName.c_str());
  return face;
}

// The character height by which Windows sizes a dialog: the face's win
// ascent plus win descent, here at the unrounded 8-point em, so that the
// units scale by dpi / 96 from the 96-dpi layout instead of compounding the
// em's rounding. 0 when the face's file has no such table.
int WindowsCharHeight(const char* family, double emPixels)
{
  FcPattern* pattern = FcPatternBuild(nullptr, FC_FAMILY, FcTypeString, family, FC_PIXEL_SIZE, FcTypeDouble,
                                      emPixels, static_cast<char*>(nullptr));
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  FcPatternDestroy(pattern);
  FcChar8* file = nullptr;
  int index = 0;
  int height = 0;
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  if (match != nullptr && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch &&
      FcPatternGetInteger(match, FC_INDEX, 0, &index) == FcResultMatch && FT_Init_FreeType(&library) == 0 &&
      FT_New_Face(library, reinterpret_cast<const char*>(file), index, &face) == 0) {
    const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    if (os2 != nullptr && face->units_per_EM != 0)
      height = static_cast<int>((os2->usWinAscent + os2->usWinDescent) * emPixels / face->units_per_EM + 0.5);
    FT_Done_Face(face);
  }
  if (library != nullptr)
    FT_Done_FreeType(library);
  if (match != nullptr)
    FcPatternDestroy(match);
  return height;
}

// Dialog base units as Windows computes them: the average width of the 52
// letters, rounded, and the font's height. A bitmap strike's height is its
// own.
void MeasureBaseUnits(DialogFont& font, bool scalable)
{
  fl_font(DIALOG_FONT, font.pixels);
  const int lettersWidth =
      static_cast<int>(fl_width("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") + 0.5);
  font.baseUnitX = (lettersWidth / 26 + 1) / 2;
  font.baseUnitY = fl_height();
  // Xft's height can be shorter than Windows': fonts-wine's Tahoma asks for
  // its typographic ascent, which leaves out the room above for accents.
  if (scalable)
    font.baseUnitY =
        std::max(font.baseUnitY, WindowsCharHeight(font.face, DIALOG_FONT_POINTS * font.dpi / 72.0));
}

}  // namespace

int MulDiv(int number, int numerator, int denominator)
{
  const long long product = static_cast<long long>(number) * numerator;
  const long long half = denominator / 2;
  return static_cast<int>((product >= 0 ? product + half : product - half) / denominator);
}

// Must run before Xft first asks fontconfig, which then keeps this config.
void LoadWineFonts()
{
  FcConfig* config = FcInitLoadConfig();
  FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(WINE_FONT_CONFIG), FcFalse);
  FcConfigBuildFonts(config);
  FcConfigSetCurrent(config);
  FcConfigDestroy(config);  // the current config holds its own reference
}

// The desktop's font resolution as Xft takes it: Xft.dpi from the X
// resources, else 96.
int DesktopFontDpi(Display* display)
{
  const char* value = XGetDefault(display, "Xft", "dpi");
  if (value == nullptr)
    return DEFAULT_DPI;
  char* end = nullptr;
  const double dpi = std::strtod(value, &end);
  return end != value && dpi >= 1 && dpi <= 10000 ? static_cast<int>(dpi + 0.5) : DEFAULT_DPI;
}

// The dialog font: the bitmap "MS Sans Serif" where one of its strikes has
// the em of 8 point at this resolution (a strike's em is its height above
// the baseline), else a scalable face at that em. Needs the display open.
DialogFont ChooseDialogFont(int dpi)
{
  const int emPixels = MulDiv(DIALOG_FONT_POINTS, dpi, 72);
  DialogFont font{nullptr, emPixels, dpi, 0, 0};
  bool scalable = true;
  if (FontConfigHasFamily(MAIN_DIALOG_LAYOUT.fontFace)) {
    font.face = UseDialogFace(MAIN_DIALOG_LAYOUT.fontFace);
    for (const int strike : BitmapStrikes(MAIN_DIALOG_LAYOUT.fontFace)) {
      fl_font(DIALOG_FONT, strike);
      if (fl_height() - fl_descent() == emPixels) {
        font.pixels = strike;
        scalable = false;
        break;
      }
    }
  }
  if (scalable)
    font.face = UseDialogFace(FontConfigHasFamily(SCALABLE_FACE) ? SCALABLE_FACE : FALLBACK_FACE);
  MeasureBaseUnits(font, scalable);
  return font;
}

void UsePlainLabels() { Fl::set_labeltype(PLAIN_LABEL, DrawPlainLabel, MeasurePlainLabel); }

void StyleWidget(Fl_Widget* widget, const DialogFont& font)
{
  widget->labelfont(DIALOG_FONT);
  widget->labelsize(font.pixels);
  widget->labeltype(PLAIN_LABEL);
}

}  // namespace user32
