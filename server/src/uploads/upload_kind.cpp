/*
 * Holds the size limits and formats of sounds and icons, and recognises a file by its leading
 * bytes. An upload is sniffed first and the result looked up in its kind, so a PNG sent as a sound
 * is recognised but finds no format. The extensions listed must therefore match the sniffer's
 * strings.
 */
#include "uploads/upload_kind.hpp"

namespace vt {

const UploadKind& sound_uploads() {
  static const UploadKind kind{"sounds",
                               "Sound must be under 2 MB.",
                               {{"mp3", "audio/mpeg"}, {"wav", "audio/wav"}, {"ogg", "audio/ogg"}},
                               2'097'152};
  return kind;
}

const UploadKind& icon_uploads() {
  static const UploadKind kind{"overlay-icons",
                               "Icon must be under 1 MB.",
                               {{"png", "image/png"}, {"jpg", "image/jpeg"}, {"webp", "image/webp"}},
                               1'048'576};
  return kind;
}

std::optional<std::string_view> sniff_upload_format(std::string_view bytes) {
  const auto at = [&](std::size_t offset, std::string_view magic) {
    // The size test comes first because substr throws when the offset is past the end.
    return bytes.size() >= offset + magic.size() && bytes.substr(offset, magic.size()) == magic;
  };
  // A RIFF container names its payload at offset 8; one that is neither falls through.
  if (at(0, "RIFF") && at(8, "WAVE")) return "wav";
  if (at(0, "RIFF") && at(8, "WEBP")) return "webp";
  if (at(0, "OggS")) return "ogg";
  // Eleven set bits: FF FB passes, while a JPEG's FF D8 does not and reaches its own test below.
  const bool frame_sync = bytes.size() > 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
                          static_cast<unsigned char>(bytes[1]) >= 0xE0;
  if (at(0, "ID3") || frame_sync) return "mp3";
  if (at(0, std::string_view("\x89PNG\r\n\x1A\n", 8))) return "png";
  if (at(0, "\xFF\xD8\xFF")) return "jpg";
  return std::nullopt;
}

const UploadFormat* find_upload_format(const UploadKind& kind, std::string_view extension) {
  // The pointer returned points into the kind's own vector and is valid only as long as that is.
  for (const auto& format : kind.formats)
    if (format.extension == extension) return &format;
  return nullptr;
}

}  // namespace vt
