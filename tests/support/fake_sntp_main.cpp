// fake_sntp_server ADDRESS PORT [--offset SECONDS] [--silent] [--size N]
//                  [--delay MS] [--hold MS] [--return MS] [--leap N]
//                  [--count-file PATH]
// A fake SNTP server as a process, for the end-to-end tests and the
// benchmark: binds, prints "ready", and answers until it is killed. --delay,
// --hold and --return play a path (the way out, the server's hold, the way
// back). With --count-file it keeps the number of requests seen so far in
// PATH, for tests that count queries.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "fake_sntp.h"

int main(int argc, char** argv)
{
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: %s ADDRESS PORT [--offset S] [--silent] [--size N] [--delay MS] [--hold MS]"
                 " [--return MS] [--leap N] [--count-file PATH]\n",
                 argv[0]);
    return 2;
  }
  FakeReply reply;
  const char* countFile = nullptr;
  for (int i = 3; i < argc; ++i) {
    const bool hasValue = i + 1 < argc;
    if (std::strcmp(argv[i], "--silent") == 0)
      reply.silent = true;
    else if (std::strcmp(argv[i], "--offset") == 0 && hasValue)
      reply.serverMinusPcSeconds = std::atof(argv[++i]);
    else if (std::strcmp(argv[i], "--size") == 0 && hasValue)
      reply.size = std::atoi(argv[++i]);
    else if (std::strcmp(argv[i], "--delay") == 0 && hasValue)
      reply.delayMs = std::atof(argv[++i]);
    else if (std::strcmp(argv[i], "--hold") == 0 && hasValue)
      reply.holdMs = std::atof(argv[++i]);
    else if (std::strcmp(argv[i], "--return") == 0 && hasValue)
      reply.returnDelayMs = std::atof(argv[++i]);
    else if (std::strcmp(argv[i], "--leap") == 0 && hasValue)
      reply.leapIndicator = static_cast<uint8_t>(std::atoi(argv[++i]));
    else if (std::strcmp(argv[i], "--count-file") == 0 && hasValue)
      countFile = argv[++i];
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
  if (countFile == nullptr)
    for (;;)
      std::this_thread::sleep_for(std::chrono::hours(1));
  // Written to a temporary name and renamed, so a reader never sees half a file.
  const std::string temporary = std::string(countFile) + ".tmp";
  for (int written = -1;; std::this_thread::sleep_for(std::chrono::milliseconds(10))) {
    const int seen = server.requestsSeen();
    if (seen == written)
      continue;
    if (FILE* f = std::fopen(temporary.c_str(), "w")) {
      std::fprintf(f, "%d\n", seen);
      std::fclose(f);
      if (std::rename(temporary.c_str(), countFile) == 0)
        written = seen;
    }
  }
}
