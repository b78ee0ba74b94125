#pragma once

// Byte-level text helpers for raw command-line words.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kivo::cli::args {

// Length of the well-formed UTF-8 sequence at the start of `s`; 0 when there is none.
std::size_t utf8_sequence_length(std::string_view s);
// True when all of `s` is well-formed UTF-8.
bool is_utf8(std::string_view s);
// `s` with every ill-formed part replaced by U+FFFD.
std::string to_lossy(std::string_view s);

// The candidates whose Jaro similarity to `word` is at least 0.7, least similar first
// (so the best match is the last one).
std::vector<std::string> similar_words(std::string_view word, const std::vector<std::string>& candidates);

}  // namespace kivo::cli::args
