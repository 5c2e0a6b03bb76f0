// The start-up code's part on Linux: hand control to WinMain as the C runtime
// does on Windows, and end the process with its result.

#include <windows.h>

int main()
{
  return WinMain(nullptr, nullptr, const_cast<LPSTR>(""), 0);
}
