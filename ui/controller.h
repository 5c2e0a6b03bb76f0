// The main dialog's procedure: starts fetches, refreshes both clocks every
// second, shows the offset and server, adjusts the PC clock, closes.
#pragma once

#include <windows.h>

extern HWND g_hDlg;
extern HWND g_hGetNetTimeButton;
extern HWND g_hAdjustPcTimeButton;

// The server named in the Server field: the primary until a fetch succeeds,
// then the server that answered.
inline constexpr int SERVER_NAME_SIZE = 256;
extern char ServerDisplayName[SERVER_NAME_SIZE];

// How long after the start of a second of the PC clock IDT_CLOCK is due: a
// timer that fires up to this much early still finds the new second.
inline constexpr UINT CLOCK_TICK_MARGIN_MS = 5;

INT_PTR CALLBACK MainDlgProc(HWND hDlg, UINT message, WPARAM wParam, LPARAM lParam);

INT_PTR OnInitDialog(HWND hDlg);
INT_PTR OnGetNetTime(HWND hDlg);
INT_PTR OnAdjustPcTime(HWND hDlg);
INT_PTR UpdateTimeFields();
INT_PTR OnFetchResult(HWND hDlg, WPARAM succeeded);
