/*
 * Ranks candidate words by closeness to a mistyped one. Both sides are decoded to code points
 * first, so a multi-byte character counts as one letter, then scored from 0 to 1, filtered and
 * sorted.
 */
#include "cli/args/text.hpp"

#include <algorithm>
#include <utility>

#include "service/util/text.hpp"

namespace kivo::cli::args {

namespace {

// The code points of `s`, every ill-formed part read as U+FFFD.
std::u32string decode(std::string_view s) {
  // Cleaning up first means each sequence is complete, so the reads at i + k stay inside the text.
  std::string text = utf8_lossy(s);
  std::u32string out;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len = utf8_sequence_length(std::string_view(text).substr(i));
    auto c = static_cast<unsigned char>(text[i]);
    // The mask strips the length bits of the lead byte: C3 A9 gives 0x03, then (0x03 << 6) | 0x29
    // = 0xE9.
    char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    out.push_back(cp);
    i += len;
  }
  return out;
}

double jaro(const std::u32string& a, const std::u32string& b) {
  if (a.empty() && b.empty()) return 1.0;
  if (a.empty() || b.empty()) return 0.0;
  std::size_t range = std::max(a.size(), b.size()) / 2;
  // Unsigned, so a range of 0 must not be decremented.
  range = range > 0 ? range - 1 : 0;
  std::vector<bool> used_b(b.size(), false);
  std::vector<char32_t> matched_a;
  std::vector<std::size_t> matched_b_at;
  for (std::size_t i = 0; i < a.size(); ++i) {
    std::size_t lo = i > range ? i - range : 0;
    std::size_t hi = std::min(b.size(), i + range + 1);
    for (std::size_t j = lo; j < hi; ++j) {
      if (!used_b[j] && a[i] == b[j]) {
        // A position in b pairs once, so repeated letters need repeated partners.
        used_b[j] = true;
        matched_a.push_back(a[i]);
        break;
      }
    }
  }
  // The last term below divides by the match count.
  if (matched_a.empty()) return 0.0;
  std::size_t transposed = 0, k = 0;
  // Compares the matched letters in b's order with those in a's: "form" and "from" differ at two
  // places, one transposition, giving (1 + 1 + 3/4) / 3 = 0.917.
  for (std::size_t j = 0; j < b.size(); ++j) {
    if (!used_b[j]) continue;
    if (b[j] != matched_a[k]) ++transposed;
    ++k;
  }
  double m = static_cast<double>(matched_a.size());
  return (m / static_cast<double>(a.size()) + m / static_cast<double>(b.size()) +
          (m - static_cast<double>(transposed) / 2.0) / m) /
         3.0;
}

}  // namespace

std::vector<std::string> similar_words(std::string_view word, const std::vector<std::string>& candidates) {
  std::u32string w = decode(word);
  std::vector<std::pair<double, std::string>> scored;
  for (const auto& c : candidates) {
    double score = jaro(w, decode(c));
    if (score >= 0.7) scored.emplace_back(score, c);
  }
  // Equal scores keep candidate order, so the later one ranks as better.
  std::stable_sort(scored.begin(), scored.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  std::vector<std::string> out;
  for (auto& [score, c] : scored) out.push_back(std::move(c));
  return out;
}

}  // namespace kivo::cli::args
