// The processor-image loader of the library, used by every build's bring-up
// and restart: Start loads the image and starts it with its argument strings,
// Stop ends it.
#include <string>
#include <vector>

#include "encboard/encboard.h"
#include "encboard/host_calls.h"
#include "encboard/logs.h"
#include "encboard/processor_record.h"
#include "encboard/settings.h"
#include "encboard/timeouts.h"
#include "platform/files.h"
#include "platform/sync.h"

using namespace encboard;

extern "C" {

tmmanHandle Start(tmmanHandle dsp, uint32_t processor, const char* image, plat::Event** exit_event,
                  uint32_t* endianness, uint32_t sequence) {
  auto& hc = host_calls();
  addmessage("Start");
  // The mode text: "DSPST%d.txt" with its first three letters replaced.
  std::string mode = format("DSPST%u.txt", processor);
  const bool verbose_on = verbose();
  mode[0] = verbose_on ? (read_setting("Msg", "ShowMs", 0) != 0 ? 'd' : 'D') : 'R';
  switch (read_setting("VideoIn", "InputStand", 0)) {
    case 1: case 6: mode[1] = 'M'; break;
    case 2: mode[1] = 'N'; break;
    case 3: mode[1] = 'P'; break;
    case 4: mode[1] = 'n'; break;
    case 5: mode[1] = 'p'; break;
    default: mode[1] = 'A'; break;
  }
  auto& rate = library().sample_rate;
  switch (read_setting("AudioIn", "SampleRateSet", 0)) {
    case 0: mode[2] = '0'; rate.store(8000); break;
    case 1: mode[2] = '1'; rate.store(16000); break;
    case 2: mode[2] = '2'; rate.store(22000); break;
    default:
      // An unknown setting keeps the rate of an earlier start; at the first
      // start that is 8,000 Hz rather than no rate at all.
      mode[2] = '0';
      if (rate.load() == 0) rate.store(8000);
      break;
  }
  if (verbose_on) plat::replace_file_atomic(mode, "");

  std::vector<std::string> args = {image != nullptr ? image : "", format("Message%u", processor),
                                   format("ExitMessage%u", processor),
                                   format("Memory%u", processor), mode};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());

  auto* ev = new plat::Event(false, false);
  tmmanCruntimeIo io{};
  io.OptionFlags = 0x10;
  io.StdInHandle = 0;
  io.StdOutHandle = 1;
  io.StdErrHandle = 2;
  io.Unset = 0;
  io.One = 1;
  io.ExitEvent = ev;
  io.Sequence = sequence;

  uint32_t endian = 0;
  tmmanHandle server = 0;
  bool ok = hc.DSPLoad(dsp, TMMAN_DEFAULT_ADDRESS, args[0].c_str()) == TMOK;
  if (ok) ok = hc.DSPGetEndianess(dsp, &endian) == TMOK;
  if (ok) ok = hc.CruntimeCreate(processor, 5, argv.data(), &io, &server) == 1 && server != 0;
  if (ok && hc.DSPStart(dsp) != TMOK) {
    uint32_t status = 0;
    hc.CruntimeDestroy(server, &status);
    ok = false;
  }
  if (!ok) {
    delete ev;
    return 0;
  }
  if (exit_event != nullptr) *exit_event = ev;
  if (endianness != nullptr) *endianness = endian;
  return server;
}

int32_t Stop(tmmanHandle dsp, tmmanHandle cruntime, plat::Event* exit_event) {
  auto& hc = host_calls();
  if (exit_event != nullptr && !exit_event->wait(timeouts().stop_ms)) Errmessage("BBBBBB");
  hc.DSPStop(dsp);
  uint32_t status = 0;
  if (cruntime != 0) hc.CruntimeDestroy(cruntime, &status);
  delete exit_event;
  return 0;
}

}  // extern "C"
