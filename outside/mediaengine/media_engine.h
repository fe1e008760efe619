// The media player engine: a stand-in for the media player control in which
// the playback program shows AVI and ASF recordings, over libavformat,
// libavcodec and libswscale. It opens a file by name, plays, pauses, stops,
// seeks, changes the rate, and reports the length and the position in frames
// at 25 per second (the control's frame display mode). Pictures go to a sink
// as 32-bit BGRA rows, the way a window would draw them.
//
// The recorder's own video coding "WPKZ" is MPEG-4 Part 2 and is decoded as
// such; "MP42" and the ASF codecs are libavcodec's. Only the video is played.
//
// Calls come from one thread (the window's); the engine plays on a thread of
// its own, paced by the platform clock, and stops it by a flag and a join.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace mediaengine {

struct Picture {
  int width = 0;
  int height = 0;
  int stride = 0;              // bytes per row
  const uint8_t* bgra = nullptr;
  double frame = 0;            // its position in frames at 25 per second
};
// Called on the caller's thread for a seek, on the engine's thread while playing.
using PictureSink = std::function<void(const Picture&)>;

enum PlayState : int { Stopped = 0, Paused = 1, Playing = 2 };

class MediaPlayer {
 public:
  MediaPlayer();
  ~MediaPlayer();
  MediaPlayer(const MediaPlayer&) = delete;
  MediaPlayer& operator=(const MediaPlayer&) = delete;

  // FileName: opening a file stops what played and shows its first picture;
  // an empty name closes. False (and no file) when the file cannot be played.
  bool set_file_name(std::string_view win_path);
  std::string file_name() const;

  // Duration and CurrentPosition, in frames at 25 per second.
  double duration() const;
  double current_position() const;
  // Moves to that frame (not beyond the duration) and shows its picture, or
  // the nearest before it when the file has none there (a fill frame); the
  // position is the frame asked for, and playing goes on from there.
  bool set_current_position(double frame);

  // Play, Pause, Stop. Stop goes back to the start. At the file's end the
  // engine stops where it is.
  void play();
  void pause();
  void stop();
  int play_state() const;

  // Rate: 1 is normal speed; 0.1 to 6.
  void set_rate(double r);
  double rate() const;
  void set_mute(bool m);
  bool mute() const;

  void set_picture_sink(PictureSink sink);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace mediaengine
