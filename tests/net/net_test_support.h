// Helpers shared by the exchange and fetch tests on both builds: a monotonic
// stopwatch, the sockets counters where the build keeps them, and a host
// name that fails to resolve without any traffic leaving the machine.
#pragma once

#include <chrono>
#include <string>

#ifndef _WIN32
#include "winsock_stats.h"
#endif

class Stopwatch {
public:
  long long ElapsedMs() const
  {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_).count();
  }

private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// A label of 64 characters is no valid DNS name, so the resolver refuses it
// before building a query; .invalid is reserved besides.
inline const std::string& UnresolvableHostName()
{
  static const std::string name = std::string(64, 'x') + ".invalid";
  return name;
}

// Start-ups and open sockets of the Linux stand-in; the Windows build has no
// such counters and reports them as balanced.
struct SocketCounters {
  int activeStartups = 0;
  int openSockets = 0;
  int socketsCreated = 0;
  static SocketCounters Now()
  {
#ifndef _WIN32
    return {WinsockActiveStartups(), WinsockOpenSockets(), WinsockSocketsCreated()};
#else
    return {};
#endif
  }
};

inline bool HasSocketCounters()
{
#ifndef _WIN32
  return true;
#else
  return false;
#endif
}

// True in a Windows program under Wine, whose FIONREAD reports only the first
// datagram waiting, as Linux does; real Windows reports them all.
bool RunningUnderWine();
