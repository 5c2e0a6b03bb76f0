// How long after each true second start a sampled clock field changed, for
// the end-to-end samplers of both builds: the Linux one reads the window's
// pixels, the Wine one its text. Times are microseconds of the PC clock.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace secondlags {

// One look at the field: the clock read just before and just after, and an
// identity of what the field showed (a hash of its pixels, or its text).
struct Sample {
  int64_t beforeUs, afterUs;
  std::string shown;
};

struct Verdict {
  bool ok = true;
  std::vector<int64_t> lagsUs;  // per second, bounded above by the sample that saw the change
  int64_t widestGapUs = 0;      // the longest stretch between two looks
};

inline int64_t SecondStart(int64_t us) { return us / 1000000 * 1000000 - (us % 1000000 < 0 ? 1000000 : 0); }

// Every true second start from `fromUs` until 100 ms before the last look
// must be followed by exactly one change of the field within that second,
// at most `boundUs` after the start. `startOf(i)` gives the second start
// that the change at look i belongs to (or -1 to use the last second start
// before that look). A change is known to lie between the look before it
// and the one that saw it: when the sampler itself was held up, the earlier
// end is what the bound is checked against.
template <typename StartOf>
Verdict Judge(const char* field, const std::vector<Sample>& samples, int64_t fromUs, int64_t boundUs,
              StartOf startOf)
{
  Verdict verdict;
  if (samples.size() < 2) {
    std::printf("%s: FAIL: too few samples\n", field);
    verdict.ok = false;
    return verdict;
  }
  const int64_t endUs = samples.back().beforeUs - 100000;
  std::vector<int64_t> changesFor;  // second start of each change, in order
  for (size_t i = 1; i < samples.size(); ++i) {
    verdict.widestGapUs = std::max(verdict.widestGapUs, samples[i].afterUs - samples[i - 1].beforeUs);
    if (samples[i].shown == samples[i - 1].shown)
      continue;
    int64_t second = startOf(i);
    if (second < 0)
      second = SecondStart(samples[i].afterUs);
    if (second < fromUs || second > endUs)
      continue;
    const int64_t lateUs = samples[i].afterUs - second;
    const int64_t earliestUs = std::max<int64_t>(0, samples[i - 1].beforeUs - second);
    const bool heldUp = samples[i].afterUs - samples[i - 1].beforeUs > 10000;
    verdict.lagsUs.push_back(lateUs);
    changesFor.push_back(second);
    if ((heldUp ? earliestUs : lateUs) > boundUs) {
      std::printf("%s: FAIL: changed %.1f ms after the second began (bound %.1f ms)\n", field, lateUs / 1000.0,
                  boundUs / 1000.0);
      verdict.ok = false;
    }
  }
  const int64_t firstSecond = SecondStart(fromUs - 1) + 1000000;
  size_t next = 0;
  for (int64_t second = firstSecond; second <= endUs; second += 1000000) {
    int count = 0;
    while (next < changesFor.size() && changesFor[next] == second) {
      ++count;
      ++next;
    }
    if (count != 1) {
      std::printf("%s: FAIL: the field changed %d times in the second from %lld.000\n", field, count,
                  static_cast<long long>(second / 1000000));
      verdict.ok = false;
    }
  }
  std::vector<int64_t> sorted = verdict.lagsUs;
  std::sort(sorted.begin(), sorted.end());
  std::printf("%s: %zu samples, widest gap %.1f ms; lags (ms):", field, samples.size(), verdict.widestGapUs / 1000.0);
  for (const int64_t lag : verdict.lagsUs)
    std::printf(" %.1f", lag / 1000.0);
  if (!sorted.empty())
    std::printf("; min %.1f median %.1f max %.1f", sorted.front() / 1000.0, sorted[sorted.size() / 2] / 1000.0,
                sorted.back() / 1000.0);
  std::printf("\n");
  return verdict;
}

}  // namespace secondlags
