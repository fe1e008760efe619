// Access control: who may log in, which channels a user may view and hear,
// how long a user may stay, and from which computers a channel may be viewed.
// Everything is read from HKEY_LOCAL_MACHINE "Software\Orvn\VideoServer",
// which the administration program writes; the server only reads it, afresh
// at every login and every channel request (nothing is cached), so a change
// takes effect at the next login or request. Settings that cannot be read
// (the registry file cannot be read, is empty, or has damaged lines, or the
// registry is not there in a way no fresh site is) refuse every login and
// every list check; a switch stored as another type than its number
// ("UsePassword" as text or bytes, a list's "LimitStatus" as text) refuses
// what it guards; a missing switch reads "off" only in a file read whole. No
// check logs anything: the caller logs what it tells the client, and the
// lines unreadable_notice() gives, each once per spell.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vidhost {
struct ClientSlot;
}

namespace vidhost::access {

inline constexpr const char* kServerKey = "Software\\Orvn\\VideoServer";
inline constexpr size_t kUserRecordSize = 36;
// The longest user value read.
inline constexpr size_t kUserValueMax = 4096;
// The login packet's name and password fields.
inline constexpr size_t kLoginFieldSize = 16;

// What a login check leaves in the slot.
struct UserRights {
  uint32_t video_rights = 0xFFFFFFFFu;  // bit i: net channel i + 1
  uint32_t audio_rights = 0;
  uint32_t time_limit = 0;  // ms, 0 = none
  // May open a channel's lock by remote switch: granted to everyone while
  // passwords are off, else only by the remote-unlock right of the user's
  // audio record.
  bool unlock_right = true;
};

// The text of a 16-byte field: its bytes up to the first NUL, at most 16 (a
// full field without an end byte gives all 16).
std::string field_text(const uint8_t* field, size_t size = kLoginFieldSize);

// Decodes a stored password field with the key: byte by byte, stored byte
// XOR key byte, ending at the first zero result or after 16 bytes.
std::string decode_password(const uint8_t* field16, std::string_view key);
// The inverse, as the administration program stores it (for fixtures).
std::array<uint8_t, 16> encode_password(std::string_view password, std::string_view key);

// Equal texts, in time that does not depend on where they differ.
bool same_secret(std::string_view a, std::string_view b);

// Why the access settings cannot be read, or nullopt when they can.
std::optional<std::string> settings_unreadable();
// The next log line to write about access settings that cannot be read: the
// file's once per spell (nullopt after it until it has been read whole
// again), and each damaged switch's once after a check met it (again only
// after it has read as a number in between). Called until nullopt, after
// the checks.
std::optional<std::string> unreadable_notice();

// The login check: nullopt when refused, else the rights of the user.
// name and password are the login packet's 16-byte fields.
std::optional<UserRights> check_user(const uint8_t* name16, const uint8_t* password16);

// The slot form: sets the slot's video rights, audio rights, time limit and
// remote-unlock right (all ones, none, none first) and answers accepted.
bool check_user(ClientSlot& s, const uint8_t* name16, const uint8_t* password16);

// May channel index c (0..15) be viewed from this peer address by its IP
// list, and by its network-card list? Both refuse a channel that is not
// enabled and an address that is not a dotted IPv4 address.
bool check_ip_list(int c, const std::string& address);
bool check_mac_list(int c, const std::string& address);

// The peer's adapter address as six two-digit lower-case hex numbers joined
// by "-", or empty when it cannot be found: from the neighbour table, else by
// a NetBIOS node-status query answered within kNodeStatusTimeoutMs.
inline constexpr uint32_t kNodeStatusTimeoutMs = 300;
std::string get_peer_mac(const std::string& address);

// Channel index c's bandwidth in kbit/s: 32, 64, 128, 256, 384 or 512, else 0
// (no limit; also when the key or value is missing).
uint32_t read_net_breadth(int c);

// Tests: replaces the look-up of a peer's adapter address (nullptr restores
// the system's neighbour table).
using MacLookup = std::function<std::optional<std::array<uint8_t, 6>>(const std::string&)>;
void set_mac_lookup_for_test(MacLookup f);

}  // namespace vidhost::access
