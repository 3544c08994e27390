// Small helpers shared by the join engine's sources; not part of the module's interface.
#pragma once

#include <exception>
#include <initializer_list>
#include <string>
#include <string_view>

#include "KelvraFormat.h"

namespace kelvra::join_detail {

// Translate, then format.
std::string Tr(const char* msgid, std::initializer_list<TFormatArg> args);
// The system's text of an error (the errno's text for a system error, else what()).
std::string ErrorText(const std::exception& e);
// What follows the last "/".
std::string FileNameOf(std::string_view path);
// What precedes the last "/" ("/" for a file in the root, "" without a "/").
std::string FolderOf(std::string_view path);
// folder + "/" + name (folder "" or "/" stands for the root).
std::string JoinPath(const std::string& folder, std::string_view name);
// Whether two paths name the same file: by device and inode when both exist (links followed),
// and otherwise by their canonical spelling (the folder resolved by the file system when it
// exists, "." and ".." resolved as text when it does not).
bool SameFileOrPath(const std::string& a, const std::string& b);
// Canonical spelling as above.
std::string CanonicalPath(const std::string& path);
// Whether path is a symbolic link to a file outside the folder the link lies in (or its
// subfolders): someone who can add names to a set's folder must never make a join read a file
// from elsewhere through them. A dangling link is not one (it is a missing piece).
bool LinkLeavesFolder(const std::string& path);
// Whether the open descriptor fd is the file path names now: path itself, or, for a link, its
// target inside the link's folder. Catches a name swapped between a check and the open.
bool OpenedWhereNamed(int fd, const std::string& path);

}  // namespace kelvra::join_detail
