/*
 * Checks that sniffContentType maps the leading bytes of a body to a media-type string. One table
 * pairs sample bodies with the type each must produce, and a second test pins the 512-byte window
 * the sniffer reads. When a case fails, its body is shown through printable, so NUL, control and
 * high bytes appear as hex escapes instead of raw bytes in the log.
 */
#include "http/sniff.h"

#include <gtest/gtest.h>

#include <string>

namespace kiln::http {
namespace {

using namespace std::string_literals;

// Builds the label for a failing body. Bytes 0x20–0x7e are kept as they are, and every other byte
// is written as \xNN. Only the first 48 bytes are shown, so a 512-byte body does not flood the
// output; substr returns the whole string when it is shorter.
std::string printable(const std::string& s) {
  std::string out;
  // Iterating as unsigned char keeps bytes at or above 0x80 positive. Byte 0xff then prints as
  // "\xff" and not as a sign-extended ffffffff.
  for (unsigned char c : s.substr(0, 48)) {
    if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      // "\xNN" is four characters plus the terminator, so eight bytes leave room.
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    }
  }
  return out;
}

// These expected types recur across many cases below, so they are named once here.
constexpr const char* kHtml = "text/html; charset=utf-8";
constexpr const char* kText = "text/plain; charset=utf-8";
constexpr const char* kBinary = "application/octet-stream";

TEST(SniffContentType, Cases) {
  // Bodies that contain a zero byte use the s suffix. A plain literal would end at the first NUL,
  // whereas "a\x00"s keeps both bytes. The font case uses 34 filler bytes to put "LP" at offsets
  // 34 and 35.
  const std::pair<std::string, const char*> cases[] = {
      // HTML openings: any case, after white space, ended by a blank or ">".
      {"<p>hello</p>", kHtml},
      {"<!DOCTYPE html><html>", kHtml},
      {"<!doctype HTML>", kHtml},
      {" \t\r\n\x0c<HTML>", kHtml},
      {"<head>", kHtml},
      {"<script src=x>", kHtml},
      {"<iframe>", kHtml},
      {"<h1>Title</h1>", kHtml},
      {"<div class=a>", kHtml},
      {"<font>", kHtml},
      {"<table>", kHtml},
      {"<a href=x>", kHtml},
      {"<style>", kHtml},
      {"<title>", kHtml},
      {"<b>bold</b>", kHtml},
      {"<body>", kHtml},
      {"<br>", kHtml},
      {"<!-- note -->", kHtml},
      {"<!-->", kHtml},
      {"<p", kText},              // no terminating byte
      {"<pre>", kText},           // not an opening of the list
      {"<p\t>", kText},           // only a blank or ">" ends the tag
      {"<h2>x</h2>", kText},
      {"\x0b<p>", kBinary},       // a vertical tab is not white space here
      // XML.
      {"<?xml version=\"1.0\"?>", "text/xml; charset=utf-8"},
      {"  <?xml", "text/xml; charset=utf-8"},
      {"<?XML", kText},
      // Document formats: only at the very start.
      {"%PDF-1.7\n", "application/pdf"},
      {" %PDF-1.7", kText},
      {"%!PS-Adobe-3.0", "application/postscript"},
      // Byte order marks.
      {"\xfe\xff\x00h"s, "text/plain; charset=utf-16be"},
      {"\xff\xfe" "h\x00"s, "text/plain; charset=utf-16le"},
      {"\xef\xbb\xbfhi", "text/plain; charset=utf-8"},
      // Images.
      {"\x00\x00\x01\x00\x01\x00"s, "image/x-icon"},
      {"\x00\x00\x02\x00\x01\x00"s, "image/x-icon"},
      {"BM\x1e\x00\x00\x00"s, "image/bmp"},
      {"GIF87a\x01\x00"s, "image/gif"},
      {"GIF89a\x01\x00"s, "image/gif"},
      {"RIFF\x10\x00\x00\x00WEBPVP8 "s, "image/webp"},
      {"\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR"s, "image/png"},
      {"\xff\xd8\xff\xe0\x00\x10JFIF"s, "image/jpeg"},
      // Audio and video.
      {".snd\x00\x00\x00\x18"s, "audio/basic"},
      {"FORM\x00\x00\x00\x10" "AIFFCOMM"s, "audio/aiff"},
      {"ID3\x04\x00"s, "audio/mpeg"},
      {"OggS\x00\x02"s, "application/ogg"},
      {"MThd\x00\x00\x00\x06\x00\x01"s, "audio/midi"},
      {"RIFF\x10\x00\x00\x00" "AVI LIST"s, "video/avi"},
      {"RIFF\x10\x00\x00\x00WAVEfmt "s, "audio/wave"},
      {"\x00\x00\x00\x18" "ftypmp42\x00\x00\x00\x00isommp42"s, "video/mp4"},
      {"\x00\x00\x00\x14" "ftypisom\x00\x00\x02\x00mp41"s, "video/mp4"},
      {"\x00\x00\x00\x14" "ftypisom\x00\x00\x02\x00qt  "s, kBinary},
      {"\x00\x00\x00\x15" "ftypmp42\x00\x00\x00\x00isom"s, kBinary},  // box size not a multiple of 4
      {"\x1a\x45\xdf\xa3\x9f\x42\x86\x81\x01\x42\x82\x84webm\x42\x87"s, "video/webm"},
      {"\x1a\x45\xdf\xa3\x9f\x42\x86\x81\x01\x42\x82\x88matroska"s, kBinary},
      // Fonts.
      {std::string(34, '\x01') + "LP\x00"s, "application/vnd.ms-fontobject"},
      {"\x00\x01\x00\x00\x00\x0c"s, "font/ttf"},
      {"OTTO\x00\x0c"s, "font/otf"},
      {"ttcf\x00\x01"s, "font/collection"},
      {"wOFF\x00\x01"s, "font/woff"},
      {"wOF2\x00\x01"s, "font/woff2"},
      // Archives.
      {"\x1f\x8b\x08\x00"s, "application/x-gzip"},
      {"PK\x03\x04\x14\x00"s, "application/zip"},
      {"Rar!\x1a\x07\x00\xcf"s, "application/x-rar-compressed"},
      {"Rar!\x1a\x07\x01\x00"s, "application/x-rar-compressed"},
      // Text and binary.
      {"", kText},
      {"   ", kText},
      {"{\"a\":1}", kText},
      {"plain words\r\n\twith tabs\x0c and a form feed\x1b[0m", kText},
      {"caf\xc3\xa9 \xff\xfe", kText},
      {"a\x00"s, kBinary},
      {"a\x08", kBinary},
      {"a\x0e", kBinary},
      {"a\x1a", kBinary},
      {"a\x1f", kBinary},
  };
  // EXPECT keeps going after a mismatch, so a single run reports every wrong case.
  for (const auto& [body, want] : cases) {
    EXPECT_EQ(sniffContentType(body), want) << "body: " << printable(body);
  }
}

// Only bytes 0–511 may decide the type. Content at index 512 or later must be ignored.
TEST(SniffContentType, LooksAtTheFirst512BytesOnly) {
  const std::string text(512, 'a');
  // The NUL sits at index 512, outside the window, so only the 'a' bytes count and the body is
  // text.
  EXPECT_EQ(sniffContentType(text + std::string(1, '\0')), kText);
  // With 511 'a' bytes the NUL lands at index 511, inside the window, which makes the body binary.
  EXPECT_EQ(sniffContentType(text.substr(1) + std::string(1, '\0')), kBinary);
  // '<' is at index 511 and 'p' at 512 falls outside the window. What remains is white space and a
  // lone '<', so the body is plain text.
  EXPECT_EQ(sniffContentType(std::string(511, ' ') + "<p>"), kText);  // the opening is cut off
  // "<p>" occupies indices 508–510, so the closing '>' is still inside the window and the tag
  // counts as HTML.
  EXPECT_EQ(sniffContentType(std::string(508, ' ') + "<p>"), kHtml);
}

}  // namespace
}  // namespace kiln::http
