#pragma once
#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace vt {

// One accepted file type: its extension (also the `format` the upload reply names) and the
// content type it is served with.
struct UploadFormat {
  std::string_view extension;
  std::string_view content_type;
};

// The rules of one kind of upload; files live in <data folder>/<folder>/<id>.<extension>.
struct UploadKind {
  std::string_view folder;
  std::string_view too_large;  // the refusal of an empty or oversized body
  std::vector<UploadFormat> formats;
  std::size_t max_bytes;
};

const UploadKind& sound_uploads();
const UploadKind& icon_uploads();

// The file type named by the first bytes ("wav", "webp", "ogg", "mp3", "png" or "jpg"), tested in
// that order; nothing when no signature fits.
std::optional<std::string_view> sniff_upload_format(std::string_view bytes);

// The kind's format of that extension, if it lists one.
const UploadFormat* find_upload_format(const UploadKind& kind, std::string_view extension);

}  // namespace vt
