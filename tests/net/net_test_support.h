// Helpers shared by the exchange and fetch tests on both builds: a monotonic
// stopwatch, what an exchange leaves open, and a host name that fails to
// resolve without any traffic leaving the machine.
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

// What an exchange may leave behind, as each build sees it.
// Sockets still open in this process: the Linux stand-in's count; on Windows
// the handles that getsockopt takes for sockets.
int OpenSockets();
// Whether the sockets layer is still started: the stand-in's count of
// start-ups not cleaned up; on Windows 1 while a socket can be made, else 0.
// The fakes hold a start-up each on Windows, so ask once they are gone.
int HeldStartups();
// Sockets made and closed again are seen only by the Linux stand-in, which
// counts every socket it made (WinsockSocketsCreated).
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
