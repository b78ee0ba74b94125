#pragma once

#include <expected>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace kivo {

// Kinds that some caller branches on; everything else is `other`.
enum class ErrorKind {
  other,
  user_cancelled,  // a prompt was cancelled by the user (Esc or Ctrl+C)
  not_found,       // a file or resource that does not exist
};

// An error message with its chain of causes, outermost first.
class Error {
 public:
  Error() = default;
  explicit Error(std::string message, ErrorKind kind = ErrorKind::other);

  // Return the file-system or OS error `ec` as an error (the system's text).
  static Error from_code(std::error_code ec);
  // Return the current `errno` as an error.
  static Error from_errno();

  // Wrap this error under `outer`; the kind of the cause is kept.
  Error context(std::string outer) &&;
  Error context(std::string outer) const&;

  // The outermost message.
  const std::string& plain() const { return m_chain.front(); }
  // Every message, outermost first, joined by ": ".
  std::string full() const;
  // The messages, outermost first.
  const std::vector<std::string>& chain() const { return m_chain; }
  ErrorKind kind() const { return m_kind; }
  bool is(ErrorKind kind) const { return m_kind == kind; }

 private:
  std::vector<std::string> m_chain{std::string{}};
  ErrorKind m_kind = ErrorKind::other;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

// Return an unexpected error holding `message`.
inline std::unexpected<Error> fail(std::string message, ErrorKind kind = ErrorKind::other) {
  return std::unexpected(Error(std::move(message), kind));
}
inline std::unexpected<Error> fail(Error error) { return std::unexpected(std::move(error)); }
inline std::unexpected<Error> fail(std::error_code ec) { return std::unexpected(Error::from_code(ec)); }

// Return `r`'s error wrapped under `outer`, for early returns.
template <class T>
std::unexpected<Error> fail_with_context(Result<T>&& r, std::string outer) {
  return std::unexpected(std::move(r.error()).context(std::move(outer)));
}

}  // namespace kivo
