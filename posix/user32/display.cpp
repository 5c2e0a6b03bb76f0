// The display: opened once with FLTK's options, the window icon, the dialog frame, the keyboard focus.

#include <FL/Fl.H>
#include <FL/Fl_RGB_Image.H>
#include <FL/Fl_Window.H>
#include <FL/x.H>
#include <X11/Xatom.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "user32_private.h"
#include "window_icon.h"

namespace user32 {

namespace {

// Chosen when the display opens; none before.
std::optional<DialogFont> dialogFont;

// Every window carries the program's icon (_NET_WM_ICON) for task switchers
// and title bars; FLTK keeps copies of the images.
void SetWindowIcons()
{
  std::vector<std::unique_ptr<Fl_RGB_Image>> images;
  std::vector<const Fl_RGB_Image*> pointers;
  for (int i = 0; i < WINDOW_ICON_COUNT; ++i) {
    const WindowIcon& icon = WINDOW_ICONS[i];
    images.push_back(std::make_unique<Fl_RGB_Image>(icon.rgba, icon.size, icon.size, 4));
    pointers.push_back(images.back().get());
  }
  Fl_Window::default_icons(pointers.data(), static_cast<int>(pointers.size()));
}

// FLTK 1.3 reads its options on first use (a button taking the focus asks
// for the visible-focus one) through Fl_Preferences, whose destructor then
// rewrites ~/.fltk/fltk.org/fltk.prefs, and as root creates
// /etc/fltk/fltk.org/fltk.prefs. Kelvor keeps no files and takes no
// settings: with the options flagged as read (the flag is private, so it is
// reached by its symbol) FLTK's own defaults apply and no preferences open.
void UseDefaultFltkOptions()
{
  extern unsigned char fltkOptionsRead asm("_ZN2Fl13options_read_E");
  fltkOptionsRead = 1;
  Fl::option(Fl::OPTION_ARROW_FOCUS, false);
  Fl::option(Fl::OPTION_VISIBLE_FOCUS, true);
  Fl::option(Fl::OPTION_DND_TEXT, true);
  Fl::option(Fl::OPTION_SHOW_TOOLTIPS, true);
  Fl::option(Fl::OPTION_FNFC_USES_GTK, true);
}

// Whether the X keyboard focus is on this window or on its window manager's
// frame around it.
bool HoldsInputFocus(Window own, Window focus)
{
  const Window root = DefaultRootWindow(fl_display);
  for (Window window = own; window != None && window != root;) {
    if (window == focus)
      return true;
    Window rootReturn, parent;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(fl_display, window, &rootReturn, &parent, &children, &count))
      return false;
    if (children != nullptr)
      XFree(children);
    window = parent;
  }
  return false;
}

}  // namespace

// Opens the display once; the dialog font chosen for it.
const DialogFont& OpenDisplay()
{
  if (dialogFont)
    return *dialogFont;
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    char path[4096];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    path[length > 0 ? length : 0] = '\0';
    std::fprintf(stderr, "Kelvor needs a graphical display (none could be opened); to try it without one: "
                         "xvfb-run -a %s\n",
                 length > 0 ? path : "kelvor");
    std::exit(1);
  }
  UseDefaultFltkOptions();
  // Holding FLTK's lock makes Fl::awake usable from the fetch thread.
  Fl::lock();
  LoadWineFonts();
  fl_open_display(display);
  dialogFont = ChooseDialogFont(DesktopFontDpi(display));
  SetWindowIcons();
  UsePlainLabels();
  Fl::background(0xC0, 0xC0, 0xC0);
  Fl::foreground(0, 0, 0);
  return *dialogFont;
}

// No resizing, no minimise or maximise box: a modal dialog frame with a
// title, a system menu and a close box.
void SetDialogFrameHints(Fl_Window* window)
{
  const Window xid = fl_xid(window);
  const Atom motifHints = XInternAtom(fl_display, "_MOTIF_WM_HINTS", False);
  const long MWM_HINTS_FUNCTIONS = 1, MWM_HINTS_DECORATIONS = 2;
  const long MWM_FUNC_MOVE = 4, MWM_FUNC_CLOSE = 32;
  const long MWM_DECOR_BORDER = 2, MWM_DECOR_TITLE = 8, MWM_DECOR_MENU = 16;
  long hints[5] = {MWM_HINTS_FUNCTIONS | MWM_HINTS_DECORATIONS, MWM_FUNC_MOVE | MWM_FUNC_CLOSE,
                   MWM_DECOR_BORDER | MWM_DECOR_TITLE | MWM_DECOR_MENU, 0, 0};
  XChangeProperty(fl_display, xid, motifHints, motifHints, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(hints), 5);
  const Atom windowType = XInternAtom(fl_display, "_NET_WM_WINDOW_TYPE", False);
  Atom dialogType = XInternAtom(fl_display, "_NET_WM_WINDOW_TYPE_DIALOG", False);
  XChangeProperty(fl_display, xid, windowType, XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&dialogType), 1);
  XFlush(fl_display);
}

// With the focus following the pointer (an X server without a window
// manager), the window under the pointer holds it.
bool HasKeyboardFocus(Fl_Window* window)
{
  Window focus = None;
  int revertTo = 0;
  XGetInputFocus(fl_display, &focus, &revertTo);
  if (focus == PointerRoot) {
    Window root, child = None;
    int rootX, rootY, x, y;
    unsigned buttons;
    XQueryPointer(fl_display, DefaultRootWindow(fl_display), &root, &child, &rootX, &rootY, &x, &y, &buttons);
    focus = child;
  }
  return focus != None && HoldsInputFocus(fl_xid(window), focus);
}

}  // namespace user32
