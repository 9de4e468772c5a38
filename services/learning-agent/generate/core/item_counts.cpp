// How many questions and cases each place of an outline gets, on either road.
#include "generate/core/item_counts.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace la {
namespace {

using u128 = unsigned __int128;  // total × weight must not overflow for any 64-bit total

// Keeps a weight of zero or below from starving its place, and a huge one from taking nearly the
// whole total.
int clamp_weight(int w) { return std::clamp(w, 1, 5); }

// Converting a double outside the target's range is undefined in C++, so both ends are caught
// first. The negated test also sends NaN to 0.
std::uint64_t saturate(double x) {
  if (!(x > 0)) return 0;
  if (x >= 18446744073709551616.0) return UINT64_MAX;
  return static_cast<std::uint64_t>(x);
}

}  // namespace

// Each place first gets the whole part of total × weight / sum. For total 10 and weights 1, 2, 4
// the sum is 7, the whole parts are 1, 2, 5 and the remainders 3, 6, 5; the two items left go to
// the second and third place, giving 1, 3, 6.
std::vector<std::uint64_t> allocate_by_weight(std::uint64_t total, const std::vector<int>& weights) {
  const std::size_t n = weights.size();
  std::vector<std::uint64_t> out(n, 0);
  if (n == 0) return out;
  u128 sum = 0;
  for (int w : weights) sum += static_cast<u128>(clamp_weight(w));
  const u128 w_total = std::max<u128>(sum, 1);
  std::vector<u128> remainder(n);
  u128 handed = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const u128 share = static_cast<u128>(total) * static_cast<u128>(clamp_weight(weights[i]));
    out[i] = static_cast<std::uint64_t>(share / w_total);
    remainder[i] = share % w_total;
    handed += out[i];
  }
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), 0);
  // The stable sort lets the earlier place win a tie, so equal input gives an equal split.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return remainder[a] > remainder[b]; });
  // Fewer than n items are left here, so no place gets more than one extra.
  for (std::size_t k = 0; handed < total; k = (k + 1) % n, ++handed) ++out[order[k]];
  return out;
}

std::vector<std::vector<std::uint64_t>> question_counts(const std::vector<ChapterRecord>& chapters,
                                                        std::optional<std::uint64_t> total,
                                                        std::uint64_t per_section) {
  std::vector<int> weights;
  for (const ChapterRecord& ch : chapters)
    for (const SectionRecord& s : ch.sections) weights.push_back(clamp_weight(s.weight));
  std::vector<std::uint64_t> flat;
  if (total) {
    flat = allocate_by_weight(*total, weights);
  } else if (!weights.empty()) {
    // Weights were clamped to at least 1, so the mean cannot be zero. With per_section 6 and
    // weights 1, 3, 5 the mean is 3 and the counts are 2, 6, 10.
    const double mean = std::accumulate(weights.begin(), weights.end(), 0.0) / static_cast<double>(weights.size());
    const double base = static_cast<double>(std::max<std::uint64_t>(per_section, 1));
    for (int w : weights) flat.push_back(std::max<std::uint64_t>(saturate(std::round(base * w / mean)), 1));
  }
  std::vector<std::vector<std::uint64_t>> out;
  std::size_t next = 0;
  for (const ChapterRecord& ch : chapters) {
    // The flat list holds one count per section in outline order, so walking the chapters in that
    // same order cuts it back correctly.
    out.emplace_back(flat.begin() + static_cast<std::ptrdiff_t>(next),
                     flat.begin() + static_cast<std::ptrdiff_t>(next + ch.sections.size()));
    next += ch.sections.size();
  }
  return out;
}

std::vector<std::uint64_t> case_counts(const std::vector<ChapterRecord>& chapters, std::uint64_t total) {
  std::vector<int> weights;
  for (const ChapterRecord& ch : chapters) weights.push_back(ch.weight);
  return allocate_by_weight(total, weights);
}

}  // namespace la
