// Real key presses for the Windows tests: one key, with a modifier held
// around it, through Wine's input queue to the active window.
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
