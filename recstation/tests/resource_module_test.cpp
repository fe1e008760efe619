// The resource file: its scrambled layout round-trips bundles made by
// vqldat-pack, short and damaged files are refused, and the module is read
// in-process from the program folder with its texts and resources.
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "platform/files.h"
#include "platform/testing/process.h"
#include "platform/testing/temp_root.h"
#include "recstation/state/resource_module.h"

namespace {

// The generator is seeded by the caller, so a size and seed give the same bytes on every run and a
// failure can be repeated.
std::string random_bytes(size_t n, unsigned seed) {
  std::mt19937 g(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = char(g());
  return s;
}

// Binary mode keeps every byte as stored; a file that can't be opened gives an empty string, not
// an error.
std::string host_read(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(ResourceFile, ScrambleRoundTripsEverySize) {
  // The sizes sit on the layout's edges: one byte past the first 2048-byte block, one short of a
  // 256-byte group, exactly one group, a full second block, then longer images ending in a partial
  // block.
  for (size_t n : {2049u, 2048u + 255u, 2048u + 256u, 4096u, 4096u + 300u, 2048u * 5 + 1000u}) {
    SCOPED_TRACE(n);
    const std::string image = random_bytes(n, unsigned(n));
    auto file = rec::ScrambleResourceFile(image);
    ASSERT_TRUE(file);
    // The extra byte is the checksum, stored right after the first block at offset 2048.
    ASSERT_EQ(file->size(), n + 1);
    // The first block is stored in clear; a tail of (n mod 256) bytes is not.
    EXPECT_EQ(file->substr(0, 2048), image.substr(0, 2048));
    // For n = 4396, 2348 bytes follow the first block, 300 of them in the last partial block; one
    // 256-byte group leaves a tail of 44. For 2304 and 4096 the tail is 0 and the check is
    // skipped.
    const size_t tail = (n - 2048) % 2048 % 256;
    if (tail > 0) {
      EXPECT_NE(file->substr(file->size() - (n - 2048) % 2048), image.substr(n - (n - 2048) % 2048));
    }
    auto back = rec::DescrambleResourceFile(*file);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, image);
  }
}

TEST(ResourceFile, ShortAndDamagedFilesAreRefused) {
  // 2048 is refused too: at least one byte must follow the first block.
  for (size_t n : {0u, 1u, 2047u, 2048u}) {
    EXPECT_FALSE(rec::DescrambleResourceFile(random_bytes(n, 7))) << n;
    EXPECT_FALSE(rec::ScrambleResourceFile(random_bytes(n, 7))) << n;
  }
  const std::string image = random_bytes(2048 + 300, 3);
  auto file = rec::ScrambleResourceFile(image);
  ASSERT_TRUE(file);
  std::string bad = *file;
  bad[2048] = char(bad[2048] + 1);  // the checksum
  EXPECT_FALSE(rec::DescrambleResourceFile(bad));
  // Starts again from the good file, so this refusal can't come from the changed checksum.
  bad = *file;
  bad[2049 + 10] = char(bad[2049 + 10] ^ 0x40);  // a combined byte
  EXPECT_FALSE(rec::DescrambleResourceFile(bad));
}

class ResourceModuleTest : public ::testing::Test {
 protected:
  void SetUp() override { plat::create_directory("C:\\Vql-Video"); }
  std::filesystem::path host(const char* win) { return *plat::host_path(win); }
  // Runs the tool; its output file lands in the program folder.
  void pack(std::vector<std::string> args) {
    // The tool is a separate process, so it gets the host path, not the C: path.
    std::vector<std::string> argv{VQLDAT_PACK, "--out", host("C:\\Vql-Video").string() + "/Vql.Dat"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = vqltest::run_program(argv);
    // A failed ASSERT here leaves only this helper, not the calling test.
    ASSERT_EQ(r.exit_code, 0) << r.output;
  }
  vqltest::TempRoot root_;
};

TEST_F(ResourceModuleTest, ToolBundleLoadsWithItsTextsAndResources) {
  const auto strings = root_.path() / "strings.txt";
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // tool reads it. Entry 5 holds a backslash and an n, which must come back as a line feed.
  std::ofstream(strings) << "# texts\n81=Recorder started.\n5=two\\nlines\n300=" << std::string(300, 'w')
                         << "\n";
  pack({"--strings", strings.string(), "--about", "About text", "--builtin"});
  rec::ResourceModule m;
  ASSERT_TRUE(m.LoadResourceModule());
  EXPECT_EQ(m.TextByNumber(81), "Recorder started.");
  EXPECT_EQ(m.TextByNumber(5), "two\nlines");
  // The 300 characters written come back cut to 255.
  EXPECT_EQ(m.TextByNumber(300), std::string(255, 'w'));
  EXPECT_EQ(m.TextByNumber(999), "");
  EXPECT_EQ(m.about_text(), "About text");
  EXPECT_FALSE(m.EditionV());
  for (const char* c : {"ZOOMOUT", "ZOOMIN", "SWITCH", "CAPTURE"}) EXPECT_TRUE(m.resource("CURSOR", c)) << c;
  auto wave = m.resource("wave", "alarm");
  ASSERT_TRUE(wave);
  EXPECT_EQ(wave->substr(0, 4), "RIFF");
  // A missing bitmap becomes an empty string and fails the comparison, so no empty optional is
  // dereferenced.
  for (const char* b : {"3", "4", "5", "6"}) EXPECT_EQ(m.resource("BITMAP", b).value_or("").substr(0, 2), "BM");

  // Nothing was written beside the program: no temporary copy anywhere.
  EXPECT_FALSE(plat::directory_exists(plat::templates_dir() + "\\Data"));
  EXPECT_TRUE(m.FreeResourceModule());
  EXPECT_EQ(m.TextByNumber(81), "");

  pack({"--edition-v"});
  // The same object must load again after being freed.
  ASSERT_TRUE(m.LoadResourceModule());
  EXPECT_TRUE(m.EditionV());
}

TEST_F(ResourceModuleTest, MissingDamagedOrIncompleteModulesAreRefused) {
  rec::ResourceModule m;
  EXPECT_FALSE(m.LoadResourceModule());

  // A bundle without the about entry.
  rec::ResourceBundle b;
  b.add_text(1, "x");
  ASSERT_TRUE(plat::replace_file_atomic("C:\\Vql-Video\\Vql.Dat", *rec::ScrambleResourceFile(b.serialise())));
  EXPECT_FALSE(m.LoadResourceModule());

  // Not a bundle at all.
  ASSERT_TRUE(plat::replace_file_atomic("C:\\Vql-Video\\Vql.Dat",
                                        *rec::ScrambleResourceFile(random_bytes(5000, 1))));
  // The random bytes were scrambled properly, so the checksum matches and the refusal has to come
  // from reading the content as a bundle.
  EXPECT_FALSE(m.LoadResourceModule());
  // A truncated file.
  ASSERT_TRUE(plat::replace_file_atomic("C:\\Vql-Video\\Vql.Dat", random_bytes(2048, 1)));
  EXPECT_FALSE(m.LoadResourceModule());
  EXPECT_FALSE(m.loaded());
}

TEST_F(ResourceModuleTest, TheRecordersOwnFileHoldsItsTexts) {
  const std::string file = host_read(RECSTATION_VQLDAT);
  ASSERT_TRUE(plat::replace_file_atomic("C:\\Vql-Video\\Vql.Dat", file));
  rec::ResourceModule m;
  ASSERT_TRUE(m.LoadResourceModule());
  // Only the presence of these texts is checked, not their wording.
  for (int n : {78, 79, 81, 102, 117, 139, 140, 141, 207, 208}) EXPECT_NE(m.TextByNumber(n), "") << n;
  EXPECT_TRUE(m.resource("WAVE", "ALARM"));
}

}  // namespace
