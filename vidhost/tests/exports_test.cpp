// The shared library exports its ten functions by name and nothing of its own
// code besides.
#include <dlfcn.h>
#include <gtest/gtest.h>

namespace {

TEST(VidhostLibrary, ExportsTheTenFunctions) {
  void* h = dlopen(VIDHOST_SO, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(h, nullptr) << dlerror();
  for (const char* name : {"Create_Video_Servoice", "Close_Video_Servoice", "Set_NetServer_Option",
                           "Set_Video_Option", "Set_Msg_Hanel", "Fill_Compress_Data", "Fill_Bit_Data",
                           "Do_Server_Thread", "Can_Listen", "Stop_Listen"}) {
    EXPECT_NE(dlsym(h, name), nullptr) << name;
  }
  // The server's own functions stay inside.
  for (const char* name : {"_ZN7vidhost3appEv", "_ZN7vidhost15library_startupEv",
                           "_ZN7vidlink18classify_at_serverEPKh", "_ZN7vidhost11drop_clientERNS_10ClientSlotE"}) {
    EXPECT_EQ(dlsym(h, name), nullptr) << name;
  }
  // Loaded and never called: unloading starts and ends nothing.
  EXPECT_EQ(dlclose(h), 0);
}

}  // namespace
