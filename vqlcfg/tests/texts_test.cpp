// Every text number the program asks for is in its string table (read from
// the program's sources and the table file the build compiles in).
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/testing/text_numbers.h"

namespace {

TEST(AppletTexts, EveryNumberTheProgramAsksForIsInItsTable) {
  const std::filesystem::path folder = vqltest::source_folder_of(__FILE__).parent_path();
  const std::set<int> asked = vqltest::text_numbers_in_sources(folder, {R"(\bkTxt\w+\s*=\s*([0-9]+))"});
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(vqltest::missing_text_numbers(asked, vqltest::read_string_table(folder / "texts_en.txt")), "") << "texts_en.txt";
}

}  // namespace
