/*
 * Builds errors as a list of messages, outermost first, plus one kind that stays as the cause set
 * it while context adds further messages in front.
 */
#include "service/util/error.hpp"

#include <cerrno>

namespace kivo {

Error::Error(std::string message, ErrorKind kind) : m_chain{std::move(message)}, m_kind(kind) {}

Error Error::from_code(std::error_code ec) {
  auto kind = ec == std::errc::no_such_file_or_directory ? ErrorKind::not_found : ErrorKind::other;
  return Error(ec.message(), kind);
}

Error Error::from_errno() { return from_code(std::error_code(errno, std::generic_category())); }

Error Error::context(std::string outer) && {
  m_chain.insert(m_chain.begin(), std::move(outer));
  return std::move(*this);
}

Error Error::context(std::string outer) const& {
  Error copy = *this;
  return std::move(copy).context(std::move(outer));
}

std::string Error::full() const {
  std::string out;
  for (const auto& part : m_chain) {
    // Comparing addresses finds the first part by position, so a later part gets its separator
    // even when the text before it is empty.
    if (!out.empty() || &part != &m_chain.front()) out += ": ";
    out += part;
  }
  return out;
}

}  // namespace kivo
