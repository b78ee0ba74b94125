#pragma once

// The pack command with the plug-in's download location as a parameter, so a
// test can point it at a loopback server; `run_pack` uses the built-in one.

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "cli/args/cli.hpp"
#include "cli/ui/terminal.hpp"
#include "service/util/error.hpp"
#include "service/video_decoder/video_decoder.hpp"

namespace kivo::cli {

// The desktop platforms the target question offers, in its order.
inline constexpr std::string_view k_desktop_targets[] = {"windows-amd64", "macos-aarch64", "macos-amd64",
                                                         "linux-amd64", "linux-aarch64"};

// Run `pack` with the plug-in archives taken from `video_source`.
boost::asio::awaitable<Result<int>> run_pack_with_source(PackArgs args, VideoDecoderSource video_source);

// One option per identifier of `targets`, hinted "current" for the host platform.
std::vector<SelectOption> build_desktop_target_options(const std::vector<std::string_view>& targets);
// The host platform's index in `targets`, if it is there.
std::optional<std::size_t> host_desktop_target_position(const std::vector<std::string_view>& targets);

}  // namespace kivo::cli
