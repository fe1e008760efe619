// The processor manager of the simulated cards: processors, their named
// events and shared memory blocks, the C-runtime servers and the program
// threads, behind the host library calls of tmman.h.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>

#include "platform/clock.h"
#include "platform/sync.h"
#include "simhw/processor_manager.h"
#include "simhw/processor_program.h"
#include "simhw/sim_config.h"
#include "simhw/tmman.h"

namespace simhw {
namespace {

// Processor memory base reported as the first information word; the host
// adds 0x801198 to it when it corrects a shared address.
constexpr uintptr_t kSdramBase = 0x40000000;
constexpr uintptr_t kSdramSize = 8u << 20;
// Destroyed shared blocks kept per processor (see Processor::retired).
constexpr size_t kRetiredBlocksKept = 2;

// Joins the two directions of one named event, each with its own mutex and state. signal carries
// from the program to the host's event; host_signal and wake end the program's wait. The host
// event is borrowed, and null while the host has none bound.
class EventLink final : public ProcessorEvent {
 public:
  void signal() override {
    // set runs under mu_, so once bind(nullptr) returns, no signal is still using the old host
    // event. Without a host event the signal is remembered as one flag: several signals before
    // bind give one set.
    std::lock_guard lk(mu_);
    if (host_) host_->set();
    else pending_ = true;
  }
  bool wait(uint32_t timeout_ms) override {
    return wait_until(plat::clock().monotonic() + std::chrono::milliseconds(timeout_ms));
  }
  bool wait_until(std::chrono::steady_clock::time_point deadline) override {
    std::unique_lock lk(wait_mu_);
    // The flags stay set until a wait takes them, so a signal or wake sent before the wait begins
    // is not lost. One wait clears both; only a host signal answers true, while a timeout or a
    // bare wake answers false.
    bool got = plat::clock().wait_until(cv_, lk, deadline, [&] { return signalled_ || woken_; });
    bool from_host = signalled_;
    signalled_ = false;
    woken_ = false;
    return got && from_host;
  }
  void wake() override {
    {
      std::lock_guard lk(wait_mu_);
      woken_ = true;
    }
    cv_.notify_all();
  }
  void host_signal() {
    {
      std::lock_guard lk(wait_mu_);
      signalled_ = true;
    }
    cv_.notify_all();
  }
  void bind(plat::Event* host) {
    std::lock_guard lk(mu_);
    host_ = host;
    if (host_ && pending_) {
      pending_ = false;
      host_->set();
    }
  }

 private:
  std::mutex mu_;
  plat::Event* host_ = nullptr;
  bool pending_ = false;
  // Signals from the host (auto-reset), on the platform clock.
  std::mutex wait_mu_;
  std::condition_variable_any cv_;
  bool signalled_ = false;
  bool woken_ = false;
};

class Block final : public SharedMemory {
 public:
  // aligned_alloc wants a size that is a multiple of the alignment, so a block of 100 bytes takes
  // 128; size() still reports 100. The memory starts zeroed.
  explicit Block(uint32_t size) : size_(size), mem_(static_cast<uint8_t*>(std::aligned_alloc(64, round(size)))) {
    std::memset(mem_, 0, round(size));
  }
  ~Block() override { std::free(mem_); }
  uint8_t* data() override { return mem_; }
  uint32_t size() const override { return size_; }
  bool destroyed() const override { return destroyed_.load(std::memory_order_acquire); }
  void mark_destroyed() { destroyed_.store(true, std::memory_order_release); }

 private:
  static size_t round(uint32_t s) { return (static_cast<size_t>(s) + 63) / 64 * 64; }
  uint32_t size_;
  uint8_t* mem_;
  std::atomic<bool> destroyed_{false};
};

// One C-runtime server: the arguments for its processor's program and the place where the exit
// status goes. exit_event belongs to the caller and may be null.
struct Runtime {
  uint32_t processor = 0;
  std::vector<std::string> args;
  plat::Event* exit_event = nullptr;
  uint32_t exit_status = 0;
};

struct Processor {
  bool open = false;
  std::string image;  // loaded image, empty when none
  ProgramFactory factory;
  tmmanHandle runtime = 0;
  std::unique_ptr<uint8_t, void (*)(void*)> registers{nullptr, std::free};
  plat::Thread thread;
  std::vector<std::shared_ptr<EventLink>> program_events;  // opened by the running program
  // Turns false when the program returns by itself, while thread stays joinable until stop_program
  // joins it. Load and start test the thread, so they answer TMERR_BUSY until a stop even after
  // the program has ended.
  bool running = false;
  uint32_t starts = 0;
  // Blocks destroyed while the processor stays open. The host may still hold
  // a block's address for a moment after a restart replaced it (a channel
  // call that read the pointer just before), and on a card that memory stays
  // mapped; so the memory of the latest destroyed blocks is kept, and a late
  // write lands in memory nobody reads instead of in freed memory. Only the
  // last few are kept: a processor restarted hundreds of times would
  // otherwise hold hundreds of dead blocks until it is closed.
  std::deque<std::shared_ptr<Block>> retired;
};

struct EventObj {
  uint32_t processor;
  std::string name;
  std::shared_ptr<EventLink> link;
};

struct ShmObj {
  uint32_t processor;
  std::string name;
  std::shared_ptr<Block> block;
};

// Manager state. One mutex guards the tables; program threads are joined
// outside it.
struct Manager {
  std::mutex mu;
  std::map<uint32_t, Processor> processors;         // by number
  std::map<tmmanHandle, uint32_t> dsp_handles;      // handle -> number
  std::map<tmmanHandle, EventObj> events;
  // An entry is made by whichever side names the event first, so program and host meet in the same
  // link in either order.
  std::map<std::string, std::shared_ptr<EventLink>> links;  // "n/name"
  std::map<tmmanHandle, ShmObj> shms;
  std::map<std::string, std::shared_ptr<Block>> blocks;   // "n/name" -> live block
  std::map<tmmanHandle, Runtime> runtimes;
  tmmanHandle next_handle = 0x100;

  // Processors, events, blocks and runtimes draw from one counter, so a handle of one kind does
  // not match an entry in another kind's table.
  tmmanHandle new_handle() { return next_handle++; }
  static std::string key(uint32_t n, const std::string& name) { return std::to_string(n) + "/" + name; }
  Processor* by_handle(tmmanHandle h) {
    auto it = dsp_handles.find(h);
    if (it == dsp_handles.end()) return nullptr;
    return &processors[it->second];
  }
  std::shared_ptr<EventLink> link_for(uint32_t n, const std::string& name) {
    auto& l = links[key(n, name)];
    if (!l) l = std::make_shared<EventLink>();
    return l;
  }
};

Manager& mgr() {
  static Manager* m = new Manager;  // lives for the process; threads may outlast statics
  return *m;
}

}  // namespace

std::shared_ptr<ProcessorEvent> ProcessorContext::open_event(const std::string& name) const {
  auto& m = mgr();
  std::lock_guard lk(m.mu);
  auto link = m.link_for(processor, name);
  // Recorded so that stop_program and tmmanSharedMemoryDestroy can wake a wait on this event.
  m.processors[processor].program_events.push_back(link);
  return link;
}

// Answers null until the host creates the block and again once it is destroyed. The shared_ptr
// keeps the memory alive after a destroy, so a program has to watch destroyed() and look the name
// up again to find a replacement.
std::shared_ptr<SharedMemory> ProcessorContext::find_shared_memory(const std::string& name) const {
  auto& m = mgr();
  std::lock_guard lk(m.mu);
  auto it = m.blocks.find(Manager::key(processor, name));
  if (it == m.blocks.end()) return nullptr;
  return it->second;
}

bool processor_running(uint32_t processor) {
  auto& m = mgr();
  std::lock_guard lk(m.mu);
  auto it = m.processors.find(processor);
  return it != m.processors.end() && it->second.running;
}

// Adds the requested sizes of live blocks and of retired ones: a live block of 1000 bytes after
// two destroyed ones of the same size gives 3000. A block held only by the program is not counted.
size_t held_shared_bytes(uint32_t processor) {
  auto& m = mgr();
  std::lock_guard lk(m.mu);
  size_t n = 0;
  for (const auto& [h, shm] : m.shms)
    if (shm.processor == processor) n += shm.block->size();
  auto it = m.processors.find(processor);
  if (it != m.processors.end())
    for (const auto& b : it->second.retired) n += b->size();
  return n;
}

uint32_t processor_start_count(uint32_t processor) {
  auto& m = mgr();
  std::lock_guard lk(m.mu);
  auto it = m.processors.find(processor);
  return it == m.processors.end() ? 0 : it->second.starts;
}

namespace {

// Stops the program of p (if any) and joins its thread. Called without the
// manager lock held.
void stop_program(uint32_t n) {
  auto& m = mgr();
  plat::Thread t;
  std::vector<std::shared_ptr<EventLink>> wake;
  {
    std::lock_guard lk(m.mu);
    auto& p = m.processors[n];
    if (!p.thread.joinable()) return;
    // The stop request goes out before the wakes, so a program whose wait returns false finds its
    // stop token already set.
    p.thread.request_stop();
    wake = p.program_events;
    // Moved out so that the join runs without mu: the program thread takes mu in open_event and
    // when it ends, and could otherwise never finish.
    t = std::move(p.thread);
  }
  for (auto& w : wake) w->wake();
  t.join();
  std::lock_guard lk(m.mu);
  auto& p = m.processors[n];
  p.running = false;
  p.program_events.clear();
}

}  // namespace
}  // namespace simhw

using namespace simhw;

extern "C" {

uint32_t tmmanDSPGetNum(void) { return static_cast<uint32_t>(sim_config().processors); }

tmmanStatus tmmanDSPOpen(uint32_t processor, tmmanHandle* handle) {
  if (!handle) return TMERR_BAD_ARGUMENT;
  if (processor >= tmmanDSPGetNum()) return TMERR_NO_SUCH_PROCESSOR;
  auto& m = mgr();
  std::lock_guard lk(m.mu);
  auto& p = m.processors[processor];
  // Allocated once per processor, zeroed, and not released on close, so the address reported as
  // MMIOHost stays valid and a reopened processor finds the old contents.
  if (!p.registers) {
    p.registers.reset(static_cast<uint8_t*>(std::calloc(1, TMMAN_REGISTER_WINDOW_SIZE)));
    if (!p.registers) return TMERR_BAD_ARGUMENT;
  }
  p.open = true;
  tmmanHandle h = m.new_handle();
  m.dsp_handles[h] = processor;
  *handle = h;
  return TMOK;
}

tmmanStatus tmmanDSPGetInfo(tmmanHandle dsp, tmmanDSPInfo* info) {
  if (!info) return TMERR_BAD_ARGUMENT;
  auto& m = mgr();
  std::lock_guard lk(m.mu);
  auto it = m.dsp_handles.find(dsp);
  if (it == m.dsp_handles.end()) return TMERR_BAD_HANDLE;
  auto& p = m.processors[it->second];
  *info = tmmanDSPInfo{};
  // Memory bases climb and register windows descend with the number: processor 3 gets 0x41800000
  // and, with 2 MB windows, 0xEF800000.
  info->SDRAMBase = kSdramBase + it->second * kSdramSize;
  info->SDRAMSize = kSdramSize;
  info->MMIOPhysical = 0xEFE00000u - it->second * TMMAN_REGISTER_WINDOW_SIZE;
  info->MMIOHost = reinterpret_cast<uintptr_t>(p.registers.get());
  info->ProcessorNumber = it->second;
  info->CardNumber = it->second / kProcessorsPerCard;
  return TMOK;
}

tmmanStatus tmmanDSPLoad(tmmanHandle dsp, uint32_t address, const char* image) {
  (void)address;
  if (!image) return TMERR_BAD_ARGUMENT;
  ProgramFactory f = find_processor_program(image);
  auto& m = mgr();
  std::lock_guard lk(m.mu);
  auto it = m.dsp_handles.find(dsp);
  if (it == m.dsp_handles.end()) return TMERR_BAD_HANDLE;
  auto& p = m.processors[it->second];
  if (p.thread.joinable()) return TMERR_BUSY;
  if (!f || sim_config().faults_of(static_cast<int>(it->second)).fails_to_load) {
    // A failed load also drops the earlier image, so a start after it answers TMERR_NOT_LOADED.
    p.image.clear();
    p.factory = nullptr;
    return TMERR_NO_IMAGE;
  }
  p.image = image;
  p.factory = std::move(f);
  return TMOK;
}

tmmanStatus tmmanDSPGetEndianess(tmmanHandle dsp, uint32_t* endianness) {
  if (!endianness) return TMERR_BAD_ARGUMENT;
  auto& m = mgr();
  std::lock_guard lk(m.mu);
  if (!m.by_handle(dsp)) return TMERR_BAD_HANDLE;
  *endianness = TMMAN_LITTLE_ENDIAN;
  return TMOK;
}

tmmanStatus tmmanDSPStart(tmmanHandle dsp) {
  auto& m = mgr();
  std::lock_guard lk(m.mu);
  auto it = m.dsp_handles.find(dsp);
  if (it == m.dsp_handles.end()) return TMERR_BAD_HANDLE;
  uint32_t n = it->second;
  auto& p = m.processors[n];
  if (!p.factory) return TMERR_NOT_LOADED;
  if (p.thread.joinable()) return TMERR_BUSY;
  // The runtime supplies the arguments and receives the exit status, so cruntimeCreate must come
  // before start. The arguments are copied, so the server may be destroyed while the program runs.
  auto rt = std::find_if(m.runtimes.begin(), m.runtimes.end(),
                         [&](auto& r) { return r.second.processor == n; });
  if (rt == m.runtimes.end()) return TMERR_NO_RUNTIME;
  tmmanHandle runtime = rt->first;
  std::vector<std::string> args = rt->second.args;
  // The factory runs with mu held and must not call anything here that takes it, such as
  // processor_running; std::mutex is not recursive.
  std::unique_ptr<ProcessorProgram> program = p.factory();
  if (!program) return TMERR_NO_IMAGE;
  reset_live_faults(static_cast<int>(n), sim_config().faults_of(static_cast<int>(n)));
  uint8_t* regs = p.registers.get();
  // Set before the thread exists. A program that returns at once still has to wait for mu to clear
  // the flag, so its false cannot be overwritten by this true.
  p.running = true;
  p.starts += 1;
  p.program_events.clear();
  p.thread = plat::Thread([n, runtime, args, regs, prog = std::move(program)](std::stop_token st) {
    plat::set_thread_name("tm" + std::to_string(n));
    ProcessorContext ctx;
    ctx.processor = n;
    ctx.card = n / kProcessorsPerCard;
    ctx.args = args;
    ctx.stop = st;
    ctx.registers = regs;
    int status = prog->run(ctx);
    auto& m = mgr();
    std::lock_guard lk(m.mu);
    // Looked up again by handle because cruntimeDestroy may have erased the server meanwhile. The
    // status is stored before the event is set, both under mu, so a host woken by the event gets
    // the final status from cruntimeDestroy.
    auto r = m.runtimes.find(runtime);
    if (r != m.runtimes.end()) {
      r->second.exit_status = static_cast<uint32_t>(status);
      if (r->second.exit_event) r->second.exit_event->set();
    }
    m.processors[n].running = false;
  });
  return TMOK;
}

tmmanStatus tmmanDSPStop(tmmanHandle dsp) {
  uint32_t n;
  {
    // The lock covers only the lookup, because stop_program takes mu itself. Image and factory
    // stay, so the processor can start again without a load.
    auto& m = mgr();
    std::lock_guard lk(m.mu);
    auto it = m.dsp_handles.find(dsp);
    if (it == m.dsp_handles.end()) return TMERR_BAD_HANDLE;
    n = it->second;
  }
  stop_program(n);
  return TMOK;
}

tmmanStatus tmmanDSPClose(tmmanHandle dsp) {
  uint32_t n;
  {
    auto& m = mgr();
    std::lock_guard lk(m.mu);
    auto it = m.dsp_handles.find(dsp);
    if (it == m.dsp_handles.end()) return TMERR_BAD_HANDLE;
    n = it->second;
    // Removed first so that the search below sees only other handles: with two opens, the first
    // close just drops its handle and the program runs on.
    m.dsp_handles.erase(it);
    bool other = std::any_of(m.dsp_handles.begin(), m.dsp_handles.end(),
                             [&](auto& h) { return h.second == n; });
    if (other) return TMOK;
  }
  // The last handle of a processor: it stops.
  stop_program(n);
  auto& m = mgr();
  std::lock_guard lk(m.mu);
  m.processors[n].open = false;
  m.processors[n].image.clear();
  m.processors[n].factory = nullptr;
  m.processors[n].retired.clear();
  return TMOK;
}

tmmanStatus tmmanEventCreate(tmmanHandle dsp, const char* name, plat::Event* win32_event,
                             uint32_t flags, tmmanHandle* event) {
  (void)flags;
  if (!name || !win32_event || !event) return TMERR_BAD_ARGUMENT;
  auto& m = mgr();
  std::lock_guard lk(m.mu);
  auto it = m.dsp_handles.find(dsp);
  if (it == m.dsp_handles.end()) return TMERR_BAD_HANDLE;
  uint32_t n = it->second;
  for (auto& [h, e] : m.events)
    if (e.processor == n && e.name == name) return TMERR_ALREADY_EXISTS;
  // The program may have opened this name earlier, in which case bind sets win32_event at once for
  // a signal already sent. The event stays the caller's and must outlive the binding, which ends
  // in tmmanEventDestroy.
  auto link = m.link_for(n, name);
  link->bind(win32_event);
  tmmanHandle h = m.new_handle();
  m.events[h] = EventObj{n, name, link};
  *event = h;
  return TMOK;
}

tmmanStatus tmmanEventSignal(tmmanHandle event) {
  std::shared_ptr<EventLink> link;
  {
    auto& m = mgr();
    std::lock_guard lk(m.mu);
    auto it = m.events.find(event);
    if (it == m.events.end()) return TMERR_BAD_HANDLE;
    link = it->second.link;
  }
  link->host_signal();
  return TMOK;
}

tmmanStatus tmmanEventDestroy(tmmanHandle event) {
  auto& m = mgr();
  std::lock_guard lk(m.mu);
  auto it = m.events.find(event);
  if (it == m.events.end()) return TMERR_BAD_HANDLE;
  it->second.link->bind(nullptr);
  // A later create under the same name starts a fresh event; a program that
  // still holds this one keeps a harmless unbound link.
  m.links.erase(Manager::key(it->second.processor, it->second.name));
  m.events.erase(it);
  return TMOK;
}

tmmanStatus tmmanSharedMemoryCreate(tmmanHandle dsp, const char* name, uint32_t size,
                                    void** address, tmmanHandle* shared) {
  if (!name || !address || !shared || size == 0 || size > (64u << 20)) return TMERR_BAD_ARGUMENT;
  auto& m = mgr();
  std::lock_guard lk(m.mu);
  auto it = m.dsp_handles.find(dsp);
  if (it == m.dsp_handles.end()) return TMERR_BAD_HANDLE;
  uint32_t n = it->second;
  std::string key = Manager::key(n, name);
  if (m.blocks.count(key)) return TMERR_ALREADY_EXISTS;
  auto block = std::make_shared<Block>(size);
  m.blocks[key] = block;
  tmmanHandle h = m.new_handle();
  m.shms[h] = ShmObj{n, name, block};
  *address = block->data();
  *shared = h;
  return TMOK;
}

tmmanStatus tmmanSharedMemoryDestroy(tmmanHandle shared) {
  auto& m = mgr();
  std::vector<std::shared_ptr<EventLink>> wake;
  {
    std::lock_guard lk(m.mu);
    auto it = m.shms.find(shared);
    if (it == m.shms.end()) return TMERR_BAD_HANDLE;
    // Marked before the program is woken, so that a program checking destroyed() after its wait
    // sees true.
    it->second.block->mark_destroyed();
    Processor& p = m.processors[it->second.processor];
    // With two kept, destroying A, B and C in turn leaves B and C here and lets go of A.
    p.retired.push_back(std::move(it->second.block));
    while (p.retired.size() > kRetiredBlocksKept) p.retired.pop_front();
    wake = p.program_events;
    m.blocks.erase(Manager::key(it->second.processor, it->second.name));
    m.shms.erase(it);
  }
  // The program learns at once that its block is gone.
  for (auto& w : wake) w->wake();
  return TMOK;
}

tmmanStatus cruntimeInit(void) { return TMOK; }

// Answers 1 on success and 0 on every refusal, not a tmmanStatus. The processor must be open and
// have no server yet.
int32_t cruntimeCreate(uint32_t processor, int32_t argc, char** argv, const tmmanCruntimeIo* io,
                       tmmanHandle* server) {
  if (!server || argc < 0 || (argc > 0 && !argv) || !io) return 0;
  auto& m = mgr();
  std::lock_guard lk(m.mu);
  if (!m.processors.count(processor) || !m.processors[processor].open) return 0;
  for (auto& [h, r] : m.runtimes)
    if (r.processor == processor) return 0;  // one server per processor
  Runtime r;
  r.processor = processor;
  // Copied, so argv need not outlive the call; a null entry becomes an empty string.
  for (int i = 0; i < argc; ++i) r.args.emplace_back(argv[i] ? argv[i] : "");
  r.exit_event = io->ExitEvent;
  tmmanHandle h = m.new_handle();
  m.runtimes[h] = std::move(r);
  *server = h;
  return 1;
}

tmmanStatus cruntimeDestroy(tmmanHandle server, uint32_t* status) {
  auto& m = mgr();
  std::lock_guard lk(m.mu);
  auto it = m.runtimes.find(server);
  if (it == m.runtimes.end()) return TMERR_BAD_HANDLE;
  // Reads 0 until a program has ended under this server, since the status is written only after
  // run returns. Destroying the server does not stop the program; its later exit finds no server
  // and sets no event.
  if (status) *status = it->second.exit_status;
  m.runtimes.erase(it);
  return TMOK;
}

tmmanStatus cruntimeExit(void) { return TMOK; }

}  // extern "C"
