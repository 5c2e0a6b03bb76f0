// ntpd_reference_window OFFSET_TEXT SERVER_TEXT: opens the Linux main dialog
// through the program's own window calls with the given texts in the offset
// and server fields, until Esc. The ntpd end-to-end test compares its pixels
// with the program's, so that it reads those two texts without OCR.

#include <windows.h>

#include <cstdio>

#include "resource.h"

namespace {

const char* offsetText = "";
const char* serverText = "";

INT_PTR CALLBACK ReferenceDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM)
{
  if (message == WM_INITDIALOG) {
    SetDlgItemTextA(dialog, IDC_OFFSET, offsetText);
    SetDlgItemTextA(dialog, IDC_SERVER, serverText);
    return TRUE;
  }
  if (message == WM_COMMAND && LOWORD(wParam) == IDCANCEL) {
    EndDialog(dialog, IDCANCEL);
    return TRUE;
  }
  return FALSE;
}

}  // namespace

int main(int argc, char** argv)
{
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s OFFSET_TEXT SERVER_TEXT\n", argv[0]);
    return 2;
  }
  offsetText = argv[1];
  serverText = argv[2];
  return DialogBoxParamA(nullptr, MAKEINTRESOURCEA(IDD_MAIN), nullptr, ReferenceDlgProc, 0) == IDCANCEL ? 0 : 1;
}
