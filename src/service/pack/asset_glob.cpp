/*
 * Matches asset paths against glob patterns, working from the outside in. Braces are expanded
 * first into a list of patterns; each is then cut at "/" and compared with the path component by
 * component, with "**" handled between components and "*", "?" and sets inside one. A path matches
 * when at least one expanded pattern covers it from its first component to its last. Matching does
 * not normalise, so the pattern has to go through normalize_glob beforehand.
 */
#include "service/pack/asset_glob.hpp"

#include <vector>

#include "service/util/text.hpp"

namespace kivo {

namespace {

// Gives at least one part and keeps empty ones: "a//b" becomes "a", "", "b". The parts are views
// into `text`, which must outlive them.
std::vector<std::string_view> split(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  for (;;) {
    auto j = text.find('/', i);
    parts.push_back(text.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i));
    if (j == std::string_view::npos) return parts;
    i = j + 1;
  }
}

// Code points, so that "?" and sets take one character, not one byte. A byte
// that starts no valid sequence stands for itself.
std::u32string code_points(std::string_view text) {
  std::u32string out;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n = utf8_sequence_length(text.substr(i));
    auto b = static_cast<unsigned char>(text[i]);
    if (n <= 1) {
      out.push_back(b);
      i += 1;
      continue;
    }
    // Strips the length marker from the lead byte: for two bytes the mask is 0xFF >> 3 = 0x1F, so
    // C3 A9 starts as 3 and becomes (3 << 6) | 0x29 = 0xE9.
    char32_t c = b & (0xFF >> (n + 1));
    for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    out.push_back(c);
    i += n;
  }
  return out;
}

// The end of the set starting at `open` ("["), or npos when it is not closed.
std::size_t set_end(const std::u32string& p, std::size_t open) {
  // In "[]a]" the search starts past the first "]" and ends at index 3; "[]" and "[!]" therefore
  // have no end.
  std::size_t i = open + 1;
  if (i < p.size() && (p[i] == U'!' || p[i] == U'^')) ++i;
  if (i < p.size() && p[i] == U']') ++i;  // a leading "]" is a member
  for (; i < p.size(); ++i)
    if (p[i] == U']') return i;
  return std::u32string::npos;
}

// `close` must come from set_end, which guarantees at least one member before it.
bool set_matches(const std::u32string& p, std::size_t open, std::size_t close, char32_t c) {
  std::size_t i = open + 1;
  bool negate = false;
  if (p[i] == U'!' || p[i] == U'^') {
    negate = true;
    ++i;
  }
  bool hit = false;
  while (i < close) {
    // A "-" makes a range only with a member on both sides: in "[a-]" it stands for itself. A
    // backwards range such as "[c-a]" holds nothing.
    if (i + 2 < close && p[i + 1] == U'-') {
      hit = hit || (p[i] <= c && c <= p[i + 2]);
      i += 3;
    } else {
      hit = hit || p[i] == c;
      i += 1;
    }
  }
  return hit != negate;
}

bool component_matches(const std::u32string& p, std::size_t pi, const std::u32string& s, std::size_t si) {
  while (pi < p.size()) {
    char32_t c = p[pi];
    // The star may take nothing, so the rest is tried at each position from `si` on: "*.png" on
    // "a.b.png" fails at 0, 1 and 2 and matches at 3.
    if (c == U'*') {
      while (pi < p.size() && p[pi] == U'*') ++pi;
      if (pi == p.size()) return true;
      for (std::size_t k = si; k <= s.size(); ++k)
        if (component_matches(p, pi, s, k)) return true;
      return false;
    }
    if (si == s.size()) return false;
    if (c == U'?') {
      ++pi;
      ++si;
      continue;
    }
    if (c == U'[') {
      std::size_t close = set_end(p, pi);
      // Without a closing "]" control falls through to the literal comparison below.
      if (close != std::u32string::npos) {
        if (!set_matches(p, pi, close, s[si])) return false;
        pi = close + 1;
        ++si;
        continue;
      }
    }
    if (c != s[si]) return false;
    ++pi;
    ++si;
  }
  return si == s.size();
}

bool components_match(const std::vector<std::u32string>& p, std::size_t pi, const std::vector<std::u32string>& s,
                      std::size_t si) {
  if (pi == p.size()) return si == s.size();
  if (p[pi] == U"**") {
    for (std::size_t k = si; k <= s.size(); ++k)
      if (components_match(p, pi + 1, s, k)) return true;
    return false;
  }
  // Has to follow the "**" case, which can still match once the path is used up.
  if (si == s.size()) return false;
  return component_matches(p[pi], 0, s[si], 0) && components_match(p, pi + 1, s, si + 1);
}

// The matching "}" of the "{" at `open`, or npos.
std::size_t brace_end(std::string_view p, std::size_t open) {
  int depth = 0;
  for (std::size_t i = open; i < p.size(); ++i) {
    if (p[i] == '{') ++depth;
    if (p[i] == '}' && --depth == 0) return i;
  }
  return std::string_view::npos;
}

// `pattern` with its alternatives spelled out, one pattern per combination.
void expand_braces(std::string_view pattern, std::size_t from, std::vector<std::string>& out) {
  // Steps over each "{" that has no partner, which leaves it in the text as a literal.
  std::size_t open = pattern.find('{', from);
  while (open != std::string_view::npos && brace_end(pattern, open) == std::string_view::npos)
    open = pattern.find('{', open + 1);
  if (open == std::string_view::npos) {
    out.emplace_back(pattern);
    return;
  }
  std::size_t close = brace_end(pattern, open);
  std::string_view head = pattern.substr(0, open);
  std::string_view tail = pattern.substr(close + 1);
  std::string_view body = pattern.substr(open + 1, close - open - 1);
  int depth = 0;
  std::size_t start = 0;
  // Runs one step past the body so that the last alternative is emitted too. Commas split only at
  // depth 0: "{a,b{c,d}}" gives "a" and "b{c,d}", and the recursion turns the latter into "bc" and
  // "bd".
  for (std::size_t i = 0; i <= body.size(); ++i) {
    if (i < body.size() && body[i] == '{') ++depth;
    if (i < body.size() && body[i] == '}') --depth;
    if (i == body.size() || (body[i] == ',' && depth == 0)) {
      std::string alt = std::string(head) + std::string(body.substr(start, i - start)) + std::string(tail);
      // Going on from the end of `head` expands nested groups and those in the tail, so counts
      // multiply: "{a,b}{c,d}" gives four patterns.
      expand_braces(alt, head.size(), out);
      start = i + 1;
    }
  }
}

}  // namespace

bool is_glob_pattern(std::string_view pattern) { return pattern.find_first_of("*?[]{}") != std::string_view::npos; }

std::string normalize_glob(std::string_view pattern) {
  std::string out(pattern);
  for (char& c : out)
    if (c == '\\') c = '/';
  // Comes after the slash change, so ".\a" loses its prefix as well, while "../a" is kept.
  std::string_view rest = out;
  while (rest.starts_with("./")) rest.remove_prefix(2);
  return std::string(rest);
}

bool glob_admits_hidden(std::string_view pattern) {
  for (auto part : split(pattern))
    if (part.starts_with('.') && part != "." && part != "..") return true;
  return false;
}

bool glob_matches(std::string_view pattern, std::string_view path) {
  std::vector<std::u32string> s;
  for (auto part : split(path)) s.push_back(code_points(part));
  std::vector<std::string> alternatives;
  // Expanding before splitting lets an alternative hold a "/": "{a,b/c}/d" covers "a/d" and
  // "b/c/d".
  expand_braces(pattern, 0, alternatives);
  for (const auto& alt : alternatives) {
    std::vector<std::u32string> p;
    for (auto part : split(alt)) p.push_back(code_points(part));
    if (components_match(p, 0, s, 0)) return true;
  }
  return false;
}

}  // namespace kivo
