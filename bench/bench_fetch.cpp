// Benchmark driver, built for both platforms: times whole fetches
// (FetchThreadProc, run on this thread, from the call until the offset is
// published and WM_FETCH_DONE posted) with a monotonic clock, or does one
// exchange and exits, for timing as a whole process; or times bare request
// and reply round trips, to show when a reply arrives; or gives the offset
// each exchange measured before it is rounded, against a server at a known
// offset; or, on Linux under the settable clock of tests/support, fetches and
// sets the clock as Adjust PC Time does.
//
//   kelvor_bench_fetch fetch RUNS         one line per run: milliseconds, offset
//   kelvor_bench_fetch once HOST          exit 0 when HOST gave a time
//   kelvor_bench_fetch rtt RUNS HOST      one line per run: send to reply, ms
//   kelvor_bench_fetch offset RUNS HOST   one line per run: offset before rounding, ms
//   kelvor_bench_fetch adjust HOST        exit 0 when the clock was set (Linux, LD_PRELOAD
//                                         of the settable clock only)

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifndef _WIN32
#include <dlfcn.h>
#endif

#include "clock/clock.h"
#include "net/fetch.h"
#include "net/ntp_packet.h"
#include "net/sntp.h"

// Send to reply on a connected socket with a blocking receive: the moment a
// reply is there to be polled for.
static int RoundTrips(int runs, const char* hostName)
{
  WSADATA wsaData;
  if (WSAStartup(MAKEWORD(1, 1), &wsaData) != 0)
    return 1;
  int status = 1;
  const hostent* host = gethostbyname(hostName);
  const SOCKET sock = host != nullptr ? socket(AF_INET, SOCK_DGRAM, 0) : INVALID_SOCKET;
  if (sock != INVALID_SOCKET) {
    sockaddr_in server;
    std::memset(&server, 0, sizeof server);
    server.sin_family = AF_INET;
    server.sin_port = htons(g_ntpServerPort);
    std::memcpy(&server.sin_addr, host->h_addr_list[0], sizeof server.sin_addr);
    if (connect(sock, reinterpret_cast<const sockaddr*>(&server), sizeof server) != SOCKET_ERROR) {
      status = 0;
      for (int run = 0; run < runs && status == 0; ++run) {
        NtpPacket packet;
        BuildNtpRequest(packet, GetPcUnixTime());
        const auto start = std::chrono::steady_clock::now();
        if (send(sock, reinterpret_cast<const char*>(packet), NTP_PACKET_SIZE, 0) != NTP_PACKET_SIZE ||
            recv(sock, reinterpret_cast<char*>(packet), NTP_PACKET_SIZE, 0) != NTP_PACKET_SIZE) {
          status = 1;
          break;
        }
        const auto end = std::chrono::steady_clock::now();
        std::printf("%.3f\n", std::chrono::duration<double, std::milli>(end - start).count());
      }
    }
    closesocket(sock);
  }
  WSACleanup();
  std::fflush(stdout);
  return status;
}

// The exchange and the measurement the fetch makes of each reply.
static int Offsets(int runs, const char* hostName)
{
  for (int run = 0; run < runs; ++run) {
    NtpExchangeResult result;
    if (QueryNtpServer(hostName, &result) <= 0)
      return 1;
    const NtpOffset offset = MeasureNtpOffset(result.reply, result.times);
    std::printf("%.3f\n", static_cast<double>(offset.ticks) / (TICKS_PER_SECOND / 1000));
  }
  std::fflush(stdout);
  return 0;
}

#ifndef _WIN32
// A fetch from HOST, then the clock moved by what it measured, as Adjust PC
// Time moves it. Refused unless the settable clock stands in for the real
// one, which this must never set.
static int Adjust(const char* hostName)
{
  if (dlsym(RTLD_DEFAULT, "kelvor_settable_clock") == nullptr) {
    std::fprintf(stderr, "adjust: run only with the settable clock loaded (LD_PRELOAD)\n");
    return 2;
  }
  for (const char*& entry : TimeServerList)
    entry = hostName;
  g_offsetState.haveNetTime.store(false);
  FetchThreadProc(nullptr);
  if (!g_offsetState.haveNetTime.load(std::memory_order_acquire))
    return 1;
  return SetPcClockByOffset(g_offsetState.offsetTicks) ? 0 : 1;
}
#endif

int main(int argc, char** argv)
{
#ifndef _WIN32
  if (argc == 3 && std::strcmp(argv[1], "adjust") == 0)
    return Adjust(argv[2]);
#endif
  if (argc == 3 && std::strcmp(argv[1], "once") == 0)
    return QueryNtpServer(argv[2]) > 0 ? 0 : 1;
  if (argc == 4 && std::strcmp(argv[1], "rtt") == 0)
    return RoundTrips(std::atoi(argv[2]), argv[3]);
  if (argc == 4 && std::strcmp(argv[1], "offset") == 0)
    return Offsets(std::atoi(argv[2]), argv[3]);

  if (argc != 3 || std::strcmp(argv[1], "fetch") != 0) {
    std::fprintf(stderr, "usage: %s fetch RUNS | once HOST | rtt RUNS HOST | offset RUNS HOST\n", argv[0]);
    return 2;
  }
  const int runs = std::atoi(argv[2]);
  int failures = 0;
  for (int run = 0; run < runs; ++run) {
    // As the controller does before it starts a fetch.
    g_offsetState.haveNetTime.store(false);
    const auto start = std::chrono::steady_clock::now();
    FetchThreadProc(nullptr);
    const auto end = std::chrono::steady_clock::now();
    if (!g_offsetState.haveNetTime.load(std::memory_order_acquire)) {
      ++failures;
      continue;
    }
    const double ms = std::chrono::duration<double, std::milli>(end - start).count();
    std::printf("%.3f %d\n", ms, static_cast<int>(g_offsetState.offsetSeconds));
  }
  std::fflush(stdout);
  return failures == 0 ? 0 : 1;
}
