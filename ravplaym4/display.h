// Snapshots, the display device list and the redraw of a port's picture.
#pragma once
#include <cstdint>

#include "ravplaym4/player_port.h"

namespace ravplay {

// Rav_PLayM4_ConvertToBmpFile: a 32-bit BMP file of a picture of kind 7
// (32-bit RGB, rows as they are), 3 (planar 4:2:0) or 1 (packed U Y V Y).
// Failures go to slot 16.
bool convert_to_bmp(const char* picture, int32_t size, int32_t width, int32_t height, int32_t kind,
                    const char* file_name);

bool init_display_devices();
void release_display_devices();
bool display_device_info(uint32_t index, char* description, int32_t description_size, char* name,
                         int32_t name_size, void** monitor);

// Rav_PlayM4_RefreshPlay after the port check.
bool refresh_play(PlayerPort& p);

}  // namespace ravplay
