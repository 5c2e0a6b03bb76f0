// The window's icon, square RGBA images of kelvor.svg generated at build time
// (cmake/icon_pixels.cpp), smallest first.
#pragma once

struct WindowIcon {
  int size;                    // width and height in pixels
  const unsigned char* rgba;   // size * size pixels, 4 bytes each
};

extern const WindowIcon WINDOW_ICONS[];
extern const int WINDOW_ICON_COUNT;
