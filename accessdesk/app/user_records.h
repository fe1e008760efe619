// The video server's user records and registry layout, as the administration
// program reads and writes them: the key tree under HKEY_LOCAL_MACHINE
// "Software\Orvn\VideoServer", the two 36-byte records of a user, the
// password field and the channel masks. The video server only reads this
// tree, at every login and channel request.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry.h"

namespace accessdesk {

inline constexpr const char* kServerKey = "Software\\Orvn\\VideoServer";
inline constexpr const char* kUsersKey = "Software\\Orvn\\VideoServer\\Users";
inline constexpr const char* kAudioSuffix = ":AUDIO";
inline constexpr size_t kUserRecordSize = 36;
inline constexpr int kChannelCount = 128;
inline constexpr int kMaskWords = 8;
inline constexpr size_t kNameMax = 16;
inline constexpr size_t kPasswordMax = 16;

// The REG_DWORD value; 0 when the key or value is missing or of another type
// (a switch of another type is damaged: AccessSettingsUnreadable says so).
uint32_t ReadServerFlag(std::string_view key_path, std::string_view value_name);

// The password field. The password travels in the system's code page (936);
// these take and give UTF-8 text.
std::array<uint8_t, 16> EncodeUserPassword(std::string_view password);
std::string DecodeUserPassword(const uint8_t* field16);

// Channel flags of channels 1 to 128 (index 0 unused), 0 or 1.
struct ChannelFlags {
  std::array<uint8_t, kChannelCount + 1> video{};
  std::array<uint8_t, kChannelCount + 1> audio{};
  void set_all() {
    video.fill(1);
    audio.fill(1);
    video[0] = audio[0] = 0;
  }
};
struct ChannelMasks {
  std::array<uint16_t, kMaskWords> video{};
  std::array<uint16_t, kMaskWords> audio{};
};
// Word k collects channels 16k + 1 (bit 0) to 16k + 16 (bit 15).
ChannelMasks BuildChannelMasks(const ChannelFlags& f);
// Mask word number k (1 to 8): sets the flags of channels 16(k-1)+1 to 16k.
void SpreadChannelMasks(ChannelFlags& f, int k, uint16_t video, uint16_t audio);

// A row of the user table: 0 the value name, 1 the password in clear, 2 the
// number of bytes 16 to 19 (minutes, or the remote-unlock flag), 3 to 10 the
// eight masks in decimal.
using UserRow = std::array<std::string, 11>;

// Whether a value name ends in ":AUDIO", letter case ignored.
bool IsAudioName(std::string_view name);
// Names of registry values match without regard to case.
bool SameValueName(std::string_view a, std::string_view b);

// User names are registry value names in code page 936: the bytes the remote
// client sends in its login and the video server looks up. The windows and
// the rows hold them as UTF-8 text; these convert at the registry.
std::string StoredUserName(std::string_view shown);
// The text of a stored value name: read as code page 936; a name that is no
// code page 936 text but is UTF-8 (as earlier versions of this program
// stored names) reads as UTF-8. ":AUDIO" at its end stays as stored.
std::string ShownUserName(std::string_view stored);
// Whether two stored value names name the same registry value, by the
// registry's own rule for the users' key: ASCII letters without case, the
// two bytes of a code page 936 character exactly.
bool SameStoredName(std::string_view a, std::string_view b);

// The value name that each loaded value had, by the name shown for it. A
// save rewrites, and a deletion removes, exactly the value that is there, so
// a name stored in another encoding is kept as it is and never duplicated.
using StoredNames = std::map<std::string, std::string>;
// The stored name of a shown user or audio name: as loaded, else in code
// page 936.
std::string StoredNameOf(const StoredNames& stored, const std::string& shown);

struct UserTable {
  std::vector<std::string> users;  // user names, in registry order
  std::vector<UserRow> rows;       // user and audio rows, in registry order
  StoredNames stored;              // every value's stored name by its shown name
};
// Reads every value under "Users". A value that is not binary, or longer
// than 36 bytes, lists its user without a row; a shorter one reads its
// missing bytes as zero.
UserTable LoadUserTable();

// Builds a record from a row: the password field from cell 1, the number of
// cell 2 times `scale` (60000 for minutes, 1 for the unlock flag) and the
// masks of cells 3 to 10. An empty or malformed number reads as 0.
std::array<uint8_t, kUserRecordSize> BuildUserRecord(const UserRow& row, uint32_t scale);
// The row of a stored record (the inverse; bytes 16 to 19 read as
// v div 60000 + v mod 2, which gives minutes for a time limit and 0 or 1 for
// the unlock flag).
UserRow ReadUserRecord(std::string_view name, const uint8_t* record36);

struct ServerFlags {
  bool use_password = false;
  bool limit_ip = false;
  bool limit_mac = false;
};
ServerFlags ReadServerFlags();

// Whether the access settings (the HKEY_LOCAL_MACHINE file) can be read
// whole: nullopt when they can (or there is no file yet), else what the
// program's box says: "The access settings cannot be read (<file>: <why>)..."
// A switch that guards the server stored as another type than its number
// (the three of the server key, an address list's "LimitStatus") cannot be
// read either. What was read from such settings shows a missing or damaged
// switch or list as off, so nothing is written back from it.
std::optional<std::string> AccessSettingsUnreadable();

// Adds a whole save of the users to a batch: the three flags, the deletion
// of both values of every removed user, and the two records of every user
// row, under their stored names. A user row without an audio row gets an
// audio record with no rights.
void AddUserSave(plat::RegBatch& batch, const ServerFlags& flags, const std::vector<std::string>& removed_users,
                 const std::vector<UserRow>& rows, const StoredNames& stored = {});

}  // namespace accessdesk
