// Every text number the program asks for is in its string tables (read from
// the program's sources and the table files the build compiles in), and the
// texts whose role is fixed read as their role calls for.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/testing/text_numbers.h"

namespace {

TEST(PlaybackTexts, EveryNumberTheProgramAsksForIsInItsTable) {
  const std::filesystem::path folder = vqltest::source_folder_of(__FILE__).parent_path();
  const std::set<int> asked = vqltest::text_numbers_in_sources(folder, {R"(\bT\(\s*([0-9]+)\s*\))"});
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(vqltest::missing_text_numbers(asked, vqltest::read_string_table(folder / "texts_en.txt")), "") << "texts_en.txt";
  EXPECT_EQ(vqltest::missing_text_numbers(asked, vqltest::read_string_table(folder / "texts_zh.txt")), "") << "texts_zh.txt";
}

// The texts whose role is fixed, by build: the fuller build's English table
// and the stand-alone build's Chinese one hold the same numbers in the same
// roles (captions c, hints h of the main window, the grid heads, the
// messages, the server dialog and the print report).
TEST(PlaybackTexts, TextsWithAFixedRoleReadAsTheRoleCallsFor) {
  const std::filesystem::path folder = vqltest::source_folder_of(__FILE__).parent_path();
  struct Role {
    int n;
    const char* en;
    const char* zh;
  };
  const std::vector<Role> expected = {
      // The main window's hint and caption; the File menu, its recent-file
      // items, Exit; the zoom menu; the Close button; the file count label.
      {1, "Video Player", "视频播放器"},
      {2, "&File", "文件(&F)"},
      {3, "&Open...", "打开(&O)..."},
      {4, "&Print...", "打印(&P)..."},
      {5, "Print Pre&view", "打印预览(&V)"},
      {6, "P&rint Setup...", "打印设置(&R)..."},
      {7, "Recent File", "最近文件"},
      {8, "E&xit", "退出(&X)"},
      {27, "&Zoom", "缩放(&Z)"},
      {28, "Exit", "退出"},
      {11, "Files:", "文件数："},
      // The grid heads: file name, start, event, date, length, drive.
      {12, "File Name", "文件名"},
      {13, "Start Time", "开始时间"},
      {14, "Event", "事件"},
      {15, "Date", "日期"},
      {16, "Length", "长度"},
      {17, "Drive", "盘符"},
      // No printer: 19, a line break, 20 and 21 joined directly (20 ends in
      // a blank); the playback error; the zoom hint "<24>:<factor><25>";
      // 22 and 26 are loaded and not shown.
      {19, "Printer error!", "打印机错误！"},
      {20, "Before printing, you need to install a printer. ", "打印之前，您需要安装一台打印机。"},
      {21, "To do this open the printer settings and add a printer.", "请在打印机设置中添加打印机。"},
      {22, "Warning", "警告"},
      {23, "The specified file can not be opened!", "不能打开指定的文件！"},
      {24, "Zoom", "放大"},
      {25, "times", "倍"},
      {26, "Information", "信息"},
      // The time window: its group, labels, Reset and Magnify, the date and
      // time panel, the four event buttons.
      {51, "Video Search", "录像查找"},
      {52, "Start:", "开始："},
      {53, "Now:", "当前："},
      {54, "Duration", "时长"},
      {55, "Event:", "事件："},
      {56, "End:", "结束："},
      {57, "Reset", "复原"},
      {58, "Magnify", "放大"},
      {59, "Date Time", "日期时间"},
      {60, "Alarm Event", "报警事件"},
      {61, "PreAlarm Event", "预报警事件"},
      {62, "Instant Event", "即时事件"},
      {63, "Schedule Event", "定时事件"},
      // The camera group; Play, Pause, Stop, First, back one, forward one,
      // Last.
      {64, "Camera", "摄像机"},
      {65, "Play", "播放"},
      {66, "Pause", "暂停"},
      {67, "Stop", "停止"},
      {68, "First", "第一帧"},
      {69, "Previous Frame", "上一帧"},
      {70, "Next Frame", "下一帧"},
      {71, "Last", "最后一帧"},
      // The source choice, server, camera and date groups, the date, time and
      // length labels and their panels.
      {101, "Remote", "远程"},
      {102, "Local", "本地"},
      {103, "Server", "服务器"},
      {104, "Camera", "摄像机"},
      {105, "Date", "日期"},
      {106, "Date:", "日期："},
      {107, "Date", "日期"},
      {108, "Time:", "时间："},
      {109, "Time", "时间"},
      {110, "Length:", "长度："},
      {111, "Length", "长度"},
      // The speed slider's hint and group; the picture group's snapshot,
      // zoom in, print, video, zoom out and save buttons.
      {112, "Normal at center.", "正常速度移到中间"},
      {113, "Speed", "速度"},
      {114, "Picture", "图像处理"},
      {115, "Snapshot", "抓图"},
      {116, "Zoom In", "放大"},
      {117, "Print", "打印"},
      {118, "Video", "视频"},
      {119, "Zoom Out", "缩小"},
      {120, "Save", "保存"},
      // The open group and its one-file and several-files buttons.
      {121, "Open", "打开"},
      {122, "Open One File", "打开单个文件"},
      {123, "Open Multiple Files", "打开多个文件"},
      // The three play modes (caption, hint), the file list and full screen.
      {124, "SCP", "单路"},
      {125, "Single channel play", "单路播放"},
      {126, "FCSP", "四路同步"},
      {127, "Four channel synchronous play", "四路同步播放"},
      {128, "FCP", "四路"},
      {129, "Four channel play", "四路播放"},
      {130, "File List", "文件列表"},
      {131, "Full Screen", "全屏"},
      // The print report's fixed labels.
      {151, "Visual Quorum Logger:", "数字监视录像机:"},
      {152, "Camera :", "摄像机 :"},
      {153, "This image was taken at the following date/time:", "此图像的拍摄日期/时间:"},
      {154, "Date:", "日期:"},
      {155, "Time:", "时间:"},
      // The server dialog: caption, label, Browse, OK, Local.
      {156, "Input Server", "输入服务器"},
      {157, "Input server name or IPAddress:", "输入服务器名或IP地址:"},
      {158, "Browse", "浏览"},
      {159, "OK", "确定"},
      {160, "Local", "本地"},
      // A file chosen to open that lies outside the site's drives.
      {161, "lies outside the drives of this site (%1): it cannot be played.", "不在本站点的驱动器之内（%1），无法播放。"},
  };
  const std::map<int, std::string> en = vqltest::read_string_table(folder / "texts_en.txt");
  const std::map<int, std::string> zh = vqltest::read_string_table(folder / "texts_zh.txt");
  for (const Role& r : expected) {
    const auto e = en.find(r.n);
    EXPECT_EQ(e == en.end() ? std::string("(missing)") : e->second, r.en) << "texts_en.txt " << r.n;
    const auto z = zh.find(r.n);
    EXPECT_EQ(z == zh.end() ? std::string("(missing)") : z->second, r.zh) << "texts_zh.txt " << r.n;
  }
}

}  // namespace
