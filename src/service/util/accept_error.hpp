#pragma once

// Which failures of a listener's accept pass by themselves.

#include <cerrno>

#include <boost/system/error_code.hpp>

namespace kivo {

// A failed accept that passes by itself (no free descriptor or memory, a
// connection reset while it waited in the queue): the next one may well
// succeed, so a listener rests a moment and accepts again instead of closing.
inline bool is_passing_accept_error(const boost::system::error_code& ec) {
  if (ec.category() != boost::system::system_category()) return false;
  switch (ec.value()) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case ECONNABORTED:
    case EINTR:
      return true;
    default:
      return false;
  }
}

}  // namespace kivo
