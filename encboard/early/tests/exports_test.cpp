// The early build's shared library exports exactly the 60 names of its
// ordinal table, numbered as given: the 56 board operations in the
// character-code order of their names, then the four decoder operations.
#include <elf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "encboard/early/ordinals.h"

namespace {

struct Ordinal {
  int number;
  std::string name;
};

const std::vector<Ordinal> kTable = {
#define EARLY_ORDINAL_ROW(n, name) {n, #name},
    EARLY_ORDINALS(EARLY_ORDINAL_ROW)
#undef EARLY_ORDINAL_ROW
};

// The defined global functions of an ELF shared library's dynamic symbol table.
std::set<std::string> dynamic_functions(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::set<std::string> names;
  if (file.size() < sizeof(Elf64_Ehdr)) return names;
  Elf64_Ehdr eh;
  std::memcpy(&eh, file.data(), sizeof eh);
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64)
    return names;
  std::vector<Elf64_Shdr> sections(eh.e_shnum);
  std::memcpy(sections.data(), file.data() + eh.e_shoff, eh.e_shnum * sizeof(Elf64_Shdr));
  for (const Elf64_Shdr& s : sections) {
    if (s.sh_type != SHT_DYNSYM) continue;
    const Elf64_Shdr& strtab = sections.at(s.sh_link);
    for (size_t off = 0; off + sizeof(Elf64_Sym) <= s.sh_size; off += sizeof(Elf64_Sym)) {
      Elf64_Sym sym;
      std::memcpy(&sym, file.data() + s.sh_offset + off, sizeof sym);
      if (sym.st_shndx == SHN_UNDEF || ELF64_ST_TYPE(sym.st_info) != STT_FUNC) continue;
      if (ELF64_ST_BIND(sym.st_info) == STB_LOCAL) continue;
      names.insert(file.data() + strtab.sh_offset + sym.st_name);
    }
  }
  return names;
}

TEST(EarlyExportsTest, TheOrdinalTableIsNumberedAsGiven) {
  ASSERT_EQ(kTable.size(), 60u);
  for (size_t i = 0; i < kTable.size(); ++i) EXPECT_EQ(kTable[i].number, static_cast<int>(i + 1));
  // 1 to 56: the board operations in character-code order of their names.
  std::vector<std::string> board;
  for (int i = 0; i < encboard::early::kBoardOperationCount; ++i) board.push_back(kTable[i].name);
  EXPECT_TRUE(std::is_sorted(board.begin(), board.end()));
  EXPECT_EQ(board.front(), "AdjustMotionDetectPrecision");
  EXPECT_EQ(board.back(), "whhh");
  // Present only in this build.
  EXPECT_NE(std::find(board.begin(), board.end(), "InitDsp"), board.end());
  EXPECT_NE(std::find(board.begin(), board.end(), "FreeDixrect"), board.end());
  // 57 to 60: the decoder operations.
  EXPECT_EQ(kTable[56].name, "InitOutput");
  EXPECT_EQ(kTable[57].name, "decode");
  EXPECT_EQ(kTable[58].name, "exit_decoder");
  EXPECT_EQ(kTable[59].name, "init_decoder");
}

TEST(EarlyExportsTest, TheLibraryExportsExactlyTheTable) {
  const std::set<std::string> exported = dynamic_functions(ENCBOARD_EARLY_LIBRARY);
  std::set<std::string> table;
  for (const Ordinal& o : kTable) table.insert(o.name);
  EXPECT_EQ(exported, table);
}

TEST(EarlyExportsTest, TheCaptureCardLibraryFindsEighteenOfItsImportsMissing) {
  // The capture-card library cannot load this build: these of its imports
  // are not here.
  const std::set<std::string> exported = dynamic_functions(ENCBOARD_EARLY_LIBRARY);
  for (const char* name :
       {"AviStreamCaptureCut", "AviStreamCaptureStart", "FreeOverlay", "HightdefinitionSet",
        "ReadBitStreamData", "RegStreamReadCallback", "RestoreOverlay", "SetPrepRecodeTime",
        "SetRecMode", "SetRotateAngle", "SetSubSmooth", "SetVideoCover", "SetupQuanlityControl",
        "SnapBitMap", "StartNetVideoCapture", "StopNetVideoCapture", "iicRead", "iicWrite"})
    EXPECT_EQ(exported.count(name), 0u) << name;
}

}  // namespace
