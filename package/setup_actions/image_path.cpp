// Reading a service's program and folder out of its image path.
#include "image_path.h"

#include <cwctype>

namespace kova_setup {

namespace {

// Only space and tab count as blanks.
bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

// The ".exe" suffix test ignores case, so "H.EXE" matches.
bool EndsWithExe(const std::wstring& text) {
  if (text.size() < 4) return false;
  const std::wstring tail = text.substr(text.size() - 4);
  return std::towlower(tail[0]) == L'.' && std::towlower(tail[1]) == L'e' &&
         std::towlower(tail[2]) == L'x' && std::towlower(tail[3]) == L'e';
}

}  // namespace

std::wstring ProgramFromImagePath(const std::wstring& image_path, const FileExists& exists) {
  size_t begin = 0;
  while (begin < image_path.size() && IsBlank(image_path[begin])) ++begin;
  if (begin == image_path.size()) return L"";
  // "\"C:\A B\h.exe\" -x" gives C:\A B\h.exe. Without a closing quote, the rest of the text is
  // taken.
  if (image_path[begin] == L'"') {
    const size_t close = image_path.find(L'"', begin + 1);
    return image_path.substr(begin + 1,
                             close == std::wstring::npos ? std::wstring::npos : close - begin - 1);
  }
  const std::wstring text = image_path.substr(begin);
  // Each text before a blank, and the whole text, in that order: the first that exists wins.
  for (size_t end = 0; end <= text.size(); ++end) {
    if (end < text.size() && !IsBlank(text[end])) continue;
    const std::wstring candidate = text.substr(0, end);
    if (candidate.empty()) continue;
    if (exists(candidate)) return candidate;
    if (!EndsWithExe(candidate) && exists(candidate + L".exe")) return candidate + L".exe";
  }
  // When no candidate exists, the first prefix that ends at a blank or at the end and ends in
  // ".exe" is taken.
  for (size_t end = 0; end <= text.size(); ++end) {
    if (end < text.size() && !IsBlank(text[end])) continue;
    if (EndsWithExe(text.substr(0, end))) return text.substr(0, end);
  }
  size_t blank = 0;
  while (blank < text.size() && !IsBlank(text[blank])) ++blank;
  return text.substr(0, blank);
}

std::wstring FolderOf(const std::wstring& path) {
  // Both separators count; "h.exe" has none and gives "".
  const size_t slash = path.find_last_of(L"\\/");
  if (slash == std::wstring::npos) return L"";
  return path.substr(0, slash + 1);
}

std::wstring WithTrailingBackslash(std::wstring folder) {
  while (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
  if (folder.empty()) return folder;
  return folder + L'\\';
}

}  // namespace kova_setup
