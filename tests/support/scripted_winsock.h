// A scripted, recording substitute for the Winsock calls (and Sleep and
// GetTickCount) of the Linux stand-in, linked in place of posix_winsock and
// posix's sleep.cpp: each call gives the result the test scripted and is
// written to a call log, so tests can check the order of calls, what was
// released and how often it polled. Time is the script's own: milliseconds
// that pass only in Sleep and in select's waits.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>
#include <windows.h>
#include <winsock.h>

enum class WinsockCall { Startup, Cleanup, Gethostbyname, Socket, Connect, Send, Ioctl, Select, Recv, Closesocket, Sleep };

const char* WinsockCallName(WinsockCall call);

struct WinsockScript {
  int startupResult = 0;            // WSAStartup's result; non-zero fails
  bool resolves = true;             // gethostbyname finds the name
  uint32_t address = 0x7f000001u;   // the resolved IPv4 address, host order
  bool socketFails = false;         // socket gives INVALID_SOCKET
  bool connectFails = false;        // connect gives SOCKET_ERROR
  int sendResult = 48;              // send's count (SOCKET_ERROR too)
  // The count of waiting bytes that FIONREAD reports, poll by poll; polls
  // past the end of the list see 0.
  std::vector<u_long> waitingCounts;
  bool ioctlFails = false;          // ioctlsocket fails, leaving the count alone
  int recvResult = 48;              // recv's count (SOCKET_ERROR too)
  // Bytes recv writes into the buffer: at most min(length, size).
  std::vector<uint8_t> recvBytes;

  // select's result at once, when set (SOCKET_ERROR, or 1: readable, as a
  // pending socket error makes it). Unset, select waits: it is readable at
  // once when the next poll's count is not 0, else when readableInMs says,
  // else never, and it gives 0 when its timeout passes first.
  std::optional<int> selectResult;
  // GetTickCount at the script's start: by default 200 ms before the count
  // wraps, so that every exchange's wait spans the wrap.
  DWORD tickCountAtStart = 0xFFFFFFFFu - 199u;

  // A path played on a scripted clock, when set: told of each request sent;
  // asked at every poll for the count waiting (in place of waitingCounts),
  // at recv for the bytes (in place of recvBytes), and by a waiting select
  // how many milliseconds from now the socket becomes readable (negative:
  // not within any wait); told of the time passing in every Sleep and wait.
  // Called outside the substitute's lock.
  std::function<void(const std::vector<uint8_t>& request)> onSend;
  std::function<u_long()> waitingNow;
  std::function<std::vector<uint8_t>()> replyNow;
  std::function<long()> readableInMs;
  std::function<void(unsigned long milliseconds)> onTimePassed;
};

struct RecordedCall {
  WinsockCall call;
  // The call's telling argument: the version for Startup, the socket for
  // Connect/Send/Ioctl/Select/Recv/Closesocket, the length for Send and Recv
  // in `length`, the milliseconds for Sleep, and for Select the timeout's
  // milliseconds in `length` and the sets given in `flags` (bit 0 read,
  // 1 write, 2 except).
  long value = 0;
  int length = 0;
  int flags = 0;
};

// The handle the scripted socket call gives out.
inline constexpr SOCKET SCRIPTED_SOCKET = 7;

// Starts a new script and clears the log.
void ResetScriptedWinsock(const WinsockScript& script);

std::vector<RecordedCall> ScriptedWinsockCalls();
// The names of the logged calls in order, for readable comparisons.
std::vector<std::string> ScriptedWinsockCallNames();
int ScriptedWinsockCount(WinsockCall call);
// The script's milliseconds since ResetScriptedWinsock.
long ScriptedWinsockNowMs();

// What went out and where: the bytes of the last send, the last connect's
// address record and the last name looked up.
std::vector<uint8_t> ScriptedWinsockSentBytes();
sockaddr_in ScriptedWinsockConnectAddress();
int ScriptedWinsockConnectLength();
std::string ScriptedWinsockHostName();
// socket()'s three arguments.
std::vector<int> ScriptedWinsockSocketArguments();
