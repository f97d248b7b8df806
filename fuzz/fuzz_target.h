// What every fuzz target defines: libFuzzer calls it once per input, and the replay program
// (replay_main.cpp) calls it once per corpus file. An input is any bytes; the target returns 0
// and aborts (FUZZ_CHECK) when a check fails.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
