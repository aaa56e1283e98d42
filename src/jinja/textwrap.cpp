// Python's textwrap, as the wordwrap filter uses it: split into chunks (words, whitespace runs,
// hyphenated parts), then fill lines greedily, breaking words longer than a line.

#include <algorithm>

#include "jinja/text_ops.h"

namespace kiln::jinja::text {

namespace {

using Chunk = std::u32string;

// textwrap only treats ASCII whitespace as breakable.
bool isWrapSpace(char32_t c) { return c == ' ' || c == '\t' || c == '\n' || c == 0x0B || c == 0x0C || c == '\r'; }
// Word characters are alphanumerics plus underscore.
bool isWord(char32_t c) { return c == '_' || isAlnum(c); }
// A letter here is a word character that is not a digit, so underscore counts as a letter.
bool isLetter(char32_t c) { return isWord(c) && !isDecimal(c) && !isDigit(c); }
bool isWordPunct(char32_t c) {
  return isWord(c) || c == '!' || c == '"' || c == '\'' || c == '&' || c == '.' || c == ',' || c == '?';
}

// The end of the word chunk starting at p, as textwrap's wordsep_re would find it.
std::size_t wordEnd(const std::u32string& s, std::size_t p) {
  // Reads past the end as 0, which is neither '-' nor a word character, so lookaheads need no
  // bounds checks.
  auto at = [&](std::size_t i) -> char32_t { return i < s.size() ? s[i] : 0; };
  // Bounds-checked letter test.
  auto letterAt = [&](std::size_t i, std::size_t before) { return i >= before && i < s.size() && isLetter(s[i]); };
  // Dashes of an em-dash at e: "--" or more followed by a word character, after word punctuation.
  auto emDashAt = [&](std::size_t e) {
    // An em-dash only counts after word punctuation, so a leading "--" stays part of the word.
    if (e == 0 || !isWordPunct(s[e - 1])) return false;
    std::size_t d = e;
    while (at(d) == '-') ++d;
    return d - e >= 2 && d < s.size() && isWord(s[d]);
  };
  // Starts one past p, so every chunk has at least one character and chunksOf always advances.
  for (std::size_t e = p + 1;; ++e) {
    if (e >= s.size() || isWrapSpace(s[e])) return e;
    if (s[e] == '-') {
      // A hyphen splits a word only between letters. Before it there must be two letters, or
      // letter-hyphen-letter; after it, the same. For "well-known" the hyphen at 4 passes both
      // tests, so the chunk is "well-".
      bool before = (e >= 2 && letterAt(e - 1, 0) && letterAt(e - 2, 0)) ||
                    (e >= 3 && letterAt(e - 1, 0) && s[e - 2] == '-' && letterAt(e - 3, 0));
      bool after = letterAt(e + 1, 0) && (letterAt(e + 2, 0) || (at(e + 2) == '-' && letterAt(e + 3, 0)));
      // The hyphen stays with the first part.
      if (before && after) return e + 1;
    }
    // Stops before an em-dash, so in "word--next" the chunk is "word", and chunksOf then yields
    // "--" on its own.
    if (emDashAt(e)) return e;
  }
}

// Partitions s: the chunks, concatenated, give back s exactly.
std::vector<Chunk> chunksOf(const std::u32string& s, bool breakOnHyphens) {
  std::vector<Chunk> chunks;
  std::size_t p = 0;
  while (p < s.size()) {
    std::size_t e = p;
    if (isWrapSpace(s[p])) {
      while (e < s.size() && isWrapSpace(s[e])) ++e;
    } else if (!breakOnHyphens) {
      while (e < s.size() && !isWrapSpace(s[e])) ++e;
    } else if (s[p] == '-' && p > 0 && isWordPunct(s[p - 1]) && p + 1 < s.size() && s[p + 1] == '-') {
      while (e < s.size() && s[e] == '-') ++e;
      // Dashes not followed by a word character are not an em-dash and are scanned as an ordinary
      // word.
      if (e >= s.size() || !isWord(s[e])) e = wordEnd(s, p);
    } else {
      e = wordEnd(s, p);
    }
    chunks.push_back(s.substr(p, e - p));
    p = e;
  }
  return chunks;
}

// An empty chunk counts as blank.
bool isBlank(const Chunk& c) {
  for (char32_t ch : c) {
    if (!isSpace(ch)) return false;
  }
  return true;
}

}  // namespace

// Splits the decoded text into chunks, then fills lines greedily with whole chunks. A chunk longer
// than a whole line is split at the space left, or just after its last hyphen that fits, when
// breakLongWords is set. Widths and sizes count code points. The result holds the re-encoded
// lines, with no trailing whitespace on any line.
std::vector<std::string> wrap(std::string_view line, std::size_t width, bool breakLongWords, bool breakOnHyphens) {
  std::vector<Chunk> chunks = chunksOf(decode(line), breakOnHyphens);
  // Reversed so the next chunk is at back() and each is popped cheaply.
  std::reverse(chunks.begin(), chunks.end());
  std::vector<std::string> lines;
  while (!chunks.empty()) {
    std::vector<Chunk> cur;
    std::size_t curLen = 0;
    // Leading whitespace is dropped on every line except the first.
    if (isBlank(chunks.back()) && !lines.empty()) chunks.pop_back();
    while (!chunks.empty() && curLen + chunks.back().size() <= width) {
      curLen += chunks.back().size();
      cur.push_back(std::move(chunks.back()));
      chunks.pop_back();
    }
    // Runs only when the next chunk alone cannot fit on an empty line.
    if (!chunks.empty() && chunks.back().size() > width) {
      // With width 0 this forces at least one character per line, so the loop still makes
      // progress.
      std::size_t spaceLeft = width < 1 ? 1 : width - curLen;
      Chunk& chunk = chunks.back();
      if (breakLongWords) {
        std::size_t end = spaceLeft;
        if (breakOnHyphens && chunk.size() > spaceLeft) {
          std::size_t hyphen = chunk.rfind(U'-', spaceLeft == 0 ? 0 : spaceLeft - 1);
          if (hyphen != Chunk::npos && hyphen > 0 && hyphen < spaceLeft &&
              chunk.substr(0, hyphen).find_first_not_of(U'-') != Chunk::npos) {
            end = hyphen + 1;
          }
        }
        cur.push_back(chunk.substr(0, end));
        chunk.erase(0, end);
      } else if (cur.empty()) {
        cur.push_back(std::move(chunk));
        chunks.pop_back();
      }
      curLen = 0;
      for (const auto& c : cur) curLen += c.size();
    }
    // Trailing whitespace is dropped; a line left empty is not emitted at all, so blank input
    // gives no lines.
    if (!cur.empty() && isBlank(cur.back())) cur.pop_back();
    if (!cur.empty()) {
      Chunk joined;
      for (const auto& c : cur) joined += c;
      lines.push_back(encode(joined));
    }
  }
  return lines;
}

}  // namespace kiln::jinja::text
