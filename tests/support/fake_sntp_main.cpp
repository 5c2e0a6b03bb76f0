// fake_sntp_server ADDRESS PORT [--offset SECONDS] [--silent] [--size N]
//                  [--delay MS] [--leap N]
// A fake SNTP server as a process, for the end-to-end tests: binds, prints
// "ready", and answers until it is killed.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "fake_sntp.h"

int main(int argc, char** argv)
{
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s ADDRESS PORT [--offset S] [--silent] [--size N] [--delay MS] [--leap N]\n",
                 argv[0]);
    return 2;
  }
  FakeReply reply;
  for (int i = 3; i < argc; ++i) {
    const bool hasValue = i + 1 < argc;
    if (std::strcmp(argv[i], "--silent") == 0)
      reply.silent = true;
    else if (std::strcmp(argv[i], "--offset") == 0 && hasValue)
      reply.serverMinusPcSeconds = std::atof(argv[++i]);
    else if (std::strcmp(argv[i], "--size") == 0 && hasValue)
      reply.size = std::atoi(argv[++i]);
    else if (std::strcmp(argv[i], "--delay") == 0 && hasValue)
      reply.delayMs = std::atoi(argv[++i]);
    else if (std::strcmp(argv[i], "--leap") == 0 && hasValue)
      reply.leapIndicator = static_cast<uint8_t>(std::atoi(argv[++i]));
    else {
      std::fprintf(stderr, "unknown argument %s\n", argv[i]);
      return 2;
    }
  }
  FakeSntpServer server(argv[1], static_cast<uint16_t>(std::atoi(argv[2])));
  if (!server.ok()) {
    std::fprintf(stderr, "cannot bind %s:%s\n", argv[1], argv[2]);
    return 1;
  }
  server.SetReply(reply);
  std::printf("ready %u\n", server.port());
  std::fflush(stdout);
  for (;;)
    std::this_thread::sleep_for(std::chrono::hours(1));
}
