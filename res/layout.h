// The main dialog's layout as data: the same values as kelvor.rc, for the
// Linux window and for the test that reads the compiled template back.
// Positions and sizes are dialog units of the dialog's font.
#pragma once

#include <cstdint>
#include <span>

#include "resource.h"

enum class ControlClass : uint16_t { Button = 0x0080, Static = 0x0082 };

struct DialogControl {
  ControlClass controlClass;
  uint16_t id;  // 0xFFFF for controls that no code looks up
  const char* text;
  int16_t x, y, width, height;
  uint32_t style;
};

inline constexpr uint16_t UNNAMED_CONTROL = 0xFFFF;

// The style bits that the code reads out of the layout.
inline constexpr uint32_t WS_DISABLED_BIT = 0x08000000;
inline constexpr uint32_t WS_TABSTOP_BIT = 0x00010000;
inline constexpr uint32_t WS_GROUP_BIT = 0x00020000;
inline constexpr uint32_t BS_TYPE_MASK = 0x0000000F;
inline constexpr uint32_t BS_GROUPBOX_TYPE = 0x00000007;

inline constexpr uint32_t PUSH_BUTTON_STYLE = 0x50010000;           // child, visible, tab stop
inline constexpr uint32_t DISABLED_PUSH_BUTTON_STYLE = 0x58010000;  // the same, disabled
inline constexpr uint32_t LABEL_STYLE = 0x50020202;                 // group, right, centred vertically
inline constexpr uint32_t VALUE_FIELD_STYLE = 0x50021201;           // group, centred, sunken
inline constexpr uint32_t GROUP_BOX_STYLE = 0x50000007;

struct DialogLayout {
  uint32_t style;
  int16_t x, y, width, height;
  const char* caption;
  uint16_t fontPointSize;
  const char* fontFace;
  std::span<const DialogControl> controls;
};

// In template order: creation, tab and stacking order (the first on top).
inline constexpr DialogControl MAIN_DIALOG_CONTROLS[] = {
    {ControlClass::Button, IDC_GET_NET_TIME, "&Get Net Time", 161, 20, 60, 14, PUSH_BUTTON_STYLE},
    {ControlClass::Button, IDC_ADJUST_PC_TIME, "&Adjust PC Time", 161, 94, 60, 14, DISABLED_PUSH_BUTTON_STYLE},
    {ControlClass::Static, UNNAMED_CONTROL, "Time:", 8, 95, 28, 13, LABEL_STYLE},
    {ControlClass::Static, IDC_PC_TIME, "Static", 45, 95, 92, 12, VALUE_FIELD_STYLE},
    {ControlClass::Static, UNNAMED_CONTROL, "Time:", 8, 21, 29, 11, LABEL_STYLE},
    {ControlClass::Static, IDC_NET_TIME, "", 45, 21, 92, 12, VALUE_FIELD_STYLE},
    {ControlClass::Static, UNNAMED_CONTROL, "Offset:", 9, 114, 26, 12, LABEL_STYLE},
    {ControlClass::Static, IDC_OFFSET, "", 45, 114, 92, 12, VALUE_FIELD_STYLE},
    {ControlClass::Button, UNNAMED_CONTROL, "Your Computer", 6, 78, 226, 57, GROUP_BOX_STYLE},
    {ControlClass::Button, UNNAMED_CONTROL, "Internet", 6, 8, 226, 58, GROUP_BOX_STYLE},
    {ControlClass::Static, UNNAMED_CONTROL, "Server:", 8, 41, 30, 12, LABEL_STYLE},
    {ControlClass::Static, IDC_SERVER, "", 44, 41, 93, 12, VALUE_FIELD_STYLE},
};

inline constexpr DialogLayout MAIN_DIALOG_LAYOUT = {
    0x80C800C0,  // popup, caption, system menu, modal frame, font given
    0, 0, 238, 140,
    "Kelvor",
    8,
    "MS Sans Serif",
    MAIN_DIALOG_CONTROLS,
};
