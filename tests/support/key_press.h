// Real input for the Windows tests, through Wine's input queue: one key, with
// a modifier held around it, to the active window; a click of the left
// button at the centre of a window.
#pragma once

#include <windows.h>

#include <vector>

// True when every event went into the queue.
inline bool PressKey(WORD key, WORD modifier = 0)
{
  std::vector<INPUT> inputs;
  auto add = [&](WORD virtualKey, bool up) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = virtualKey;
    input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    inputs.push_back(input);
  };
  if (modifier != 0)
    add(modifier, false);
  add(key, false);
  add(key, true);
  if (modifier != 0)
    add(modifier, true);
  return SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT)) == inputs.size();
}

// True when every event went into the queue.
inline bool ClickOn(HWND window)
{
  RECT rect;
  if (!GetWindowRect(window, &rect))
    return false;
  const int x = (rect.left + rect.right) / 2, y = (rect.top + rect.bottom) / 2;
  INPUT inputs[3] = {};
  for (INPUT& input : inputs)
    input.type = INPUT_MOUSE;
  // Absolute positions run from 0 to 65535 across the screen.
  inputs[0].mi.dx = x * 65535 / (GetSystemMetrics(SM_CXSCREEN) - 1);
  inputs[0].mi.dy = y * 65535 / (GetSystemMetrics(SM_CYSCREEN) - 1);
  inputs[0].mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
  inputs[1].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
  inputs[2].mi.dwFlags = MOUSEEVENTF_LEFTUP;
  return SendInput(3, inputs, sizeof(INPUT)) == 3;
}
