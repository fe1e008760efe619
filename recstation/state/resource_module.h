// The recorder's resource module: its texts by number, the alarm sound, the
// cursors, the bitmaps, the about text and the edition mark, kept in the
// program folder as the scrambled file "Vql.Dat" and read in-process as data.
// Nothing of it is written to disk or run as code.
//
// "Vql.Dat" layout: the module's first 2048 bytes, one checksum byte, then the
// rest of the module. Read in blocks of up to 2048 bytes, the first (n mod 256)
// bytes of each block are combined (XOR) with the scramble key at their
// position in the module; the checksum is the 8-bit sum of those bytes in
// clear. Since 2048 mod 256 is 0, only a last, shorter block is combined.
//
// The module itself is a bundle of our own: "VQLRES01", a u32 entry count,
// then per entry a u16-length type, a u16-length name and a u32-length body
// (little-endian), then padding. Types: "STRING" (name: the number, body:
// UTF-8 text), "WAVE", "CURSOR", "BITMAP", "ABOUT" (name "LoadAboutFrm": the
// about text) and "#9" (name "V": the edition mark).
#pragma once
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace rec {

inline constexpr size_t kResourceHead = 2048;
inline constexpr size_t kResourceKeyLength = 35;
// The scramble key that the bundle tool and the loader share.
extern const char kResourceKey[kResourceKeyLength + 1];
inline constexpr const char* kResourceFileName = "Vql.Dat";
inline constexpr const char* kAboutEntry = "LoadAboutFrm";

// The file form of a module image; nullopt when the image is 2048 bytes or
// less (nothing would follow the first block to carry the checksum).
std::optional<std::string> ScrambleResourceFile(std::string_view image);
// The module image of a file; nullopt when the file is 2048 bytes or less or
// its checksum does not match.
std::optional<std::string> DescrambleResourceFile(std::string_view file);

class ResourceBundle {
 public:
  // Type and name compare without case.
  void add(std::string_view type, std::string_view name, std::string body);
  void add_text(int number, std::string_view text) { add("STRING", std::to_string(number), std::string(text)); }
  const std::string* find(std::string_view type, std::string_view name) const;
  size_t size() const { return items_.size(); }
  // The module image, padded with zeros past 2048 bytes.
  std::string serialise() const;
  static std::optional<ResourceBundle> parse(std::string_view image);

 private:
  struct Item {
    std::string type, name, body;
  };
  std::map<std::pair<std::string, std::string>, Item> items_;
};

class ResourceModule {
 public:
  // Reads "Vql.Dat" of the program folder; false when it is missing or
  // damaged or lacks the about entry (the recorder then ends at once).
  bool LoadResourceModule();
  bool load_file(std::string_view win_path);
  // Always true.
  bool FreeResourceModule();
  bool loaded() const;

  // The text with that number, at most 255 characters; "" when there is none.
  std::string TextByNumber(int number) const;
  // A resource's body (a copy), nullopt when absent.
  std::optional<std::string> resource(std::string_view type, std::string_view name) const;
  bool EditionV() const;
  std::string about_text() const;

 private:
  std::shared_ptr<const ResourceBundle> current() const;
  mutable std::mutex mu_;
  std::shared_ptr<const ResourceBundle> bundle_;
};

// The process's resource module.
ResourceModule& resource_module();
// resource_module().TextByNumber(number)
std::string TextByNumber(int number);

}  // namespace rec
