#pragma once

#include <filesystem>
#include <string_view>

namespace zorva {

// Replaces the file at path with exactly these bytes, or leaves the old file as
// it was: the bytes go to a temporary file in the same folder, every write is
// checked, and only a complete file, with the old file's owner, group, mode
// and extended attributes, is renamed over the target, after which the folder
// is synced. A
// symbolic link is followed, so its target gets the bytes and the link stays.
// A path that names a folder, a device, a pipe or a socket is refused
// untouched, and so is a file that may not be opened for writing.
//
// Where no such replacement can stand in for the file, it is rewritten in
// place, as a plain save would do: when it has further hard links, when we
// may not add a file to its folder, when the new file cannot get the old
// owner and group or the old extended attributes (ACLs, security labels), and
// when the file is a mount point (bind-mounted), which cannot be renamed over.
// Then a failure after the first byte says that the old content is lost. (On
// Windows the file is always replaced.)
//
// Raises Error (source: the program) with the reason on any failure.
void writeFileAtomically(const std::filesystem::path& path, std::string_view bytes);

// Writes exactly these bytes as a new file at path or, while that name is
// taken, at the first free one of NAME_2.ext, NAME_3.ext... beside it, and
// returns the path written. It never replaces a file, not even one that took
// the name a moment before: the complete file takes its name in one step that
// fails on a taken name (renameat2 with RENAME_NOREPLACE, or link where the
// file system lacks it), and then the next name is tried. Raises Error as
// writeFileAtomically does.
std::filesystem::path writeNewFile(const std::filesystem::path& path, std::string_view bytes);

// Raises the Error that a save to path would raise for want of a place or of
// access, having written nothing: a bad name, a folder or device there, a
// file that may not be written, a folder that is missing or takes no new file.
void checkWritable(const std::filesystem::path& path);

// The same for appending to a log at path, which is made, empty, when missing.
void checkAppendable(const std::filesystem::path& path);

} // namespace zorva
