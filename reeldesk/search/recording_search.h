// Recording sources and search: the chain roots -> server -> camera -> date
// -> found files -> grid rows of each of the four channels, over the
// recorder's tree <root><computer>\<camera>\<yyyymmdd>\<L>-<hhmmss>-<hhmmss>-<nnnnn>.avi
// on the local drives (root "X:\vql-video\image\") or a recorder's shares
// (root "\\<server>\VQL-VIDEO[<d>]\image\").
//
// This is the main window's search state in plain C++: the combo boxes, list
// boxes, grids and labels are held as data, and what the window shows or
// does beside the search goes through SearchHooks.
#pragma once
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace reeldesk {

// What the window does around a search.
class SearchHooks {
 public:
  virtual ~SearchHooks() = default;
  virtual void set_panels_enabled(bool) = 0;  // the three main panels
  virtual void set_busy(bool) = 0;            // the hourglass cursor
  virtual std::string computer_name() = 0;
  virtual void close_media_play(int channel) = 0;  // stop the channel, unload its file
  virtual void stop_channel(int channel) = 0;
  virtual void click_row(int channel) = 0;         // ClickRow_RecordDisp
  virtual void show_timeline(int channel) = 0;     // ShowFileStatusBar
  virtual void choose_playing_channel(int channel) = 0;  // Chiose_Main_Play_Vidicon
  virtual void set_caption_strip(int channel, const std::string&) = 0;
  virtual void set_channel_button(int channel, const std::string&) = 0;
  virtual void set_video_panel_visible(bool) = 0;
  virtual void show_grid_only(int channel) = 0;
  virtual void reset_selected_display() = 0;  // empty timeline, position 0, Play button
};

// A channel's grid: row 0 holds the headers; an empty grid has two rows, row 1 empty.
struct RecordGrid {
  using Row = std::array<std::string, 7>;
  std::vector<Row> rows;
  int selected_row = -1;
  RecordGrid();
  void clear();  // ClearStringGridSig
  bool has_data() const;
  int data_rows() const;
  void add(const Row& r);  // the first result fills row 1, later ones are appended
};

struct ComboState {
  std::vector<std::string> items;
  std::string text;
  std::string hint;
  void clear() { items.clear(), text.clear(), hint.clear(); }
};

struct ChannelSearch {
  std::vector<std::string> roots;    // ChannelRoots
  std::vector<std::string> servers;  // ChannelServers
  std::string server_name, host_name;
  std::vector<std::string> cameras;  // ChannelCameras
  std::string camera_name;
  std::vector<std::string> dates;    // ChannelDates, as yyyy/mm/dd (and "All")
  std::string date;                  // ChannelDate
  std::vector<std::string> found;    // ChannelFoundFiles, sorted without regard to case
  std::vector<std::string> sync_files;  // ChannelSyncFiles
  RecordGrid grid;                   // ChannelGrid
  std::string selected_file;         // ChannelSelectedFile
  bool is_remote = false;            // ChannelIsRemote
  int assigned = 0;                  // ChannelAssigned
};

class RecordingSearch {
 public:
  explicit RecordingSearch(SearchHooks* hooks);

  // Window state the search reads and writes.
  int play_mode = 1;          // 1, 2 (four channels in step) or 3 (free-running)
  int selected_channel = 1;   // SelectedChannel
  std::string event_filter = "APRS";
  bool date_chosen = false;
  std::array<ChannelSearch, 5> ch;  // channels 1 to 4 (0 unused)
  ComboState server_combo, vidicon_combo, date_combo;
  std::vector<std::string> list_box1, list_box2;
  std::string file_count_label = "0";
  std::string timeline_start, timeline_end;
  bool timeline_valid = false;
  int zoom_count = 0;

  // Sources.
  void GetHDDrive(int channel);
  void GetServerName(int channel);
  void FindServer(const std::string& root, int channel);
  void FindVidicon(const std::string& folder, int channel);
  void FindDateTime(const std::string& folder, int channel);
  void LocalFormCreate(bool refresh, int channel);
  void LocalRadioButtonMouseUp();

  // The chain.
  void ServerComboBoxChange(const std::string& text);
  void Server_Change_Find(int channel);
  void VidiconComboBoxChange(const std::string& text);
  void Vidicon_Change_Find(int channel);
  void Find_VidiCon_To_List(const std::string& camera, int channel);
  void Cut_Date_ListBox();
  void DateComboBoxChange(const std::string& text);
  void Date_Change_Find(int channel);
  void ClearAllRecord_Sig(int level, int channel, bool all, int mode);
  void ClearStringGridSig(int channel);

  // Searching and listing.
  void FindSpecifiedCondFile(const std::string& start, const std::string& end, int channel);
  void FindTermFile(const std::string& start_key, const std::string& end_key, const std::string& letters,
                    int channel);
  void AddToStringGrid(const std::string& path, int channel);
  void FindRecordList(const std::string& start, const std::string& end, int channel);
  void Show_File_Status_Bar(int channel);
  std::string Find_Synchro_Reco(int channel, int row) const;
  // The grid row of the recording at `path` (the one Find_Synchro_Reco gives
  // it); when the grid does not list it, the last row that starts before it,
  // or 0 when none does. Rows stand in the order of their start.
  int row_of_recording(int channel, const std::string& path) const;
  // The grid row that lists the recording at `path`; 0 when none does.
  int listed_row(int channel, const std::string& path) const;
  // The path of the chosen day's recording that follows the one at `path`
  // (the found list, whatever part of it the grid shows, with the letters of
  // the event filter); "" when none follows.
  std::string next_recording(int channel, const std::string& path) const;
  // The grid row AddToStringGrid makes of a recording's path; none for a
  // path that names no recording.
  std::optional<RecordGrid::Row> grid_row_of(const std::string& path, int channel) const;
  void AppendVideoFile(int channel);
  void ResumeZoomInFile(int channel, bool redraw);

  // The pieces, for callers and tests.
  // root + server + "\" + camera + "\" + yyyymmdd + "\R-" + hhmmss + suffix
  std::string search_key(int channel, const std::string& date_time, const std::string& suffix) const;
  // The full path of an entry of the found list.
  std::string entry_path(int channel, const std::string& entry) const;
  // The day range of the chosen date text ("All": the first to the
  // second-to-last item of the date combo); false when there is none.
  bool day_range(const std::string& date_text, std::string& start, std::string& end) const;

 private:
  SearchHooks* hooks_;
  void search_day(int channel, const std::string& date_text);
  void select_current_row(int channel);
};

// The root folder of a local drive: "x:\vql-video\image\".
std::string local_root(char drive);
// server\camera\yyyymmdd advanced by one day (the last eight characters).
std::string NextDayFolder(const std::string& folder);

}  // namespace reeldesk
