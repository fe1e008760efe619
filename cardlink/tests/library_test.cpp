// The capture-card library as the recorder meets it: the shared library
// loaded by name, its one export, the ordinal table with exactly the
// library's ordinals, a load that fails when an import is missing, and
// InitMem / UnInitMem through the table, against the recording stand-in and
// against the real encoder-board library on the simulated processors.
#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cardlink/ordinals.h"
#include "cardlink/tests/fake_binding.h"
#include "platform/dll_names.h"
#include "platform/testing/temp_root.h"

namespace {

namespace fs = std::filesystem;

// The names a shared library defines in its dynamic symbol table (what
// `nm -D --defined-only` lists).
std::set<std::string> defined_dynamic_symbols(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::set<std::string> out;
  if (bytes.size() < sizeof(Elf64_Ehdr)) return out;
  Elf64_Ehdr eh;
  std::memcpy(&eh, bytes.data(), sizeof eh);
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64)
    return out;
  std::vector<Elf64_Shdr> sections(eh.e_shnum);
  for (size_t i = 0; i < sections.size(); ++i) {
    const size_t at = eh.e_shoff + i * eh.e_shentsize;
    if (at + sizeof(Elf64_Shdr) > bytes.size()) return out;
    std::memcpy(&sections[i], bytes.data() + at, sizeof(Elf64_Shdr));
  }
  for (const auto& s : sections) {
    if (s.sh_type != SHT_DYNSYM || s.sh_link >= sections.size()) continue;
    const Elf64_Shdr& strtab = sections[s.sh_link];
    for (size_t off = 0; off + sizeof(Elf64_Sym) <= s.sh_size; off += sizeof(Elf64_Sym)) {
      Elf64_Sym sym;
      std::memcpy(&sym, bytes.data() + s.sh_offset + off, sizeof sym);
      const int bind = ELF64_ST_BIND(sym.st_info);
      if (sym.st_shndx == SHN_UNDEF || sym.st_name == 0) continue;
      if (bind != STB_GLOBAL && bind != STB_WEAK && bind != STB_GNU_UNIQUE) continue;
      out.insert(std::string(bytes.data() + strtab.sh_offset + sym.st_name));
    }
  }
  return out;
}

// Ordinals of the library's table, and the 48 that the recorder imports.
std::set<uint16_t> all_ordinals() {
  std::set<uint16_t> s;
  for (int n = 5; n <= 64; ++n) s.insert(uint16_t(n));
  for (int n = 67; n <= 83; ++n) s.insert(uint16_t(n));
  for (int n : {88, 92, 93, 94, 96, 97, 98, 99, 100, 101, 102, 104, 105, 106, 107}) s.insert(uint16_t(n));
  for (int n = 200; n <= 215; ++n) s.insert(uint16_t(n));
  return s;
}
const std::vector<uint16_t> kRecorderOrdinals = {
    5,  6,  8,  11, 12, 13, 14, 15, 16,  17,  18,  19,  20,  21,  26,  27,
    28, 29, 31, 33, 35, 37, 43, 45, 46,  50,  59,  61,  67,  72,  74,  78,
    79, 82, 98, 99, 100, 106, 107, 200, 201, 202, 209, 211, 212, 213, 214, 215};

bool is_loaded(const char* path) {
  void* h = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
  if (h == nullptr) return false;
  dlclose(h);
  return true;
}

using cardtest::split_lines;

// Each test loads the library in a child process of its own: the library
// binds its imports once per load, and a loaded library that used the
// platform's per-thread state stays in the process until its threads end.
// The child ends through exit, or, where the test says so, at once.
bool g_quick_exit = false;
[[noreturn]] void end_child(int code) {
  if (g_quick_exit) std::_Exit(code);
  std::exit(code);
}

// (CARDLINK_TEST_IN_PROCESS=1 runs one test in the test's own process, for
// a debugger.)
#define IN_CHILD(body)                                                        \
  if (std::getenv("CARDLINK_TEST_IN_PROCESS") != nullptr) {                   \
    body;                                                                     \
    return;                                                                   \
  }                                                                           \
  EXPECT_EXIT(                                                                \
      {                                                                       \
        body;                                                                 \
        std::fflush(nullptr);                                                 \
        end_child(::testing::Test::HasFailure() ? 1 : 0);                     \
      },                                                                      \
      ::testing::ExitedWithCode(0), "")

class LibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::register_library("Cardlink.DLL", CARDLINK_SO);
    ASSERT_FALSE(is_loaded(CARDLINK_SO));
  }
  void TearDown() override {
    module_.reset();
    plat::register_library("Cardlink.DLL", "");
  }

  // The library names as the capture-card library asks for them, mapped in
  // the platform settings that the loaded library reads.
  void map_libraries(const std::string& encboard, const std::string& vidhost,
                     const std::string& kzio) {
    std::ofstream f(root_.path() / "platform.ini");
    f << "[Libraries]\r\nEncboard4.DLL=" << encboard << "\r\nVidhost.DLL=" << vidhost
      << "\r\nkzio.DLL=" << kzio << "\r\n";
  }

  const CardlinkOrdinalTable* load() {
    std::string error;
    module_ = plat::Module::load("Cardlink.DLL", &error);
    EXPECT_NE(module_, nullptr) << error;
    if (!module_) return nullptr;
    return static_cast<const CardlinkOrdinalTable*>(module_->symbol(CARDLINK_TABLE_SYMBOL));
  }

  template <class F>
  F* ordinal(const CardlinkOrdinalTable* t, uint16_t n) {
    return reinterpret_cast<F*>(cardlink::find_ordinal(t, n));
  }

  void run_TheTableHoldsExactlyTheLibrarysOrdinals() {
    map_libraries(FAKE_IMPORTS_SO, FAKE_IMPORTS_SO, FAKE_IMPORTS_SO);
    const CardlinkOrdinalTable* t = load();
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t->load_error, "");
    std::set<uint16_t> got;
    for (uint32_t i = 0; i < t->count; ++i) {
      EXPECT_NE(t->entries[i].function, nullptr);
      EXPECT_TRUE(got.insert(t->entries[i].ordinal).second) << "twice: " << t->entries[i].ordinal;
      if (i > 0) {
        EXPECT_LT(t->entries[i - 1].ordinal, t->entries[i].ordinal);
      }
    }
    EXPECT_EQ(got, all_ordinals());
    EXPECT_EQ(got.size(), 108u);
    // No operation is reachable by name.
    for (const char* name : {"InitMem", "UnInitMem", "Start_Capture", "Get_Tick_Flag"})
      EXPECT_EQ(module_->symbol(name), nullptr) << name;

    // The recorder binds its 48 ordinals; one that the table lacks fails.
    EXPECT_EQ(kRecorderOrdinals.size(), 48u);
    std::vector<void*> slots(kRecorderOrdinals.size());
    std::vector<std::pair<uint16_t, void**>> wanted;
    for (size_t i = 0; i < slots.size(); ++i) wanted.emplace_back(kRecorderOrdinals[i], &slots[i]);
    std::string error;
    EXPECT_TRUE(cardlink::bind_ordinals(t, wanted, &error)) << error;
    void* extra = nullptr;
    wanted.emplace_back(uint16_t(65), &extra);
    EXPECT_FALSE(cardlink::bind_ordinals(t, wanted, &error));
    EXPECT_EQ(error, "ordinal 65 not found");
    EXPECT_EQ(slots[0], nullptr);

    auto version = ordinal<cardlink::fn::Get_Dll_Version>(t, cardlink::ord::Get_Dll_Version);
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version(), 0x01000406);
  }

  void run_AMissingImportFailsTheLoad() {
    map_libraries(FAKE_IMPORTS_MISSING_SO, FAKE_IMPORTS_SO, FAKE_IMPORTS_SO);
    const CardlinkOrdinalTable* t = load();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->count, 0u);
    EXPECT_NE(std::string(t->load_error).find("SetVideoCover"), std::string::npos) << t->load_error;
    void* init = nullptr;
    std::string error;
    EXPECT_FALSE(cardlink::bind_ordinals(t, {{cardlink::ord::InitMem, &init}}, &error));
    EXPECT_NE(error.find("SetVideoCover"), std::string::npos) << error;
  }

  void run_ALibraryThatIsNotFoundFailsTheLoad() {
    map_libraries(FAKE_IMPORTS_SO, (root_.path() / "nowhere.so").string(), FAKE_IMPORTS_SO);
    const CardlinkOrdinalTable* t = load();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->count, 0u);
    EXPECT_NE(std::string(t->load_error).find("Vidhost.DLL"), std::string::npos) << t->load_error;
  }

  void run_StartAndEndThroughTheTableCallTheBoardInOrder() {
    map_libraries(FAKE_IMPORTS_SO, FAKE_IMPORTS_SO, FAKE_IMPORTS_SO);
    const CardlinkOrdinalTable* t = load();
    ASSERT_NE(t, nullptr);
    ASSERT_GT(t->count, 0u) << t->load_error;
    void* fake = dlopen(FAKE_IMPORTS_SO, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(fake, nullptr);
    auto fake_log = reinterpret_cast<const char* (*)()>(dlsym(fake, "fake_log"));
    auto fake_reset = reinterpret_cast<void (*)(int, int)>(dlsym(fake, "fake_reset"));
    fake_reset(4, 1);

    auto init = ordinal<cardlink::fn::InitMem>(t, cardlink::ord::InitMem);
    auto uninit = ordinal<cardlink::fn::UnInitMem>(t, cardlink::ord::UnInitMem);
    auto start = ordinal<cardlink::fn::Start_Capture>(t, cardlink::ord::Start_Capture);
    auto count = ordinal<cardlink::fn::Get_Card_Count>(t, cardlink::ord::Get_Card_Count);
    EXPECT_EQ(init(), -215);
    EXPECT_EQ(count(), 1);
    EXPECT_EQ(start(1, 1, 352, 288), 0);
    EXPECT_EQ(start(2, 1, 352, 288), -10);
    EXPECT_EQ(uninit(), 0);
    EXPECT_EQ(split_lines(fake_log()),
              (std::vector<std::string>{"InitializeWinIo()", "InitDSPs()", "RegStreamReadCallback()",
                                        "SetOverlayColorKey(16711935)", "ChannelOpen(0)",
                                        "Set_Msg_Hanel(0)", "GetVideoPara(1)", "ChannelClose(1)",
                                        "ChannelClose(2)", "ChannelClose(3)", "ChannelClose(4)",
                                        "DeInitDSPs()"}));
    dlclose(fake);
  }

  void run_StartAndEndOnTheSimulatedProcessors() {
    // What the libraries do at process exit is not this test's subject: the
    // child ends at once when the test is done.
    g_quick_exit = true;
    map_libraries(ENCBOARD_SO, VIDHOST_SO, KZIO_SO);
    {
      std::ofstream f(root_.path() / "simhw.ini");
      f << "[Processors]\r\nCount=4\r\n[Video]\r\nSource=pattern\r\n";
    }
    const CardlinkOrdinalTable* t = load();
    ASSERT_NE(t, nullptr);
    ASSERT_GT(t->count, 0u) << t->load_error;
    // The same instance of the board library that the capture-card library bound.
    void* board = dlopen(ENCBOARD_SO, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(board, nullptr);
    auto handle_of = reinterpret_cast<int32_t (*)(int32_t)>(dlsym(board, "GetChannelHandle"));
    ASSERT_NE(handle_of, nullptr);

    auto init = ordinal<cardlink::fn::InitMem>(t, cardlink::ord::InitMem);
    auto uninit = ordinal<cardlink::fn::UnInitMem>(t, cardlink::ord::UnInitMem);
    auto start = ordinal<cardlink::fn::Start_Capture>(t, cardlink::ord::Start_Capture);
    auto stop = ordinal<cardlink::fn::Stop_Capture>(t, cardlink::ord::Stop_Capture);
    auto count = ordinal<cardlink::fn::Get_Card_Count>(t, cardlink::ord::Get_Card_Count);
    auto tick = ordinal<cardlink::fn::Get_Tick_Flag>(t, cardlink::ord::Get_Tick_Flag);
    auto check = ordinal<cardlink::fn::Check_Card>(t, cardlink::ord::Check_Card);

    ASSERT_EQ(init(), -215);
    EXPECT_EQ(count(), 1);
    for (int p = 0; p < 4; ++p) EXPECT_EQ(handle_of(p), p + 1) << "processor " << p;
    EXPECT_EQ(check(1, 0), -1);  // no channel opened yet
    for (uint16_t ch = 1; ch <= 4; ++ch) EXPECT_EQ(start(1, ch, 352, 288), 0) << ch;
    EXPECT_EQ(start(2, 1, 352, 288), -10);
    EXPECT_EQ(check(1, 0), 0);
    EXPECT_EQ(check(2, 0), -1);
    // The polling thread's pass over the started card sets the tick flags.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (tick(3) != 1 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_LT(std::chrono::steady_clock::now(), until) << "no tick";
    for (uint16_t ch = 1; ch <= 4; ++ch) EXPECT_EQ(stop(1, ch), 0);
    EXPECT_EQ(uninit(), 0);
    for (int p = 0; p < 4; ++p) EXPECT_EQ(handle_of(p), -1) << "processor " << p;
    dlclose(board);
  }

  vqltest::TempRoot root_;
  std::unique_ptr<plat::Module> module_;
};

TEST_F(LibraryTest, TheLibraryExportsOnlyItsOrdinalTable) {
  EXPECT_EQ(defined_dynamic_symbols(CARDLINK_SO), (std::set<std::string>{"Cardlink_Ordinal_Table"}));
  // The reader does see every export of a library that has several.
  EXPECT_TRUE(defined_dynamic_symbols(FAKE_IMPORTS_SO).count("SetVideoCover"));
  EXPECT_FALSE(defined_dynamic_symbols(FAKE_IMPORTS_MISSING_SO).count("SetVideoCover"));
}

TEST_F(LibraryTest, TheTableHoldsExactlyTheLibrarysOrdinals) { IN_CHILD(run_TheTableHoldsExactlyTheLibrarysOrdinals()); }

TEST_F(LibraryTest, AMissingImportFailsTheLoad) { IN_CHILD(run_AMissingImportFailsTheLoad()); }

TEST_F(LibraryTest, ALibraryThatIsNotFoundFailsTheLoad) { IN_CHILD(run_ALibraryThatIsNotFoundFailsTheLoad()); }
TEST_F(LibraryTest, StartAndEndThroughTheTableCallTheBoardInOrder) { IN_CHILD(run_StartAndEndThroughTheTableCallTheBoardInOrder()); }

// The real libraries on four simulated processors: the processors come up in
// InitMem, the channels open, the polling thread ticks, and UnInitMem takes
// the processors down again.
TEST_F(LibraryTest, StartAndEndOnTheSimulatedProcessors) { IN_CHILD(run_StartAndEndOnTheSimulatedProcessors()); }

}  // namespace
