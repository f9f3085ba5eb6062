// Reading a service's program and folder out of its image path.
#include "image_path.h"

namespace kova_service {

namespace {

template <typename Char>
bool IsBlank(Char c) {
  return c == Char(' ') || c == Char('\t');
}

template <typename Char>
Char Lower(Char c) {
  return c >= Char('A') && c <= Char('Z') ? Char(c - Char('A') + Char('a')) : c;
}

template <typename Char>
bool EndsWithExe(const std::basic_string<Char>& text) {
  if (text.size() < 4) return false;
  const Char* tail = text.c_str() + text.size() - 4;
  return tail[0] == Char('.') && Lower(tail[1]) == Char('e') && Lower(tail[2]) == Char('x') &&
         Lower(tail[3]) == Char('e');
}

template <typename Char>
std::basic_string<Char> Program(const std::basic_string<Char>& image_path,
                                const FileExistsOf<Char>& exists) {
  using Text = std::basic_string<Char>;
  size_t begin = 0;
  while (begin < image_path.size() && IsBlank(image_path[begin])) ++begin;
  if (begin == image_path.size()) return Text();
  if (image_path[begin] == Char('"')) {
    const size_t close = image_path.find(Char('"'), begin + 1);
    return image_path.substr(begin + 1, close == Text::npos ? Text::npos : close - begin - 1);
  }
  const Text text = image_path.substr(begin);
  if (!exists) return text;
  const Text exe = {Char('.'), Char('e'), Char('x'), Char('e')};
  // Each text before a blank, and the whole text, in that order: the first that exists wins.
  for (size_t end = 0; end <= text.size(); ++end) {
    if (end < text.size() && !IsBlank(text[end])) continue;
    const Text candidate = text.substr(0, end);
    if (candidate.empty()) continue;
    if (exists(candidate)) return candidate;
    if (!EndsWithExe(candidate) && exists(candidate + exe)) return candidate + exe;
  }
  for (size_t end = 0; end <= text.size(); ++end) {
    if (end < text.size() && !IsBlank(text[end])) continue;
    if (EndsWithExe(text.substr(0, end))) return text.substr(0, end);
  }
  size_t blank = 0;
  while (blank < text.size() && !IsBlank(text[blank])) ++blank;
  return text.substr(0, blank);
}

}  // namespace

std::wstring ProgramFromImagePath(const std::wstring& image_path,
                                  const FileExistsOf<wchar_t>& exists) {
  return Program(image_path, exists);
}

std::string ProgramFromImagePath(const std::string& image_path, const FileExistsOf<char>& exists) {
  return Program(image_path, exists);
}

std::wstring FolderOf(const std::wstring& path) {
  const size_t slash = path.find_last_of(L"\\/");
  if (slash == std::wstring::npos) return L"";
  return path.substr(0, slash + 1);
}

std::wstring WithTrailingBackslash(std::wstring folder) {
  while (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
  if (folder.empty()) return folder;
  return folder + L'\\';
}

}  // namespace kova_service
