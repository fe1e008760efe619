// Sound both ways and the recording of the viewed channel, against the server
// library on loopback; sound devices are WAV files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "client_fixture.h"
#include "outside/kzg729a/kz_g729a.h"
#include "outside/vcodec/vcodec.h"
#include "platform/sound.h"
#include "vidhost/talkback.h"

using namespace clienttest;

namespace {

// Drives the real client against the in-process server and checks sound in both directions, then
// the AVI recorder: its file names, its contents and its refusals. This fixture swaps the sound
// devices for WAV files through environment variables, while the recording tests use the plain
// server fixture. A test issues menu commands, fills the server with chunks and pumps until the
// effect shows, because client and server only make progress while the test waits. Menu captions,
// the info text and the recorder's path are what the tests read back.
struct RemoteviewSound : RemoteviewServer {
  std::filesystem::path wav_dir;
  void SetUp() override {
    // Sound devices before anything opens one.
    wav_dir = std::filesystem::temp_directory_path() / ("rv-wav-" + std::to_string(::getpid()));
    std::filesystem::create_directories(wav_dir);
    setenv("VQL_SOUND", ("wav:" + wav_dir.string()).c_str(), 1);
    RemoteviewServer::SetUp();
    std::vector<uint8_t> tone(16000);
    // An 8-bit square wave centred on 128: ten samples of 68, then ten of 188, so one period is 20
    // samples.
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = uint8_t(128 + ((i / 10) % 2 ? 60 : -60));
    plat::WaveFormat f;
    f.bits = 8;
    const std::string wav = plat::make_wav(f, tone);
    const auto in = root.path() / "talk.wav";
    FILE* fp = std::fopen(in.c_str(), "wb");
    std::fwrite(wav.data(), 1, wav.size(), fp);
    std::fclose(fp);
    setenv("VQL_SOUND_IN", ("wav:" + in.string()).c_str(), 1);
  }
  void TearDown() override {
    // The base goes down first, while the variables and the WAV directory it was started with
    // still exist.
    RemoteviewServer::TearDown();
    unsetenv("VQL_SOUND");
    unsetenv("VQL_SOUND_IN");
    std::filesystem::remove_all(wav_dir);
  }
};

// G.729A speech chunk of n frames of a tone.
Bytes g729_speech(int frames) {
  // The encoder carries state from frame to frame, so it is reset once per call and not inside the
  // loop.
  kz_g729a_init_encoder();
  Bytes out;
  uint8_t pcm[160], code[10];
  for (int f = 0; f < frames; ++f) {
    for (int i = 0; i < 80; ++i) {
      // The sample index runs on across frames, flipping sign every 8 samples. A frame of 80 holds
      // ten such halves, so the wave joins without a jump at frame borders.
      const int16_t s = int16_t(((f * 80 + i) / 8) % 2 ? 8000 : -8000);
      // Samples go in as 16-bit little-endian: 8000 is 0x1F40 and gives 0x40, 0x1F. The unsigned
      // cast keeps the shift of a negative sample well defined.
      pcm[2 * i] = uint8_t(s);
      pcm[2 * i + 1] = uint8_t(uint16_t(s) >> 8);
    }
    kz_g729a_encoder(pcm, code);
    out.insert(out.end(), code, code + 10);
  }
  return out;
}

TEST_F(RemoteviewSound, TheServersG729SoundIsDecodedAndQueuedForListening) {
  // Sound needs the user's audio right.
  set_switch("UsePassword", 1);
  add_user("guard", "pw", 0, 0xFFFFFFFF, 0xFFFFFFFF);
  client->state().user = "guard";
  client->state().password = "pw";
  client->state().keep_login = true;
  connect_camera(1);
  client->command(item::kListen);  // turns the server's sound on first
  EXPECT_EQ(client->model().menu[item::kServerSound].caption, "关闭服务器音频发送");
  EXPECT_EQ(client->model().menu[item::kListen].caption, "停止监听");
  // The chunks go in only after a slot has speech on; sound filled before the request reached the
  // server could miss this listener. Each slot is read under its own mutex.
  ASSERT_TRUE(pump_until([&] {
    for (auto& sl : app().slots) {
      std::lock_guard lk(sl.mu);
      if (sl.in_use && sl.speech_on) return true;
    }
    return false;
  }));
  CardPictures cam;
  bool key = false;
  const Bytes pic = cam.next(true, &key);
  // 60 frames make 600 code bytes, which stand for 4800 samples.
  fill(1, 1, cat({chunk("00db", pic), chunk("01wb", g729_speech(60))}));
  ASSERT_TRUE(pump_until([&] { return client->speech().decoded_total > 0; }));
  // Every 10 code bytes became 80 samples.
  EXPECT_EQ(client->speech().decoded_total * 10, client->speech().coded_total * 80);
  EXPECT_GT(client->speech().decoded_total, 0u);
}

TEST_F(RemoteviewSound, TalkGoesToTheServerAsPcmAndAsG729) {
  connect_camera(1);
  client->command(item::kTalk);
  ASSERT_TRUE(pump_until([&] { return client->model().menu[item::kTalk].caption == "停止发话"; }));
  EXPECT_TRUE(client->model().status_red);
  // rfind with position 0 is a prefix test; what follows the colon may vary.
  ASSERT_TRUE(pump_until([&] { return client->model().info.rfind("发送对讲包:", 0) == 0; }));
  ASSERT_TRUE(pump_until([&] { return vidhost::talkback::player().opened(); }));
  // G.729A from now on.
  client->command(item::kCompressG729);
  EXPECT_TRUE(client->model().menu[item::kCompressG729].checked);
  EXPECT_FALSE(client->model().menu[item::kCompressDsp].enabled);
  // Cleared so that the next wait is met by a packet reported after the switch, not by text left
  // from the PCM phase.
  client->model().info.clear();
  ASSERT_TRUE(pump_until([&] { return client->model().info.rfind("发送对讲包:", 0) == 0; }));
  client->command(item::kTalk);
  EXPECT_EQ(client->model().menu[item::kTalk].caption, "发话");
  // The client's caption changes at once, but the server frees the talk slot only when the request
  // arrives, hence the wait.
  ASSERT_TRUE(pump_until([] { return vidhost::talkback::talker() == vidhost::kTalkerNone; }));
}

TEST_F(RemoteviewServer, RecordingWritesAFileTheTreeNamesAndThatDecodes) {
  client->options().record_disk = "M:";
  client->state().server_address = "127.0.0.1";
  client->state().server_name = "Lobby/../x";  // a name that must not climb out of the tree
  client->state().camera = 1;
  client->command(item::kRecordStart);
  EXPECT_FALSE(client->model().menu[item::kRecordStart].enabled);
  EXPECT_TRUE(client->model().menu[item::kRecordStop].enabled);
  ASSERT_TRUE(pump_until([&] { return client->recorder().active(); }));
  CardPictures cam(25);
  for (int i = 0; i < 30; ++i) {
    bool key = false;
    // Only the first picture is asked for as a key picture, and the chunk tag follows the flag
    // that comes back.
    const Bytes p = cam.next(i == 0, &key);
    fill(1, 1, chunk(key ? "00db" : "00dc", p));
    run_for(40, 40);
  }
  ASSERT_TRUE(pump_until([&] { return client->recorder().last_written != 99; }));
  // Taken before the stop, because stopping renames the file and this name is then gone.
  const std::string working = client->recorder().path();
  EXPECT_NE(working.find("M:\\Vql-Video\\Image\\Lobby_.._x\\Gate\\20261214\\R-"), std::string::npos) << working;
  client->command(item::kRecordStop);
  EXPECT_FALSE(plat::file_exists(working));
  // The final name carries the end time and the frame index reached.
  const std::string dir = plat::path_parent(working);
  // The pattern needs three dashes, as in R-101500-101600-01500.avi, so a file still under its
  // working name, with one dash, does not match.
  const auto files = plat::list_directory(dir, "R-*-*-*.avi");
  ASSERT_EQ(files.size(), 1u);
  const auto bytes = plat::read_file(dir + "\\" + files[0].name, 64u << 20);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->substr(0, 4), "RIFF");
  EXPECT_EQ(bytes->substr(8, 4), "AVI ");
  EXPECT_NE(bytes->find("MP42"), std::string::npos);
  // The first picture chunk decodes as MPEG-4 V2.
  const size_t at = bytes->find("00dc", 2048);
  ASSERT_NE(at, std::string::npos);
  // An AVI chunk is a four-byte tag, a four-byte little-endian size, then the data: the size is at
  // +4 and the picture at +8.
  const uint32_t n = vidlink::get_u32(reinterpret_cast<const uint8_t*>(bytes->data()) + at + 4);
  auto* hic = vcodec::ICOpen(vcodec::ICTYPE_VIDEO, vcodec::FOURCC_MP42, vcodec::ICMODE_FASTDECOMPRESS);
  ASSERT_NE(hic, nullptr);
  vcodec::BitmapInfoHeader in{}, out{};
  in.biWidth = out.biWidth = 352;
  in.biHeight = out.biHeight = 288;
  in.biCompression = vcodec::FOURCC_MP42;
  in.biSizeImage = n;
  out.biBitCount = 24;
  // 24-bit rows of 352 pixels take 1056 bytes, already a multiple of four, so no row padding is
  // needed: 304128 bytes in all.
  std::vector<uint8_t> pic(352 * 288 * 3);
  out.biSizeImage = uint32_t(pic.size());
  ASSERT_EQ(vcodec::ICDecompressBegin(hic, &in, &out), vcodec::ICERR_OK);
  EXPECT_EQ(vcodec::ICDecompress(hic, 0, &in, bytes->data() + at + 8, &out, pic.data()), vcodec::ICERR_OK);
  vcodec::ICClose(hic);
}

TEST_F(RemoteviewServer, TheRecordSwitchRecordsAtOnceIntoTheFolderInItsLongForm) {
  ASSERT_TRUE(plat::create_directories("M:\\Rec\\Front Gate"));
  // The folder follows "/r" directly, typed in the wrong case on purpose.
  client->first_show({"127.0.0.1", "0", "/rm:\\REC\\front gate"});
  // Folder names take the case they have on disk, while the drive letter stays as typed.
  EXPECT_EQ(client->launch().record_folder, "m:\\Rec\\Front Gate");
  EXPECT_TRUE(client->recording());
  ASSERT_TRUE(pump_until([&] { return client->recorder().active(); }));
  const std::string working = client->recorder().path();
  EXPECT_EQ(working.rfind("m:\\Rec\\Front Gate\\A-", 0), 0u) << working;
  // Two characters for "A-", six digits and four for ".avi" make 12.
  EXPECT_EQ(plat::path_name(working).size(), 12u) << "A-HHNNSS.avi";
  client->command(item::kRecordStop);
  EXPECT_EQ(plat::list_directory("M:\\Rec\\Front Gate", "A-*-*-*.avi").size(), 1u);
  // A folder that does not exist is kept as given (the file cannot be made there).
  EXPECT_EQ(record_folder_long_form("M:\\No\\Such"), "M:\\No\\Such");
  // An 807-character path comes back whole, and its "rec" is not corrected although M:\Rec exists:
  // the result is all or nothing.
  EXPECT_EQ(record_folder_long_form("m:\\rec\\" + std::string(800, 'x')), "m:\\rec\\" + std::string(800, 'x'));
}

// A recording whose folder cannot be made (a file stands where the tree's
// first folder goes) says so in a box, where the user looks, with the folder
// that could not be made; the menu offers "开始" again.
TEST_F(RemoteviewServer, ARecordingWhoseFolderCannotBeMadeSaysSoInABox) {
  ASSERT_TRUE(plat::replace_file_atomic("M:\\Vql-Video", "not a folder"));
  client->options().record_disk = "M:";
  client->state().server_address = "127.0.0.1";
  client->state().camera = 1;
  client->command(item::kRecordStart);
  ASSERT_TRUE(pump_until([&] { return !boxes.empty(); }));
  // Comparing the whole list also fails the test if a second box appears.
  EXPECT_EQ(boxes, std::vector<std::string>{"AVI文件创建错误!\nM:\\Vql-Video"});
  EXPECT_FALSE(client->recording());
  EXPECT_TRUE(client->model().menu[item::kRecordStart].enabled);
  EXPECT_FALSE(client->model().menu[item::kRecordStop].enabled);
  EXPECT_TRUE(log_line("AVI文件创建错误!"));
  // The link goes on.
  EXPECT_TRUE(client->socket_open());
}

// The folder names are the recorder's own: recording_folder_names_test.
TEST(RemoteviewRecordingNames, FinalNames) {
  plat::LocalTime end;
  end.hour = 10;
  end.minute = 16;
  // The start time comes from the working name, the end time from the clock value, and the frame
  // index is padded to five digits: 1500 becomes 01500.
  EXPECT_EQ(final_record_name("C:\\x\\R-101500.avi", end, 1500), "C:\\x\\R-101500-101600-01500.avi");
}

TEST_F(RemoteviewServer, ARecordingNeverReplacesAFile) {
  root.make_drive('M');
  plat::LocalTime t = plat::local_time();
  const std::string path = new_record_file("M:", "S", "C", 1, std::nullopt, t);
  ASSERT_FALSE(path.empty());
  // Puts a file at the very path the recorder is about to be given; its contents show later
  // whether it was touched.
  ASSERT_TRUE(plat::replace_file_atomic(path, "keep"));
  Recorder r;
  std::string error;
  bool sound = false;
  EXPECT_FALSE(r.create(path, 352, 288, 24, error, sound));
  EXPECT_EQ(error, "AVI文件创建错误!");
  EXPECT_EQ(*plat::read_file(path, 64u << 20), "keep");
  // The final name taken already: the recording keeps its working name.
  const std::string other = path.substr(0, path.size() - 4) + "b.avi";
  ASSERT_TRUE(r.create(other, 352, 288, 24, error, sound));
  // No picture is written, so the index is 0, and the same t is passed to stop: this is exactly
  // the name stop will want.
  ASSERT_TRUE(plat::replace_file_atomic(final_record_name(other, t, 0), "taken"));
  EXPECT_EQ(r.stop(t), "");
  EXPECT_TRUE(plat::file_exists(other));
  EXPECT_EQ(*plat::read_file(final_record_name(other, t, 0), 64u << 20), "taken");
}

}  // namespace
