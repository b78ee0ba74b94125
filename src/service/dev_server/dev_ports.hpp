#pragma once

// Ports of the dev server: the free port it is started on, and whether
// something answers on a local port.

#include <cstdint>

#include <boost/asio/awaitable.hpp>

namespace kivo {

// The first port the dev server is offered, and how many are tried.
inline constexpr std::uint16_t k_dev_port_first = 6020;
inline constexpr int k_dev_port_count = 100;

// The first port of `count` from `first` that nothing answers on over IPv4 or
// IPv6 and that binds on every address; else one the system assigns on
// 127.0.0.1; else `first`. Blocking.
std::uint16_t allocate_dev_server_port_in(std::uint16_t first, int count);
// allocate_dev_server_port_in over 6020 to 6119. Blocking.
std::uint16_t allocate_dev_server_port_task();

// True when a TCP connection to 127.0.0.1 or [::1] at `port` opens within 200 ms each.
boost::asio::awaitable<bool> probe_local_port(std::uint16_t port);

}  // namespace kivo
