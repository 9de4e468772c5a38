// Timing for the benchmark programs: ours and the reference run in turn, round after round,
// so that a busy moment of the machine falls on both alike. Each side is timed by the CPU
// time of the calling thread (user and system, page faults included), which other programs
// competing for the processors do not stretch as they stretch the wall clock; both sides are
// single-threaded. Reported as the minimum and the median of each side; a goal is judged on the
// median of the rounds' own pair ratios (the two sides of a round met the same moment of the
// machine), over an even number of rounds so that both running orders count alike, with the
// interquartile range beside it. A missed goal prints MISSED. machine_line() is every bench's
// first line: what the figures depend on.
#pragma once

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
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

// The value at fraction q of the sorted values, interpolated between neighbours.
inline double quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const double k = static_cast<double>(v.size() - 1) * q;
  const std::size_t i = static_cast<std::size_t>(k);
  const std::size_t j = std::min(i + 1, v.size() - 1);
  return v[i] + (v[j] - v[i]) * (k - static_cast<double>(i));
}

// A/B of each round.
inline std::vector<double> pair_ratios(const std::vector<double>& a, const std::vector<double>& b) {
  std::vector<double> r;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) r.push_back(a[i] / b[i]);
  return r;
}

// The verdict on a goal over pair ratios: "1.023 (IQR 0.990-1.050 of 12 rounds; goal <= 1.00)",
// ", MISSED" inside the brackets when the median misses. Three places, so that a ratio just over
// its goal does not print as the goal itself beside "MISSED".
inline bool verdict(const std::vector<double>& ratios, double goal, std::string& text) {
  const double m = quantile(ratios, 0.5);
  const bool met = m <= goal;
  char line[160];
  std::snprintf(line, sizeof line, "%.3f (IQR %.3f-%.3f of %zu rounds; goal <= %.2f%s)", m, quantile(ratios, 0.25),
                quantile(ratios, 0.75), ratios.size(), goal, met ? "" : ", MISSED");
  text = line;
  return met;
}

struct Pair {
  std::vector<double> ours, ref;
  double ours_min() const { return *std::min_element(ours.begin(), ours.end()); }
  double ref_min() const { return *std::min_element(ref.begin(), ref.end()); }
  double ratio_min() const { return ours_min() / ref_min(); }
  double ratio_median() const { return median(ours) / median(ref); }
  std::vector<double> ratios() const { return pair_ratios(ours, ref); }
  // What a goal is judged on.
  double ratio() const { return quantile(ratios(), 0.5); }
};

// `rounds` rounds (made even) of ours then the reference, after one unmeasured round of each.
// `after(true)` runs untimed after each run of ours and `after(false)` after each of the
// reference: checking a result and freeing it stay out of both times alike.
inline Pair interleave(int rounds, const std::function<void()>& ours, const std::function<void()>& ref,
                       const std::function<void(bool ours)>& after = {}) {
  rounds += rounds % 2;
  auto run = [&](bool mine) {
    const double t = seconds_of(mine ? ours : ref);
    if (after) after(mine);
    return t;
  };
  run(true);
  run(false);
  Pair p;
  for (int i = 0; i < rounds; ++i) {
    // Alternate which goes first, so neither always runs on the caches the other left.
    if (i % 2 == 0) {
      p.ours.push_back(run(true));
      p.ref.push_back(run(false));
    } else {
      p.ref.push_back(run(false));
      p.ours.push_back(run(true));
    }
  }
  return p;
}

// One line: "<what>: ours min/median, <ref> min/median, ratio <verdict>"; true when the
// median of the pair ratios meets the goal.
inline bool report(const std::string& what, const std::string& ref_name, const Pair& p, double goal) {
  std::string text;
  const bool met = verdict(p.ratios(), goal, text);
  std::printf("%s: ours %.4f/%.4f s, %s %.4f/%.4f s (min/median), ratio %s\n", what.c_str(), p.ours_min(),
              median(p.ours), ref_name.c_str(), p.ref_min(), median(p.ref), text.c_str());
  return met;
}

// "machine: AMD EPYC, 8 threads; AVX2 yes, AVX-512 no, SHA extensions yes", and the hashing
// road when given.
inline std::string machine_line(const std::string& hash_road = "") {
  std::string model = "unknown processor", flags;
  if (std::FILE* f = std::fopen("/proc/cpuinfo", "r")) {
    char line[8192];
    bool have_model = false;
    while (std::fgets(line, sizeof line, f) && (!have_model || flags.empty())) {
      const char* colon = std::strchr(line, ':');
      if (!colon) continue;
      std::string value(colon + 1);
      while (!value.empty() && (value.back() == '\n' || value.back() == ' ')) value.pop_back();
      if (!value.empty() && value.front() == ' ') value.erase(0, 1);
      if (!have_model && std::strncmp(line, "model name", 10) == 0) model = value, have_model = true;
      if (flags.empty() && std::strncmp(line, "flags", 5) == 0) flags = " " + value + " ";
    }
    std::fclose(f);
  }
  auto has = [&](const char* flag) {
    return flags.find(" " + std::string(flag) + " ") != std::string::npos ? "yes" : "no";
  };
  std::string out = "machine: " + model + ", " + std::to_string(::sysconf(_SC_NPROCESSORS_ONLN)) + " threads; AVX2 " +
                    has("avx2") + ", AVX-512 " + has("avx512f") + ", SHA extensions " + has("sha_ni");
  if (!hash_road.empty()) out += "; hashing road: " + hash_road;
  return out;
}

inline void print_machine(const std::string& hash_road = "") { std::printf("%s\n", machine_line(hash_road).c_str()); }

}  // namespace bench
