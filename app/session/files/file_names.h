#pragma once
// File names and sizes as the transfers show and store them: a name offered by the peer is made
// safe before anything touches the disk with it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quelma {

// The part after the last "/" or "\" (the whole path when there is none).
std::string baseName(std::string_view path);
// A name that is safe to create in the downloads folder on every desktop: no folder parts, no
// control or reserved characters, no leading dots or blanks, no reserved Windows device names, and
// at most 200 bytes of UTF-8 (the extension kept where it fits). Never empty.
std::string sanitizeFileName(std::string_view name);
// The MIME type for the common extensions, or none.
std::optional<std::string> mimeForName(std::string_view name);
// "999 B", "1.5 KB", "10 KB", "1 MB": decimal units, up to "TB".
std::string formatFileSize(std::uint64_t bytes);

}  // namespace quelma
