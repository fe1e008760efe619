/*
 * Packs named resources into the scrambled module file, unpacks them again, and keeps one loaded
 * set for readers. Writing goes from add through serialise to ScrambleResourceFile; loading
 * reverses that path and publishes the parsed bundle last. The published bundle is const and held
 * by a shared pointer under a mutex, so a reader takes its own reference and can finish with it
 * even if the module is freed or reloaded meanwhile. Without a loaded bundle, lookups give empty
 * results.
 */
#include "recstation/state/resource_module.h"

#include <cstdint>
#include <cstring>

#include "platform/files.h"

namespace rec {

const char kResourceKey[kResourceKeyLength + 1] = "Kos*TKX5100-8Q/Orvn#VqlStation~2004";
static_assert(sizeof(kResourceKey) == kResourceKeyLength + 1);

namespace {

constexpr size_t kBlock = 2048;
constexpr char kMagic[] = "VQLRES01";

std::string fold(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return out;
}

// Combines the first (n mod 256) bytes of a block at module position pos
// with the key; sum gathers those bytes in clear (before or after).
void combine_block(char* block, size_t n, size_t pos, uint8_t& sum, bool clear_first) {
  // XOR undoes itself, so scrambling and descrambling share this loop. A last block of 300 bytes
  // has its first 44 changed; if it sits at position 2048, the key starts at index 2048 mod 35 =
  // 18.
  for (size_t i = 0; i < n % 256; ++i) {
    const auto before = static_cast<uint8_t>(block[i]);
    const auto after = static_cast<uint8_t>(before ^ uint8_t(kResourceKey[(pos + i) % kResourceKeyLength]));
    block[i] = static_cast<char>(after);
    // Scrambling sees the clear byte before the XOR and descrambling after it, so both add up the
    // same bytes; the sum wraps at 256.
    sum = static_cast<uint8_t>(sum + (clear_first ? before : after));
  }
}

void put16(std::string& s, uint16_t v) {
  s += char(v & 0xFF);
  s += char(v >> 8);
}
void put32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s += char((v >> (8 * i)) & 0xFF);
}
bool get(std::string_view in, size_t& at, size_t n, std::string_view& out) {
  // The position starts at 0 and moves only on success, so it cannot pass the end and this
  // subtraction cannot wrap, however large a length the file states.
  if (n > in.size() - at) return false;
  out = in.substr(at, n);
  at += n;
  return true;
}
bool get_uint(std::string_view in, size_t& at, int bytes, uint32_t& v) {
  std::string_view b;
  if (!get(in, at, size_t(bytes), b)) return false;
  v = 0;
  // The uint8_t cast keeps a byte of 0x80 or more from being sign-extended over the higher bits.
  // Bytes 2C 01 give 0x2C + 0x100 = 300.
  for (int i = 0; i < bytes; ++i) v |= uint32_t(uint8_t(b[size_t(i)])) << (8 * i);
  return true;
}

}  // namespace

std::optional<std::string> ScrambleResourceFile(std::string_view image) {
  if (image.size() <= kBlock) return std::nullopt;
  std::string out(image.substr(0, kBlock));
  std::string rest(image.substr(kBlock));
  uint8_t sum = 0;
  for (size_t off = 0; off < rest.size(); off += kBlock) {
    const size_t n = std::min(kBlock, rest.size() - off);
    // The head was split off, so its 2048 bytes are added back to keep key positions counted from
    // the module's start.
    combine_block(rest.data() + off, n, kBlock + off, sum, true);
  }
  out += char(sum);
  out += rest;
  return out;
}

std::optional<std::string> DescrambleResourceFile(std::string_view file) {
  std::string out;
  out.reserve(file.size());
  size_t pos = 0, at = 0;
  uint8_t sum = 0;
  std::optional<uint8_t> stored;
  for (;;) {
    // True at most once, right after a full first block. The checksum byte advances at but not
    // pos, so key positions stay those of the module.
    if (pos == kBlock) {
      if (at >= file.size()) break;  // no checksum byte: refused below
      stored = static_cast<uint8_t>(file[at++]);
    }
    const size_t n = std::min(kBlock, file.size() - at);
    if (n == 0) break;
    std::string block(file.substr(at, n));
    at += n;
    combine_block(block.data(), n, pos, sum, false);
    out += block;
    pos += n;
  }
  if (pos < kBlock || !stored || *stored != sum) return std::nullopt;
  return out;
}

void ResourceBundle::add(std::string_view type, std::string_view name, std::string body) {
  // The key is folded for lookup, while the item keeps the given spelling for serialise. Adding
  // the same type and name again replaces the earlier entry.
  items_[{fold(type), fold(name)}] = Item{std::string(type), std::string(name), std::move(body)};
}

const std::string* ResourceBundle::find(std::string_view type, std::string_view name) const {
  auto it = items_.find({fold(type), fold(name)});
  return it == items_.end() ? nullptr : &it->second.body;
}

std::string ResourceBundle::serialise() const {
  std::string out(kMagic, 8);
  put32(out, uint32_t(items_.size()));
  for (const auto& [key, item] : items_) {
    put16(out, uint16_t(item.type.size()));
    out += item.type;
    put16(out, uint16_t(item.name.size()));
    out += item.name;
    put32(out, uint32_t(item.body.size()));
    out += item.body;
  }
  // ScrambleResourceFile refuses images of 2048 bytes or less, so a small bundle grows to 2304.
  // parse stops after the counted entries and does not look at the padding.
  if (out.size() <= kBlock) out.resize(kBlock + 256, '\0');
  return out;
}

std::optional<ResourceBundle> ResourceBundle::parse(std::string_view image) {
  size_t at = 0;
  std::string_view magic;
  if (!get(image, at, 8, magic) || magic != std::string_view(kMagic, 8)) return std::nullopt;
  uint32_t count = 0;
  if (!get_uint(image, at, 4, count)) return std::nullopt;
  ResourceBundle b;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t len = 0;
    std::string_view type, name, body;
    if (!get_uint(image, at, 2, len) || !get(image, at, len, type)) return std::nullopt;
    if (!get_uint(image, at, 2, len) || !get(image, at, len, name)) return std::nullopt;
    if (!get_uint(image, at, 4, len) || !get(image, at, len, body)) return std::nullopt;
    b.add(type, name, std::string(body));
  }
  return b;
}

bool ResourceModule::LoadResourceModule() {
  return load_file(plat::path_join(plat::program_dir(), kResourceFileName));
}

bool ResourceModule::load_file(std::string_view win_path) {
  auto file = plat::read_file(win_path, 16u << 20);
  if (!file) return false;
  auto image = DescrambleResourceFile(*file);
  if (!image) return false;
  auto bundle = ResourceBundle::parse(*image);
  if (!bundle || bundle->find("ABOUT", kAboutEntry) == nullptr) return false;
  // Reading and parsing are finished before the lock is taken, so readers do not wait for them,
  // and a failed load leaves the earlier bundle in place.
  std::lock_guard lk(mu_);
  bundle_ = std::make_shared<const ResourceBundle>(std::move(*bundle));
  return true;
}

bool ResourceModule::FreeResourceModule() {
  std::lock_guard lk(mu_);
  bundle_.reset();
  return true;
}

std::shared_ptr<const ResourceBundle> ResourceModule::current() const {
  std::lock_guard lk(mu_);
  return bundle_;
}

bool ResourceModule::loaded() const { return current() != nullptr; }

std::string ResourceModule::TextByNumber(int number) const {
  auto b = current();
  if (!b) return {};
  const std::string* t = b->find("STRING", std::to_string(number));
  if (t == nullptr) return {};
  // At most 255 characters, cut between UTF-8 sequences.
  size_t chars = 0, i = 0;
  // Each pass takes one lead byte and the continuation bytes (10xxxxxx) after it, so 255
  // three-byte characters count as 255 and yield 765 bytes.
  while (i < t->size() && chars < 255) {
    ++i;
    while (i < t->size() && (static_cast<uint8_t>((*t)[i]) & 0xC0) == 0x80) ++i;
    ++chars;
  }
  return t->substr(0, i);
}

std::optional<std::string> ResourceModule::resource(std::string_view type,
                                                    std::string_view name) const {
  auto b = current();
  if (!b) return std::nullopt;
  const std::string* body = b->find(type, name);
  if (body == nullptr) return std::nullopt;
  return *body;
}

bool ResourceModule::EditionV() const {
  auto b = current();
  return b && b->find("#9", "V") != nullptr;
}

std::string ResourceModule::about_text() const {
  auto body = resource("ABOUT", kAboutEntry);
  return body ? *body : std::string();
}

ResourceModule& resource_module() {
  static ResourceModule m;
  return m;
}

std::string TextByNumber(int number) { return resource_module().TextByNumber(number); }

}  // namespace rec
