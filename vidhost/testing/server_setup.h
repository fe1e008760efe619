// Setting up the video server inside a test or a tool program: the option
// records and channel names it is started with, and a count of its client
// slots. For tests, the fuzz seed program and the demonstration server; not
// part of the server library.
#pragma once
#include <cstdint>
#include <vector>

#include "vidhost/vidhost.h"

namespace vidhosttest {

// The server's settings file (section "VidHost").
constexpr const char* kServerIni = "C:\\Vql-Video\\VQLSystem.ini";

// Sixteen option records, card-major (card 1's channels 1 to 4 first), each a
// channel of `kind` at 352 x 288; kind 6 is the card's MPEG-4 stream.
std::vector<VideoOptionRecord> card_records(uint8_t kind = 6);

// Net channels 1 to 4 show card 1's channels 1 to 4 under these titles.
void name_card_one_channels(const char* const (&titles)[4]);

// Client slots taken; with live_only, only those whose connection is still
// open.
int slots_in_use(bool live_only = false);

}  // namespace vidhosttest
