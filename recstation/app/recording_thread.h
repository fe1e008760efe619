// The main window's recording thread: TMainThread with its decision and
// recording control, made by FormShow and ended by FormClose.
#pragma once
#include <memory>

#include "recstation/app/main_seams.h"

namespace rec {

class DecisionHooks;
std::unique_ptr<RecordingThreadControl> MakeRecordingThread(TMainFrm& form, DecisionHooks& hooks);

}  // namespace rec
