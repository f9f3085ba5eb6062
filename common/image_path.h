// Where a service's program lies, read from the command line the service manager holds for it
// (its image path): quoted or not, with or without arguments. One reading for the monitor's
// narrow texts and the package's wide ones.
#pragma once

#include <functional>
#include <string>

namespace kova_service {

// Tells whether a file of that name exists.
template <typename Char>
using FileExistsOf = std::function<bool(const std::basic_string<Char>&)>;
using FileExists = FileExistsOf<wchar_t>;

// The program an image path names; blanks before it are skipped. A quoted path ends at its
// closing quote. An unquoted one is read as the system reads it: at each blank, the text before
// it names the program when that file (or that name plus ".exe") exists; else the whole text
// does. When no candidate exists, the text up to the first ".exe" followed by a blank or the
// end, or else up to the first blank.
// Without `exists` (an empty function) the file system is not asked, and an unquoted path is
// taken whole: the reading of a registration compared as it stands.
std::wstring ProgramFromImagePath(const std::wstring& image_path,
                                  const FileExistsOf<wchar_t>& exists);
std::string ProgramFromImagePath(const std::string& image_path, const FileExistsOf<char>& exists);

// The folder of a full file name, with its trailing backslash ("" when there is none).
std::wstring FolderOf(const std::wstring& path);

// `folder` with exactly one trailing backslash ("" stays "").
std::wstring WithTrailingBackslash(std::wstring folder);

}  // namespace kova_service
