// Inside the platform layer: the system's text conversions under the codec. Each converts as much of in as
// it can, appending to out, and returns the input bytes consumed; *err is 0 when everything was consumed,
// else non-zero at the first sequence it cannot convert (malformed, unassigned, or cut off at the end).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace plat::codec_system {

std::size_t Utf8ToCp932(std::string_view in, std::string& out, int* err);
std::size_t Cp932ToUtf8(std::string_view in, std::string& out, int* err);
std::size_t Utf16LeToUtf8(std::string_view in, std::string& out, int* err);

}  // namespace plat::codec_system
