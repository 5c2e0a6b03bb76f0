// The program's entry: the two start-up checks, then the main dialog.

#include <windows.h>

#include "resource.h"
#include "ui/controller.h"
#include "ui/startup_checks.h"

HINSTANCE g_hInstance = nullptr;

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int)
{
  g_hInstance = instance;
  CheckTzVariable();
  CheckRuntimeClock();
  DialogBoxParamA(g_hInstance, MAKEINTRESOURCEA(IDD_MAIN), nullptr, MainDlgProc, 0);
  return 0;
}
