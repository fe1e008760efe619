// The main window's recording thread: TMainThread with its decision and
// recording control, made by FormShow and ended by FormClose.
#pragma once
#include <functional>
#include <memory>
#include <string>

#include "recstation/app/main_seams.h"

namespace rec {

class DecisionHooks;
// report, when given, is told a line for every recording opened and finished.
std::unique_ptr<RecordingThreadControl> MakeRecordingThread(
    TMainFrm& form, DecisionHooks& hooks, std::function<void(const std::string&)> report = {});

}  // namespace rec
