// Every text number the program asks for is in its string table (read from
// the program's sources and the table file the build compiles in), and the
// texts whose role is fixed read as their role calls for.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "platform/testing/text_numbers.h"

namespace {

TEST(KeypadTexts, EveryNumberTheProgramAsksForIsInItsTable) {
  const std::filesystem::path folder = vqltest::source_folder_of(__FILE__).parent_path();
  const std::set<int> asked = vqltest::text_numbers_in_sources(folder, {R"(\bplat::text\(\s*([0-9]+)\s*\))"});
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(vqltest::missing_text_numbers(asked, vqltest::read_string_table(folder / "texts_zh.txt")), "") << "texts_zh.txt";
}

// The keypad's texts whose role is fixed: the captions of its fields, groups
// and buttons, the login and diagnostic dialogs, and the status texts the
// server field shows (connection failed, connecting, and the five refusals
// of a login by their status number 1 to 5), and the keypad's own refusals.
TEST(KeypadTexts, TextsWithAFixedRoleReadAsTheRoleCallsFor) {
  const std::filesystem::path folder = vqltest::source_folder_of(__FILE__).parent_path();
  const std::map<int, std::string> table = vqltest::read_string_table(folder / "texts_zh.txt");
  const std::map<int, std::string> expected = {
      // The pop-up menu (server, diagnosis, exit) and the field captions.
      {1, "服务器"}, {2, "诊断"}, {3, "退出"}, {4, "用户"}, {5, "模式"},
      // The button groups: zoom, light, focus, monitor, camera, preset,
      // set, show, auxiliary functions, on, off.
      {6, "缩放"}, {7, "光"}, {8, "聚焦"}, {9, "监视器"}, {10, "摄像机"}, {11, "预置值"},
      {12, "设定"}, {13, "显示"}, {14, "辅助函数"}, {15, "开"}, {16, "关"},
      // Auto scan, auto focus, auto iris, the Vicon and IdleCode controls,
      // other, the reconnect button's hint, the speed slider's hint.
      {17, "自动扫描"}, {18, "自动聚焦"}, {19, "自动光圈"}, {20, "Vicon"}, {21, "IdleCode"},
      {22, "其它"}, {23, "重新连接"}, {24, "设置Pan/Tilt速度"},
      // The login dialog: caption, the two labels, Browse, OK, Cancel; the
      // diagnostic dialog's Send.
      {25, "云台控制器客户信息"}, {26, "输入服务器或IP地址："}, {27, "输入用户名："},
      {28, "浏览"}, {29, "确认"}, {30, "取消"}, {31, "发送"},
      // Connection failed, connecting, and the refusals: already logged in,
      // access refused, access suspended, terminated, server closed.
      {32, "连接失败。"}, {33, "正在连接……"}, {34, "该用户已经登录。"}, {35, "拒绝访问。"},
      {36, "访问已挂起。"}, {37, "终止。"}, {38, "服务器已关闭。"},
      // A user name the login frame cannot carry whole (the server field),
      // and the diagnostic texts Send refuses: a character outside code
      // page 936, more than a frame's 248 bytes.
      {39, "用户名无效。"}, {40, "未发送：含有代码页936以外的字符。"}, {41, "未发送：文字超过248字节。"},
  };
  for (const auto& [n, text] : expected) {
    const auto it = table.find(n);
    EXPECT_EQ(it == table.end() ? std::string("(missing)") : it->second, text) << "text " << n;
  }
}

}  // namespace
