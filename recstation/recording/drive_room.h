// The room of the recording drives when a camera cannot start a file for
// want of it: what is said, per camera and per drive, and the alarm
// recordings a drive keeps (the disk-space library erases them only when
// DeleteAlarmFiles allows it).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "recstation/recording/record_control.h"

namespace rec {

// The disk-space library's report, where the drive's line is said as well.
inline constexpr const char* kDiskReclaimReport = "C:\\Vql-Video\\Diskreclaim.txt";

// The bytes of the alarm recordings ("A-...AVI") in the drive's recording
// tree (<d>:\Vql-Video\Image\<computer>\<camera>\<yyyymmdd>\), walked with
// no link followed.
uint64_t AlarmRecordingBytes(char drive);

// A camera as the lines name it: "Camera 3 (Yard)", "Camera 3" untitled.
std::string CameraLabel(int camera, const std::string& title);

// The camera's line when it cannot start a file: no drive of `drives` has
// more than the reserve free (each drive with its free megabytes).
std::string NoRoomCameraLine(const std::string& camera, const std::vector<DriveSpaceMB>& drives);

// The drive's line: its kept alarm recordings take alarm_mb of the room_mb
// it has above the reserve, and what they leave is less than one span of
// every recording camera needs; the cameras that cannot record.
std::string KeptAlarmsLine(char drive, uint64_t alarm_mb, uint64_t room_mb, const std::vector<std::string>& cameras);

// The drive's line when its cameras can start files but keep none: the
// kept alarm recordings take alarm_mb of the room_mb the disk-space library
// keeps for recordings there, and the cameras whose finished files it
// erases at once.
std::string KeptAlarmsErasingLine(char drive, uint64_t alarm_mb, uint64_t room_mb,
                                  const std::vector<std::string>& cameras);

// The megabytes the disk-space library leaves for recordings on a drive of
// total_mb: what is above the reserve and the circular space, or on a drive
// too small for both, half of what is above the reserve (0 on a drive no
// larger than the reserve).
uint64_t RecordingRoomMB(int64_t total_mb, int64_t circular_mb);

// Whether the drive's kept alarm recordings leave less room than one span
// of every recording camera needs (need_mb: the cameras' spans as their
// files have shown them, 0 when none has finished one yet).
bool KeptAlarmsCrowdOut(uint64_t alarm_mb, uint64_t room_mb, uint64_t need_mb);

// One line appended to the disk-space library's report, in its form (the
// local time, the text; code page 936).
void AppendDiskReclaimReport(const std::string& text);

}  // namespace rec
