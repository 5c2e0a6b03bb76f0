// Stand-in for <windows.h> on Linux: the Win32 types, constants and calls
// that Kelvor uses, and no others. The kernel calls live in sysclock.cpp,
// kernel.cpp, module.cpp and sleep.cpp; the window calls in user32/ (tests
// link a recording substitute, tests/support/user_record.cpp, in its place).
#pragma once

#include <cstdint>

typedef int BOOL;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef unsigned int UINT;
typedef intptr_t INT_PTR;
typedef uintptr_t UINT_PTR;
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
typedef intptr_t LRESULT;
typedef char* LPSTR;
typedef const char* LPCSTR;
typedef void VOID;

#define TRUE 1
#define FALSE 0
#define WINAPI
#define CALLBACK

typedef struct HWND__* HWND;
typedef struct HINSTANCE__* HINSTANCE;
typedef HINSTANCE HMODULE;
typedef INT_PTR (*FARPROC)();

#define LOWORD(value) ((WORD)(((uintptr_t)(value)) & 0xffff))
#define MAKEINTRESOURCEA(id) ((LPSTR)(uintptr_t)(WORD)(id))

typedef struct _FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
} FILETIME, *LPFILETIME;

typedef struct _SYSTEMTIME {
  WORD wYear;
  WORD wMonth;
  WORD wDayOfWeek;
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
} SYSTEMTIME, *LPSYSTEMTIME;

// KERNEL32
VOID GetSystemTimeAsFileTime(LPFILETIME fileTime);
BOOL FileTimeToSystemTime(const FILETIME* fileTime, LPSYSTEMTIME systemTime);
BOOL SetSystemTime(const SYSTEMTIME* systemTime);
VOID Sleep(DWORD milliseconds);
DWORD GetTickCount();
DWORD GetEnvironmentVariableA(LPCSTR name, LPSTR buffer, DWORD size);
HMODULE GetModuleHandleA(LPCSTR moduleName);
FARPROC GetProcAddress(HMODULE module, LPCSTR procName);

// USER32
#define WM_ACTIVATE 0x0006
#define WA_INACTIVE 0
#define WA_ACTIVE 1
#define WM_NEXTDLGCTL 0x0028
#define WM_INITDIALOG 0x0110
#define WM_COMMAND 0x0111
#define WM_TIMER 0x0113
#define IDOK 1
#define IDCANCEL 2
#define MB_OK 0x00000000u

typedef INT_PTR (*DLGPROC)(HWND, UINT, WPARAM, LPARAM);
typedef VOID (*TIMERPROC)(HWND, UINT, UINT_PTR, DWORD);

INT_PTR DialogBoxParamA(HINSTANCE instance, LPCSTR templateName, HWND owner, DLGPROC dialogProc,
                        LPARAM initParam);
BOOL EndDialog(HWND dialog, INT_PTR result);
int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);
HWND GetDlgItem(HWND dialog, int controlId);
BOOL SetDlgItemTextA(HWND dialog, int controlId, LPCSTR text);
BOOL EnableWindow(HWND window, BOOL enable);
BOOL IsWindowEnabled(HWND window);
UINT_PTR SetTimer(HWND window, UINT_PTR timerId, UINT elapseMs, TIMERPROC timerProc);
BOOL KillTimer(HWND window, UINT_PTR timerId);
BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
HWND GetFocus();
HWND SetFocus(HWND window);
HWND GetActiveWindow();

// The program's entry, called by the start-up code as on Windows.
int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int showCommand);
