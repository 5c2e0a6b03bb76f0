// Identifiers shared by the dialog template and the code: the dialog, its
// controls, the program's own messages and the clock timer. Plain #defines so
// that the resource compiler reads this header too.
#pragma once

#define IDD_MAIN 101

#define IDC_GET_NET_TIME 1000
#define IDC_PC_TIME 1001
#define IDC_NET_TIME 1002
#define IDC_ADJUST_PC_TIME 1004
#define IDC_OFFSET 1007
#define IDC_SERVER 1013

// Posted by the fetch thread; wParam 1 on success, 0 on failure. WM_APP + 1.
#define WM_FETCH_DONE 0x8001
// Posted by the dialog to itself when it becomes the active window, so that
// it is handled once the dialog manager has given the focus back. WM_APP + 2.
#define WM_AFTER_ACTIVATION 0x8002

#define IDT_CLOCK 1
