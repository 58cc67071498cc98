#pragma once
// The channel events of a file as plughost's reader gives them: every track merged in time order
// (equal times in track order), at absolute ticks. Throws for a file it does not read.
#include <cstdint>
#include <tuple>
#include <vector>

namespace midifiletest
{

std::vector<std::tuple<int64_t, int, int, int>> hostReaderEvents(const std::vector<uint8_t>& iBytes);

} // namespace midifiletest
