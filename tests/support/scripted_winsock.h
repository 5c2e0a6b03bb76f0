// A scripted, recording substitute for the Winsock calls (and Sleep) of the
// Linux stand-in, linked in place of posix_winsock and posix's Sleep: each call
// gives the result the test scripted and is written to a call log, so tests
// can check the order of calls, what was released and how often it polled.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>
#include <winsock.h>

enum class WinsockCall { Startup, Cleanup, Gethostbyname, Socket, Connect, Send, Ioctl, Recv, Closesocket, Sleep };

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

  // A path played on a scripted clock, when set: told of each request sent;
  // asked at every poll for the count waiting (in place of waitingCounts)
  // and at recv for the bytes (in place of recvBytes); told of every Sleep.
  // Called outside the substitute's lock.
  std::function<void(const std::vector<uint8_t>& request)> onSend;
  std::function<u_long()> waitingNow;
  std::function<std::vector<uint8_t>()> replyNow;
  std::function<void(unsigned long milliseconds)> onSleep;
};

struct RecordedCall {
  WinsockCall call;
  // The call's telling argument: the version for Startup, the socket for
  // Connect/Send/Ioctl/Recv/Closesocket, the length for Send and Recv in
  // `length`, the milliseconds for Sleep.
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

// What went out and where: the bytes of the last send, the last connect's
// address record and the last name looked up.
std::vector<uint8_t> ScriptedWinsockSentBytes();
sockaddr_in ScriptedWinsockConnectAddress();
int ScriptedWinsockConnectLength();
std::string ScriptedWinsockHostName();
// socket()'s three arguments.
std::vector<int> ScriptedWinsockSocketArguments();
