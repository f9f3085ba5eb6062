// Where a service's program lies, read from the command line the service manager holds for it
// (its image path): quoted or not, with or without arguments.
#pragma once

#include <functional>
#include <string>

namespace kova_setup {

// Tells whether a file of that name exists.
using FileExists = std::function<bool(const std::wstring&)>;

// The program an image path names. A quoted path ends at its closing quote. An unquoted one is
// read as the system reads it: at each blank, the text before it names the program when that
// file (or that name plus ".exe") exists; else the whole text does. When no candidate exists,
// the text up to the first ".exe" followed by a blank or the end, or else up to the first blank.
std::wstring ProgramFromImagePath(const std::wstring& image_path, const FileExists& exists);

// The folder of a full file name, with its trailing backslash ("" when there is none).
std::wstring FolderOf(const std::wstring& path);

// `folder` with exactly one trailing backslash ("" stays "").
std::wstring WithTrailingBackslash(std::wstring folder);

}  // namespace kova_setup
