// Benchmark helper (Linux): runs a command RUNS times as whole processes and
// prints, per run, the monotonic wall time from fork to exit in milliseconds,
// the peak resident memory (KiB) and the exit status. The command's standard
// input and output are /dev/null; its errors pass through.
//
//   kelvor_bench_run_timed RUNS COMMAND [ARGS...]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv)
{
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s RUNS COMMAND [ARGS...]\n", argv[0]);
    return 2;
  }
  const int runs = std::atoi(argv[1]);
  for (int run = 0; run < runs; ++run) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
      // What the command prints is not part of this helper's output.
      const int null = open("/dev/null", O_RDWR);
      if (null >= 0) {
        dup2(null, 0);
        dup2(null, 1);
        if (null > 1)
          close(null);
      }
      execvp(argv[2], argv + 2);
      _exit(127);
    }
    if (child < 0)
      return 2;
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child)
      return 2;
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("%.3f %ld %d\n", ms, usage.ru_maxrss, WIFEXITED(status) ? WEXITSTATUS(status) : 128);
    std::fflush(stdout);
  }
  return 0;
}
