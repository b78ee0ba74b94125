#pragma once

// Word similarity for suggestions on mistyped command-line words.

#include <string>
#include <string_view>
#include <vector>

namespace kivo::cli::args {

// The candidates whose Jaro similarity to `word` is at least 0.7, least similar first
// (so the best match is the last one).
std::vector<std::string> similar_words(std::string_view word, const std::vector<std::string>& candidates);

}  // namespace kivo::cli::args
