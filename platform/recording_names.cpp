/*
 * Makes titles into single folder names by replacing unfit bytes one for one, then shortens camera
 * names over kMaxNameBytes and marks them with the camera number.
 */
#include "platform/recording_names.h"

#include "platform/files.h"

namespace plat {

std::string clean_folder_name(std::string_view name, std::string_view fallback) {
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    const auto b = static_cast<unsigned char>(c);
    switch (c) {
      case '\\': case '/': case ':': case '*': case '?': case '"': case '<': case '>':
      case '|': case '=':
        out += '_';
        break;
      default:
        out += (b < 0x20 || b == 0x7F) ? '_' : c;
    }
  }
  while (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.pop_back();
  // The fallback is returned as given, without cleaning.
  if (out.empty() || out == "." || out == "..") return std::string(fallback);
  return out;
}

std::string camera_folder_name(std::string_view title, std::string_view fallback, int camera) {
  std::string name = clean_folder_name(title, fallback);
  if (name.size() <= kMaxNameBytes) return name;
  const std::string tail = "~" + std::to_string(camera);
  // name[keep] is the first byte dropped. While it is a UTF-8 continuation byte (10xxxxxx) the cut
  // moves back, so a split character goes whole.
  size_t keep = kMaxNameBytes - tail.size();
  while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
  name.resize(keep);
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
  return name + tail;
}

}  // namespace plat
