/*
 * Converts users between binary registry values and the text rows of the user table, and checks
 * whether the settings can be read at all. Loading goes from LoadUserTable through ReadUserRecord;
 * saving goes from AddUserSave through BuildUserRecord into a batch that the caller commits. A
 * record holds a 16-byte password field, a 32-bit number at offset 16 and the 16-bit channel masks
 * from offset 20, and the user and audio records share this layout. StoredNames links each name as
 * shown in UTF-8 to the bytes it has in the registry, so that a save reaches the value that was
 * loaded.
 */
#include "accessdesk/app/user_records.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>

#include "platform/text.h"
#include "vidhost/vidlink/video_link.h"

namespace accessdesk {

using plat::RegKey;
using plat::RegRoot;

namespace {

// Leading spaces are skipped and reading stops at the first character that is not a digit: " 15
// min" gives 15. Empty text, other text and numbers beyond 32 bits give 0.
uint32_t parse_number(const std::string& s) {
  uint32_t v = 0;
  const char* b = s.data();
  const char* e = s.data() + s.size();
  while (b < e && *b == ' ') ++b;
  auto r = std::from_chars(b, e, v);
  if (r.ec != std::errc()) return 0;
  return v;
}

std::string shown_part(std::string_view stored) {
  const std::string as_936 = plat::cp936_to_utf8(stored);
  // Code page 936 text converts back to the same bytes; bytes that are not
  // such text became '?'.
  if (plat::utf8_to_cp936(as_936) == stored) return as_936;
  // Only bytes that fail the round trip are tried as UTF-8, so text valid in both encodings is
  // shown as code page 936.
  if (plat::is_utf8(stored)) return std::string(stored);
  return as_936;
}

}  // namespace

std::string StoredUserName(std::string_view shown) { return plat::utf8_to_cp936(shown); }

std::string ShownUserName(std::string_view stored) {
  // The suffix is set aside and the user part converted alone, so that an audio value gets the
  // same shown name as its user's value plus the suffix. The two rows are paired by that name.
  if (IsAudioName(stored)) {
    const size_t n = stored.size() - std::string_view(kAudioSuffix).size();
    return shown_part(stored.substr(0, n)) + std::string(stored.substr(n));
  }
  return shown_part(stored);
}

bool SameStoredName(std::string_view a, std::string_view b) {
  return plat::reg_value_names_equal(RegRoot::LocalMachine, kUsersKey, a, b);
}

std::string StoredNameOf(const StoredNames& stored, const std::string& shown) {
  // The loaded name comes first, since it need not be in code page 936. An audio name that was not
  // loaded is built from its user's stored bytes, which keeps both values under one stem. Only a
  // name unknown both ways is converted.
  if (auto it = stored.find(shown); it != stored.end()) return it->second;
  if (IsAudioName(shown)) {
    const std::string user = shown.substr(0, shown.size() - std::string_view(kAudioSuffix).size());
    if (auto it = stored.find(user); it != stored.end()) return it->second + shown.substr(user.size());
  }
  return StoredUserName(shown);
}

uint32_t ReadServerFlag(std::string_view key_path, std::string_view value_name) {
  auto k = RegKey::open(RegRoot::LocalMachine, key_path, false);
  if (!k) return 0;
  // A missing key or value reads as 0, the same as a switch that is off; AccessSettingsUnreadable
  // is what tells damage apart.
  return k->read_dword(value_name).value_or(0);
}

std::array<uint8_t, 16> EncodeUserPassword(std::string_view password) {
  return vidlink::encode_password_field(plat::utf8_to_cp936(password), vidlink::user_password_key());
}

std::string DecodeUserPassword(const uint8_t* field16) {
  return plat::cp936_to_utf8(vidlink::decode_password_field(field16, vidlink::user_password_key()));
}

ChannelMasks BuildChannelMasks(const ChannelFlags& f) {
  ChannelMasks m;
  for (int c = 1; c <= kChannelCount; ++c) {
    // Channels count from 1 and bits from 0: channel 17 is bit 0 of word 1, and channel 16 is bit
    // 15 of word 0.
    const int k = (c - 1) / 16;
    const int bit = (c - 1) % 16;
    if (f.video[size_t(c)]) m.video[size_t(k)] = uint16_t(m.video[size_t(k)] | (1u << bit));
    if (f.audio[size_t(c)]) m.audio[size_t(k)] = uint16_t(m.audio[size_t(k)] | (1u << bit));
  }
  return m;
}

void SpreadChannelMasks(ChannelFlags& f, int k, uint16_t video, uint16_t audio) {
  // Here k counts from 1, unlike the word index in BuildChannelMasks: k = 2 with bit 0 is channel
  // 17. A k outside the range changes nothing.
  if (k < 1 || k > kMaskWords) return;
  for (int bit = 0; bit < 16; ++bit) {
    const size_t c = size_t(16 * (k - 1) + bit + 1);
    f.video[c] = (video >> bit) & 1;
    f.audio[c] = (audio >> bit) & 1;
  }
}

bool SameValueName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // The cast is needed because tolower is undefined for negative values, which bytes above 127 can
  // be where char is signed.
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(uint8_t(a[i])) != std::tolower(uint8_t(b[i]))) return false;
  return true;
}

bool IsAudioName(std::string_view name) {
  const std::string_view suffix = kAudioSuffix;
  // The bare suffix with no user before it counts as an audio name too.
  return name.size() >= suffix.size() && SameValueName(name.substr(name.size() - suffix.size()), suffix);
}

UserRow ReadUserRecord(std::string_view name, const uint8_t* r) {
  UserRow row;
  row[0] = std::string(name);
  row[1] = DecodeUserPassword(r);
  const uint32_t v = vidlink::get_u32(r + 16);
  // One formula reads both kinds of record. A user's time is stored as minutes times 60000, so
  // 300000 gives 5 and the even number adds nothing; an audio record stores the unlock flag
  // itself, so 1 gives 0 + 1 = 1.
  row[2] = std::to_string(v / 60000 + v % 2);
  for (int k = 0; k < kMaskWords; ++k) row[size_t(3 + k)] = std::to_string(vidlink::get_u16(r + 20 + 2 * k));
  return row;
}

std::array<uint8_t, kUserRecordSize> BuildUserRecord(const UserRow& row, uint32_t scale) {
  std::array<uint8_t, kUserRecordSize> r{};
  const auto field = EncodeUserPassword(row[1]);
  std::copy(field.begin(), field.end(), r.begin());
  // The scale has to match the reading side: 60000 for a user's minutes, 1 for an audio record's
  // unlock flag.
  vidlink::put_u32(r.data() + 16, parse_number(row[2]) * scale);
  for (int k = 0; k < kMaskWords; ++k)
    vidlink::put_u16(r.data() + 20 + 2 * k, uint16_t(parse_number(row[size_t(3 + k)]) % 65536));
  return r;
}

UserTable LoadUserTable() {
  UserTable t;
  // The key is made when missing, but never in settings that cannot be read
  // (nor beside a damaged switch): nothing is written that nobody asked for.
  auto users = RegKey::open(RegRoot::LocalMachine, kUsersKey, !AccessSettingsUnreadable());
  if (!users) return t;
  for (const std::string& stored : users->value_names()) {
    const std::string name = ShownUserName(stored);
    t.stored.emplace(name, stored);
    if (!IsAudioName(name)) t.users.push_back(name);
    uint8_t buf[kUserRecordSize] = {};
    // A value that cannot be read leaves its name in the list without a row. BeginEdit then
    // refuses that user, and AddUserSave writes nothing for it.
    if (!users->read_binary(stored, buf, sizeof buf)) continue;
    t.rows.push_back(ReadUserRecord(name, buf));
  }
  return t;
}

ServerFlags ReadServerFlags() {
  ServerFlags f;
  f.use_password = ReadServerFlag(kServerKey, "UsePassword") != 0;
  f.limit_ip = ReadServerFlag(kServerKey, "LimitVisited") != 0;
  f.limit_mac = ReadServerFlag(kServerKey, "NetCardLimitVisited") != 0;
  return f;
}

namespace {

// Why a switch that guards the server cannot be read: the file, or the
// first switch stored as another type than its number (the three of the
// server key, then the "LimitStatus" of every address list).
std::optional<std::string> damaged_switch() {
  std::string why;
  for (const char* name : {"UsePassword", "LimitVisited", "NetCardLimitVisited"})
    if (!plat::reg_read_guard(RegRoot::LocalMachine, kServerKey, name, 0, &why)) return why;
  for (const char* group : {"IpAddrListGroup", "NetCardAddrListGroup"}) {
    const std::string path = std::string(kServerKey) + "\\" + group;
    const auto k = RegKey::open(RegRoot::LocalMachine, path, false);
    // A missing group has no lists, so there is no switch in it to check.
    if (!k) continue;
    for (const std::string& list : k->subkeys())
      if (!plat::reg_read_guard(RegRoot::LocalMachine, path + "\\" + list, "LimitStatus", 0, &why)) return why;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> AccessSettingsUnreadable() {
  const auto why = damaged_switch();
  if (!why) return std::nullopt;
  return "The access settings cannot be read (" + *why +
         "); what is shown may be wrong, and nothing is saved until the file is mended.";
}

void AddUserSave(plat::RegBatch& batch, const ServerFlags& flags, const std::vector<std::string>& removed_users,
                 const std::vector<UserRow>& rows, const StoredNames& stored) {
  batch.write_dword(kServerKey, "UsePassword", flags.use_password ? 1 : 0);
  batch.write_dword(kServerKey, "LimitVisited", flags.limit_ip ? 1 : 0);
  batch.write_dword(kServerKey, "NetCardLimitVisited", flags.limit_mac ? 1 : 0);
  // Deletions are queued before the writes because registry names ignore letter case: with "bob"
  // removed and "Bob" added, both mean one value, and the write has to come last.
  for (const std::string& name : removed_users) {
    if (IsAudioName(name)) continue;
    const std::string value = StoredNameOf(stored, name);
    batch.delete_value(kUsersKey, value);
    batch.delete_value(kUsersKey, value + kAudioSuffix);
  }
  for (const UserRow& row : rows) {
    // Audio rows are not written on their own; each goes out with its user below, so one without a
    // user row is left out.
    if (row[0].empty() || IsAudioName(row[0])) continue;
    const auto user = BuildUserRecord(row, 60000);
    const std::string value = StoredNameOf(stored, row[0]);
    batch.write_binary(kUsersKey, value, user.data(), user.size());
    const std::string audio_name = row[0] + kAudioSuffix;
    // The pair is found by shown name, letter case aside, while the values are written under the
    // stored name.
    auto audio_row = std::find_if(rows.begin(), rows.end(), [&](const UserRow& r) { return SameValueName(r[0], audio_name); });
    // A user without an audio row is heard nowhere and may not unlock.
    UserRow none;
    none[2] = "0";
    for (int k = 0; k < kMaskWords; ++k) none[size_t(3 + k)] = "0";
    UserRow audio = audio_row != rows.end() ? *audio_row : none;
    // The password belongs to the user record alone; the audio record gets the encoding of empty
    // text whatever its row held.
    audio[1].clear();
    const auto rec = BuildUserRecord(audio, 1);
    batch.write_binary(kUsersKey, value + kAudioSuffix, rec.data(), rec.size());
  }
}

}  // namespace accessdesk
