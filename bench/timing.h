// Timing for the benchmark programs: ours and the reference run in turn, round after round,
// so that a busy moment of the machine falls on both alike. Each side is timed by the CPU
// time of the calling thread (user and system, page faults included), which other programs
// competing for the processors do not stretch as they stretch the wall clock; both sides are
// single-threaded. Reported as the minimum of each side, the median of each side, and the
// ratios of both; a goal is judged on the minima, and the medians show how steady the run was.
#pragma once

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace bench {

// The peak resident size of this program image in KiB: VmHWM starts afresh at exec, where
// getrusage's ru_maxrss would carry the parent's peak over.
inline long peak_rss_kb() {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  long kb = -1;
  while (std::fgets(line, sizeof line, f))
    if (std::sscanf(line, "VmHWM: %ld kB", &kb) == 1) break;
  std::fclose(f);
  return kb;
}

inline double thread_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

inline double seconds_of(const std::function<void()>& work) {
  const double t0 = thread_seconds();
  work();
  return thread_seconds() - t0;
}

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Pair {
  std::vector<double> ours, ref;
  double ours_min() const { return *std::min_element(ours.begin(), ours.end()); }
  double ref_min() const { return *std::min_element(ref.begin(), ref.end()); }
  double ratio_min() const { return ours_min() / ref_min(); }
  double ratio_median() const { return median(ours) / median(ref); }
};

// `rounds` rounds of ours then the reference, after one unmeasured round of each.
inline Pair interleave(int rounds, const std::function<void()>& ours, const std::function<void()>& ref) {
  ours();
  ref();
  Pair p;
  for (int i = 0; i < rounds; ++i) {
    // Alternate which goes first, so neither always runs on the caches the other left.
    if (i % 2 == 0) {
      p.ours.push_back(seconds_of(ours));
      p.ref.push_back(seconds_of(ref));
    } else {
      p.ref.push_back(seconds_of(ref));
      p.ours.push_back(seconds_of(ours));
    }
  }
  return p;
}

// One line: "<what>: ours min/median, <ref> min/median, ratio min (goal) median"; true when
// the ratio of the minima meets the goal. Three places, so that a ratio just over its goal does
// not print as the goal itself beside "MISSED".
inline bool report(const std::string& what, const std::string& ref_name, const Pair& p, double goal) {
  const bool met = p.ratio_min() <= goal;
  std::printf("%s: ours %.4f/%.4f s, %s %.4f/%.4f s (min/median), ratio %.3f (goal <= %.2f%s), median %.3f\n",
              what.c_str(), p.ours_min(), median(p.ours), ref_name.c_str(), p.ref_min(), median(p.ref),
              p.ratio_min(), goal, met ? "" : ", MISSED", p.ratio_median());
  return met;
}

}  // namespace bench
