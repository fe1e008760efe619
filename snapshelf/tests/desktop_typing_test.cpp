// The photo manager's real binary on a desktop: dates and times typed into
// its start and end fields through the X server as a keyboard types them
// (":" with Shift held, "-" without), and the photos of that span listed.
#include <gtest/gtest.h>

#include <QImage>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/testing/desktop.h"

namespace vqltest {
namespace {

namespace fs = std::filesystem;

class PhotoManagerTyping : public DesktopTest {
 protected:
  // The visible control named `name`; a failure when it is not shown.
  Control control(XWindow w, const std::string& name) {
    for (const Control& c : desk_.controls(w))
      if (c.name == name) return c;
    ADD_FAILURE() << name << " is not shown";
    return {};
  }
  // Clicks the control's left part (a field's first part), as a hand does.
  void click(XWindow w, const std::string& name) {
    const Control c = control(w, name);
    desk_.click(w, c.rect.x() + 8, c.rect.center().y());
    ASSERT_TRUE(desk_.ping(w));
  }
  // Types over the field's whole text: Ctrl+A, then the keys.
  void type_into(XWindow w, const std::string& field, const std::string& text) {
    ASSERT_NO_FATAL_FAILURE(click(w, field));
    ASSERT_TRUE(desk_.key("ctrl+a"));
    ASSERT_TRUE(desk_.type(text));
    ASSERT_TRUE(desk_.ping(w));
  }
  // The text a date or time field shows (its line of text).
  std::string field_text(XWindow w, const std::string& name) {
    const auto shown = desk_.controls(w);
    for (const Control& c : shown)
      if (c.name == name) {
        if (!c.text.empty()) return c.text;
        for (const Control& inner : shown)
          if (inner.parent == c.id && !inner.text.empty()) return inner.text;
      }
    return "";
  }
  // The date and time texts under the thumbnails that show, in order.
  std::vector<std::string> listed(XWindow w) {
    std::vector<std::string> out;
    for (int i = 0; i < 5; ++i)
      for (const Control& c : desk_.controls(w))
        if (c.name == "MiniTime" + std::to_string(i)) out.push_back(c.text);
    return out;
  }
};

TEST_F(PhotoManagerTyping, DatesAndTimesTypedWithShiftListThePhotosOfThatSpan) {
  root_.make_drive('C');
  const fs::path folder = root_.path() / "C" / "Photos";
  fs::create_directories(folder);
  // Photos on both sides of each end of the span, a second apart.
  for (const char* name : {"1-20030414-235959", "1-20030415-092446", "1-20030415-092447", "12-20030415-120300",
                           "2-20030415-225857", "1-20030415-225858", "1-20030416-000000"}) {
    QImage img(32, 24, QImage::Format_RGB32);
    img.fill(Qt::darkGreen);
    ASSERT_TRUE(img.save(QString::fromStdString((folder / (std::string(name) + ".bmp")).string()), "BMP"));
  }
  const XWindow w = start({program_path("snapshelf/snapshelf"), "C:\\Photos"}, {.title_regex = "^Snapshelf$"});
  ASSERT_NE(w, 0u);
  ASSERT_TRUE(wait_until([&] { return listed(w).size() == 5; }));

  ASSERT_NO_FATAL_FAILURE(click(w, "StartDTCheckBox"));
  ASSERT_NO_FATAL_FAILURE(type_into(w, "StartDatePicker", "2003-04-15"));
  ASSERT_NO_FATAL_FAILURE(type_into(w, "StartTimePicker", "09:24:47"));
  ASSERT_NO_FATAL_FAILURE(click(w, "EndDTCheckBox"));
  ASSERT_NO_FATAL_FAILURE(type_into(w, "EndDatePicker", "2003-04-15"));
  ASSERT_NO_FATAL_FAILURE(type_into(w, "EndTimePicker", "22:58:57"));
  const std::vector<std::string> span = {"2003-04-15 09:24:47", "2003-04-15 12:03:00", "2003-04-15 22:58:57"};
  EXPECT_TRUE(wait_until([&] { return listed(w) == span; }));
  std::string shown;
  for (const auto& t : listed(w)) shown += t + "\n";
  EXPECT_EQ(listed(w), span) << shown;
  // The fields show what was typed.
  EXPECT_EQ(field_text(w, "StartDatePicker"), "2003-04-15");
  EXPECT_EQ(field_text(w, "StartTimePicker"), "09:24:47");
  EXPECT_EQ(field_text(w, "EndTimePicker"), "22:58:57");

  // Typed again over the same fields: a span of one photo.
  ASSERT_NO_FATAL_FAILURE(type_into(w, "StartTimePicker", "12:03:00"));
  ASSERT_NO_FATAL_FAILURE(type_into(w, "EndTimePicker", "12:03:00"));
  EXPECT_TRUE(wait_until([&] { return listed(w) == std::vector<std::string>{"2003-04-15 12:03:00"}; }));
  shown.clear();
  for (const auto& t : listed(w)) shown += t + "\n";
  EXPECT_EQ(listed(w), std::vector<std::string>{"2003-04-15 12:03:00"}) << shown;
}

}  // namespace
}  // namespace vqltest
