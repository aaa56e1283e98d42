#include "http/sniff.h"

#include <algorithm>
#include <cstdint>

// The rules of the WHATWG MIME Sniffing standard for a resource of unknown type: the HTML
// and XML openings, the PDF and PostScript signatures, byte order marks, then the image,
// audio and video, font and archive patterns; text is what remains without binary bytes.

namespace kiln::http {
namespace {

constexpr std::size_t kSniffLen = 512;

bool isWhitespace(unsigned char c) { return c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x20; }

bool isBinary(unsigned char c) {
  return c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F);
}

std::uint8_t at(std::string_view s, std::size_t i) { return static_cast<std::uint8_t>(s[i]); }

std::string_view skipWhitespace(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && isWhitespace(at(s, i))) ++i;
  return s.substr(i);
}

// An HTML opening: matched without regard to ASCII case and ended by a blank or ">".
bool htmlOpening(std::string_view data, std::string_view tag) {
  if (data.size() < tag.size() + 1) return false;
  for (std::size_t i = 0; i < tag.size(); ++i) {
    unsigned char d = at(data, i);
    const auto t = static_cast<unsigned char>(tag[i]);
    if (t >= 'A' && t <= 'Z') d &= 0xDF;
    if (d != t) return false;
  }
  const unsigned char end = at(data, tag.size());
  return end == ' ' || end == '>';
}

struct Masked {
  std::string_view pattern;
  std::string_view mask;  // empty: every byte must match exactly
  std::string_view type;
};

bool matches(std::string_view data, const Masked& sig) {
  if (data.size() < sig.pattern.size()) return false;
  for (std::size_t i = 0; i < sig.pattern.size(); ++i) {
    const std::uint8_t m = sig.mask.empty() ? 0xFF : at(sig.mask, i);
    if ((at(data, i) & m) != at(sig.pattern, i)) return false;
  }
  return true;
}

using namespace std::string_view_literals;

constexpr std::string_view kHtmlOpenings[] = {
    "<!DOCTYPE HTML", "<HTML", "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV", "<FONT", "<TABLE",
    "<A",             "<STYLE", "<TITLE", "<B",    "<BODY",   "<BR", "<P", "<!--",
};

// Matched on the bytes as they come (no white space skipped), before the text rule.
constexpr Masked kSignatures[] = {
    {"%PDF-"sv, {}, "application/pdf"},
    {"%!PS-Adobe-"sv, {}, "application/postscript"},
    // Byte order marks.
    {"\xFE\xFF\x00\x00"sv, "\xFF\xFF\x00\x00"sv, "text/plain; charset=utf-16be"},
    {"\xFF\xFE\x00\x00"sv, "\xFF\xFF\x00\x00"sv, "text/plain; charset=utf-16le"},
    {"\xEF\xBB\xBF\x00"sv, "\xFF\xFF\xFF\x00"sv, "text/plain; charset=utf-8"},
    // Images.
    {"\x00\x00\x01\x00"sv, {}, "image/x-icon"},
    {"\x00\x00\x02\x00"sv, {}, "image/x-icon"},
    {"BM"sv, {}, "image/bmp"},
    {"GIF87a"sv, {}, "image/gif"},
    {"GIF89a"sv, {}, "image/gif"},
    {"RIFF\x00\x00\x00\x00WEBPVP"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv, "image/webp"},
    {"\x89PNG\x0D\x0A\x1A\x0A"sv, {}, "image/png"},
    {"\xFF\xD8\xFF"sv, {}, "image/jpeg"},
    // Audio and video (MP4 and WebM are matched by their own rules below).
    {".snd"sv, {}, "audio/basic"},
    {"FORM\x00\x00\x00\x00" "AIFF"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "audio/aiff"},
    {"ID3"sv, {}, "audio/mpeg"},
    {"OggS\x00"sv, {}, "application/ogg"},
    {"MThd\x00\x00\x00\x06"sv, {}, "audio/midi"},
    {"RIFF\x00\x00\x00\x00" "AVI "sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "video/avi"},
    {"RIFF\x00\x00\x00\x00WAVE"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "audio/wave"},
};

constexpr Masked kFontsAndArchives[] = {
    // 34 bytes of anything, then "LP".
    {"\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
     "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00LP"sv,
     "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
     "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\xFF\xFF"sv,
     "application/vnd.ms-fontobject"},
    {"\x00\x01\x00\x00"sv, {}, "font/ttf"},
    {"OTTO"sv, {}, "font/otf"},
    {"ttcf"sv, {}, "font/collection"},
    {"wOFF"sv, {}, "font/woff"},
    {"wOF2"sv, {}, "font/woff2"},
    {"\x1F\x8B\x08"sv, {}, "application/x-gzip"},
    {"PK\x03\x04"sv, {}, "application/zip"},
    {"Rar!\x1A\x07\x00"sv, {}, "application/x-rar-compressed"},
    {"Rar!\x1A\x07\x01\x00"sv, {}, "application/x-rar-compressed"},
};

std::uint32_t bigEndian32(std::string_view s, std::size_t i) {
  return (std::uint32_t{at(s, i)} << 24) | (std::uint32_t{at(s, i + 1)} << 16) | (std::uint32_t{at(s, i + 2)} << 8) |
         at(s, i + 3);
}

// An ISO base media file whose "ftyp" box names an mp4 brand.
bool isMp4(std::string_view s) {
  if (s.size() < 12) return false;
  const std::uint32_t boxSize = bigEndian32(s, 0);
  if (s.size() < boxSize || boxSize % 4 != 0) return false;
  if (s.substr(4, 4) != "ftyp") return false;
  if (s.substr(8, 3) == "mp4") return true;
  for (std::size_t read = 16; read < boxSize; read += 4) {
    if (s.substr(read, 3) == "mp4") return true;
  }
  return false;
}

// An EBML header whose DocType element (0x42 0x82) within the first 38 bytes says "webm".
bool isWebm(std::string_view s) {
  if (s.size() < 4 || s.substr(0, 4) != "\x1A\x45\xDF\xA3"sv) return false;
  for (std::size_t iter = 4; iter < s.size() && iter < 38; ++iter) {
    if (iter + 1 >= s.size() || at(s, iter) != 0x42 || at(s, iter + 1) != 0x82) continue;
    iter += 2;
    if (iter >= s.size()) break;
    // The length of the element's size field is one more than the leading zero bits of its first byte.
    std::size_t numberSize = 1;
    for (unsigned mask = 0x80; numberSize < 8 && (at(s, iter) & mask) == 0; mask >>= 1) ++numberSize;
    iter += numberSize;
    if (iter + 4 >= s.size()) break;
    std::size_t i = iter;
    while (i < s.size() && at(s, i) == 0) ++i;
    if (s.substr(i, 4) == "webm") return true;
  }
  return false;
}

}  // namespace

std::string_view sniffContentType(std::string_view body) {
  const std::string_view data = body.substr(0, std::min(body.size(), kSniffLen));
  const std::string_view text = skipWhitespace(data);

  for (std::string_view tag : kHtmlOpenings) {
    if (htmlOpening(text, tag)) return "text/html; charset=utf-8";
  }
  if (text.substr(0, 5) == "<?xml") return "text/xml; charset=utf-8";
  for (const Masked& sig : kSignatures) {
    if (matches(data, sig)) return sig.type;
  }
  if (isMp4(data)) return "video/mp4";
  if (isWebm(data)) return "video/webm";
  for (const Masked& sig : kFontsAndArchives) {
    if (matches(data, sig)) return sig.type;
  }
  if (std::none_of(data.begin(), data.end(), [](char c) { return isBinary(static_cast<unsigned char>(c)); })) {
    return "text/plain; charset=utf-8";
  }
  return "application/octet-stream";
}

}  // namespace kiln::http
