// Where processes meet: the runtime folder chosen from the environment
// ($XDG_RUNTIME_DIR, else under $VQL_ROOT), programs exchanging messages
// there (also when its path is too long for a socket address), and a folder
// that is not ours refused with a message that says which and why.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/un.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/messages.h"
#include "platform/messages_internal.h"
#include "platform/testing/temp_root.h"
#include "platform/tests/helpers/msg_child.h"

namespace {

namespace fs = std::filesystem;

// Restores an environment variable at the end of the test.
class SavedEnv {
 public:
  explicit SavedEnv(const char* name) : name_(name) {
    if (const char* v = std::getenv(name)) old_ = v;
  }
  ~SavedEnv() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }
  SavedEnv(const SavedEnv&) = delete;
  SavedEnv& operator=(const SavedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class RuntimeFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // No explicit folder: the platform chooses one.
    ::unsetenv("VQL_RUNTIME_DIR");
    ::unsetenv("XDG_RUNTIME_DIR");
  }
  // A private folder standing for the user's $XDG_RUNTIME_DIR.
  fs::path make_xdg(fs::perms perms = fs::perms::owner_all, const std::string& name = "xdg") {
    const fs::path xdg = root.path() / name;
    fs::create_directory(xdg);
    fs::permissions(xdg, perms);
    return xdg;
  }
  static unsigned mode_of(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0xFFFF;
  }
  // One program owns a window, another finds it and posts to it: both must
  // have met in the same runtime folder.
  static void programs_exchange_a_message() {
    msgtest::Child owner({VQL_MSG_PEER, "owner", "RuntimeMeet", "x"});
    auto ready = owner.line();
    ASSERT_TRUE(ready && ready->rfind("ready ", 0) == 0) << ready.value_or("(nothing)");
    msgtest::Child poster({VQL_MSG_PEER, "post", "RuntimeMeet", "1280", "77"});
    EXPECT_EQ(poster.wait(), 0);
    EXPECT_EQ(owner.line(), "msg 1280 77 " + std::to_string(poster.pid()));
    // This process meets them too.
    const plat::Hwnd h = plat::find_window("RuntimeMeet", "x");
    EXPECT_EQ(std::to_string(h), ready->substr(6));
    ASSERT_TRUE(plat::post_message(h, plat::WM_CLOSE, 0, 0));
    EXPECT_EQ(owner.wait(), 0);
  }

  SavedEnv saved_runtime_{"VQL_RUNTIME_DIR"};
  SavedEnv saved_xdg_{"XDG_RUNTIME_DIR"};
  vqltest::TempRoot root;
  const std::string uid_ = std::to_string(::geteuid());
};

TEST_F(RuntimeFolderTest, ProgramsMeetInTheUsersXdgRuntimeFolder) {
  const fs::path xdg = make_xdg();
  ::setenv("XDG_RUNTIME_DIR", xdg.c_str(), 1);
  EXPECT_EQ(plat::msgdetail::runtime_dir(), (xdg / "vql").string());
  programs_exchange_a_message();
  EXPECT_EQ(mode_of(xdg / "vql"), 0700u);
  EXPECT_FALSE(fs::exists(root.path() / ("run-" + uid_)));
}

// Without a usable $XDG_RUNTIME_DIR (unset, or one others may write into)
// the folder is "run-<uid>" under $VQL_ROOT. A deep root makes the socket
// paths longer than a socket address holds; programs still meet.
TEST_F(RuntimeFolderTest, WithoutAPrivateXdgFolderProgramsMeetUnderTheRootEvenWhenItIsDeep) {
  const fs::path deep = root.path() / std::string(60, 'd') / std::string(60, 'e');
  fs::create_directories(deep);
  SavedEnv saved_root("VQL_ROOT");
  for (const char* xdg : {"", "open"}) {
    SCOPED_TRACE(std::string("XDG_RUNTIME_DIR ") + (*xdg ? "open to all" : "unset"));
    if (*xdg) {
      ::setenv("XDG_RUNTIME_DIR", make_xdg(fs::perms::all).c_str(), 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
    for (const fs::path& r : {root.path(), deep}) {
      ::setenv("VQL_ROOT", r.c_str(), 1);
      const fs::path expected = r / ("run-" + uid_);
      EXPECT_EQ(plat::msgdetail::runtime_dir(), expected.string());
      programs_exchange_a_message();
      EXPECT_EQ(mode_of(expected), 0700u);
    }
  }
  EXPECT_GT((deep / ("run-" + uid_) / "p1234567-01234567.sock").string().size(), sizeof(sockaddr_un::sun_path));
}

TEST_F(RuntimeFolderTest, AFolderOfOursOpenToOthersIsClosedToThem) {
  const fs::path folder = root.path() / ("run-" + uid_);
  fs::create_directory(folder);
  fs::permissions(folder, fs::perms::all);
  EXPECT_EQ(plat::msgdetail::runtime_dir(), folder.string());
  EXPECT_EQ(mode_of(folder), 0700u);
}

// Something in the folder's place that is not a folder of this user stops
// the program with a message naming the folder and the reason; the entry is
// left as it was. Another user's folder needs root to make.
TEST_F(RuntimeFolderTest, AnEntryThatIsNotOurFolderIsRefusedWithTheReason) {
  const fs::path elsewhere = root.path() / "elsewhere";
  fs::create_directory(elsewhere);
  fs::permissions(elsewhere, fs::perms::owner_all);
  struct Case {
    const char* what;
    std::function<bool(const fs::path&)> make;  // false: cannot be made here
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"a link to a folder of ours", [&](const fs::path& place) { fs::create_directory_symlink(elsewhere, place); return true; },
       "is a symbolic link"},
      {"a file", [](const fs::path& place) { std::ofstream(place) << "x"; return true; }, "is not a folder"},
      {"another user's folder",
       [](const fs::path& place) { return ::geteuid() == 0 && fs::create_directory(place) && ::chown(place.c_str(), 65534, 65534) == 0; },
       "belongs to user 65534, not to this user (0)"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    const fs::path xdg = make_xdg(fs::perms::owner_all, "xdg" + std::to_string(i));
    const fs::path place = xdg / "vql";
    if (!c.make(place)) continue;
    ::setenv("XDG_RUNTIME_DIR", xdg.c_str(), 1);
    testing::internal::CaptureStderr();
    const std::string dir = plat::msgdetail::runtime_dir();
    const plat::Hwnd h = plat::create_window("Refused", "", nullptr);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(dir, "");
    EXPECT_EQ(h, 0u);
    EXPECT_NE(said.find("runtime folder " + place.string() + ": it " + c.reason), std::string::npos) << said;
    // A program started there says the same and gets no window.
    msgtest::Child child({VQL_MSG_PEER, "alloc", "1"});
    EXPECT_EQ(child.line(), "0");
    EXPECT_EQ(child.wait(), 0);
    EXPECT_TRUE(fs::exists(fs::symlink_status(place)));
  }
}

}  // namespace
