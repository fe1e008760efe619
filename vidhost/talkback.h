// Talk-back: one talker at a time (nobody, a client slot, or the host), the
// decoding of the talker's speech into its slot's talk ring, and the talk
// player that plays the ring on the wave-out device.
//
// The player lives on the thread that owns the server's window and runs only
// there: the worker (new speech, a talker leaving), the host's exports and the
// wave-out device's own thread (a buffer played) post window messages to it.
#pragma once
#include <array>
#include <cstdint>
#include <memory>

#include "platform/messages.h"
#include "platform/sound.h"

namespace vidhost {
struct ClientSlot;
}

namespace vidhost::talkback {

// Window messages of the player (to the server's window).
constexpr uint32_t WM_VIDHOST_TALK_OPEN = plat::WM_USER + 120;   // open for the talker
constexpr uint32_t WM_VIDHOST_TALK_CLOSE = plat::WM_USER + 121;  // close
constexpr uint32_t WM_VIDHOST_TALK_KICK = plat::WM_USER + 122;   // new speech
constexpr uint32_t WM_VIDHOST_WAVE_DONE = plat::WM_USER + 123;   // wParam: device generation << 8 | buffer

// The host's hold of the talk-back channel (the exports Can_Listen and
// Stop_Listen): 1 when nobody or already the host talks (the host then holds
// it), 0 while a client talks.
int can_listen();
void stop_listen();

// A client asks to talk (MsgTalkStart): true when granted (the channel was
// free or the slot already held it); the player is then opened.
bool start_talk(int slot);
// The slot stops talking or leaves (MsgTalkStop, DropClient): frees the
// channel when the slot holds it and closes the player.
void release_talk(int slot);
int talker();
// The talker was released elsewhere (DropClient): closes the player.
void close_player();

// The talker's AudioPacket (the whole packet, head included, length bytes;
// the caller holds the slot's mutex): 8-bit PCM (kind 0) and G.729A (kind 3)
// are decoded into the slot's talk ring as 16-bit PCM at 8000 Hz; other kinds
// and other slots' speech are dropped.
void handle_talk_audio(ClientSlot& s, const uint8_t* packet, uint32_t length);

// The player: one, on the server window's thread.
class TalkPlayer {
 public:
  static constexpr int kBuffers = 4;
  static constexpr uint32_t kBufferBytes = 1024;

  bool open(plat::Hwnd window);
  void close();
  void kick();
  void completion(uint64_t user);
  bool opened() const { return opened_; }
  bool playing() const { return playing_; }

 private:
  struct Buffer {
    bool busy = false;
    uint32_t length = 0;
    std::array<uint8_t, kBufferBytes> data{};
  };
  bool fill(int i);
  bool fill_all();

  std::unique_ptr<plat::WaveOut> device_;
  std::array<Buffer, kBuffers> buffers_{};
  bool opened_ = false;
  bool playing_ = false;
  uint32_t generation_ = 0;
};

// The player's messages, from the server window's procedure. True when handled.
bool handle_message(const plat::Msg& m);
// State for tests (on the window's thread).
const TalkPlayer& player();
// At library end (on the window's thread): closes the player.
void shutdown();

}  // namespace vidhost::talkback
