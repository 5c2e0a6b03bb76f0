// The Linux stand-in's select under signals: a handled signal interrupts the
// poll beneath it (EINTR), and select polls again for what is left of its
// timeout, so that the wait neither fails nor ends early.

#include <gtest/gtest.h>

#include <csignal>
#include <sys/time.h>
#include <winsock.h>

#include "net_test_support.h"

namespace {

volatile sig_atomic_t g_signalsHandled = 0;

void CountSignal(int)
{
  g_signalsHandled = g_signalsHandled + 1;
}

TEST(WinsockSelect, SignalsDuringTheWaitNeitherFailNorShortenIt)
{
  // SIGALRM every 10 ms from the kernel's own timer, however loaded the
  // machine: poll is never restarted after a handler, whatever SA_RESTART.
  struct sigaction counting{}, previous{};
  counting.sa_handler = CountSignal;
  sigemptyset(&counting.sa_mask);
  ASSERT_EQ(sigaction(SIGALRM, &counting, &previous), 0);
  const itimerval every10Ms{{0, 10000}, {0, 10000}}, stopped{};

  WSADATA data;
  ASSERT_EQ(WSAStartup(MAKEWORD(1, 1), &data), 0);
  // Never readable: nothing is bound to it, nothing is sent.
  const SOCKET sock = socket(AF_INET, SOCK_DGRAM, 0);
  EXPECT_NE(sock, INVALID_SOCKET);
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(sock, &readable);
  timeval timeout{0, 150000};

  g_signalsHandled = 0;
  setitimer(ITIMER_REAL, &every10Ms, nullptr);
  const Stopwatch watch;
  const int ready = select(0, &readable, nullptr, nullptr, &timeout);
  const long long elapsed = watch.ElapsedMs();
  setitimer(ITIMER_REAL, &stopped, nullptr);
  const int handled = g_signalsHandled;
  sigaction(SIGALRM, &previous, nullptr);
  closesocket(sock);
  WSACleanup();

  EXPECT_GT(handled, 0) << "no signal came during the wait, so it shows nothing";
  EXPECT_EQ(ready, 0) << "an interrupted wait made select fail, after " << elapsed << " ms and " << handled
                      << " signals";
  EXPECT_GE(elapsed, 145) << "an interrupted wait ended select before its timeout of 150 ms";
  EXPECT_EQ(readable.fd_count, 0u);
}

}  // namespace
