/*
 * Turns template source into a flat token vector in one forward pass. run alternates between text
 * and tags: findTagOpen finds the next "{{", "{%" or "{#", the text before it becomes a Data
 * token, and the tag goes to lexComment, lexRaw or lexTag. Whitespace control carries over between
 * steps through stripNext_, which a tag ending in "-" sets and the next pushData consumes. Tokens
 * are string_views into the source, and their lines come from lineAt, which counts forward
 * incrementally, so positions must be asked for in increasing order. On malformed input the line
 * is written to the caller's errorLine before raising.
 */
#include "jinja/lexer.h"

#include <cstring>

#include "jinja/value.h"

namespace kiln::jinja {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isNameStart(char c) {
  // Bytes 0x80 and above count as name characters, so UTF-8 letters in names pass through byte by
  // byte.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}
bool isNameChar(char c) { return isNameStart(c) || isDigit(c); }

std::string_view rstripSpace(std::string_view s) {
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

class Lexer {
 public:
  Lexer(std::string_view src, std::uint32_t& errorLine) : src_(src), errorLine_(errorLine) {}

  std::vector<Token> run() {
    // A rough guess of one token per 8 source bytes; an 800-byte template reserves 108 slots.
    tokens_.reserve(src_.size() / 8 + 8);
    while (pos_ < src_.size()) {
      std::size_t open = findTagOpen(pos_);
      std::string_view data = src_.substr(pos_, open - pos_);
      // No further tag: the rest of the source is trailing text.
      if (open == src_.size()) {
        pushData(data);
        pos_ = open;
        break;
      }
      char kind = src_[open + 1];
      // findTagOpen guarantees that open + 1 is in range, but open + 2 may not be, hence the '\0'
      // fallback.
      char mod = open + 2 < src_.size() ? src_[open + 2] : '\0';
      // "{%-", "{{-" and "{#-" trim the whitespace at the end of the preceding text.
      if (mod == '-') data = rstripSpace(data);
      pushData(data);
      // "+" is a modifier of statement and comment tags only; in "{{+1}}" it is unary plus.
      bool modifier = mod == '-' || (mod == '+' && kind != '{');
      // Skips the opener and any modifier; for "{%- if" at offset 10, pos_ becomes 13.
      pos_ = open + 2 + (modifier ? 1 : 0);
      if (kind == '#') {
        lexComment();
      } else if (kind == '%' && lexRaw(open)) {
        // raw block consumed
      } else {
        // Reached for print tags and for statement tags that are not raw; lexRaw leaves pos_
        // untouched when it declines.
        lexTag(kind == '{' ? Tok::VarBegin : Tok::BlockBegin, open);
      }
    }
    tokens_.push_back({Tok::Eof, lineAt(src_.size()), {}});
    return std::move(tokens_);
  }

 private:
  // The line is stored in the caller's variable before raising, so the caller still has it after
  // the exception leaves the lexer.
  [[noreturn]] void fail(std::string msg, std::size_t at) {
    errorLine_ = lineAt(at);
    raise(std::move(msg));
  }
  [[noreturn]] void fail(std::string msg) { fail(std::move(msg), pos_); }

  // Line of a position; positions are asked for in increasing order.
  std::uint32_t lineAt(std::size_t pos) {
    // An earlier position gets the line of the last position counted rather than causing a rescan
    // from the start.
    if (pos < linePos_) return line_;
    for (std::size_t i = linePos_; i < pos; ++i) {
      if (src_[i] == '\n') ++line_;
    }
    linePos_ = pos;
    return line_;
  }
  // piece must be a view into src_; its offset is taken from the pointer difference.
  std::uint32_t lineAt(std::string_view piece) { return lineAt(static_cast<std::size_t>(piece.data() - src_.data())); }

  // A lone "{" followed by anything else is plain text, and the search resumes one byte past it; a
  // "{" as the last byte never opens a tag.
  std::size_t findTagOpen(std::size_t from) const {
    std::size_t i = from;
    while (true) {
      const void* p = std::memchr(src_.data() + i, '{', src_.size() - i);
      if (!p) return src_.size();
      i = static_cast<std::size_t>(static_cast<const char*>(p) - src_.data());
      if (i + 1 < src_.size()) {
        char c = src_[i + 1];
        if (c == '{' || c == '%' || c == '#') return i;
      }
      ++i;
    }
  }

  void pushData(std::string_view data) {
    // The strip request is one-shot: it is cleared even when the segment is empty, because run
    // calls pushData for every gap between tags.
    if (stripNext_) {
      std::size_t k = 0;
      while (k < data.size() && isSpace(data[k])) ++k;
      data.remove_prefix(k);
      stripNext_ = false;
    }
    // Adjacent tags produce no empty Data token.
    if (!data.empty()) tokens_.push_back({Tok::Data, lineAt(data), data});
  }

  void lexComment() {
    // Comments do not nest: the first "#}" ends the comment.
    std::size_t end = src_.find("#}", pos_);
    if (end == std::string_view::npos) fail("missing end of comment tag");
    // The end > pos_ check keeps the "-" of an opening "{#-" from being read as a closing "-#}".
    stripNext_ = end > pos_ && src_[end - 1] == '-';
    pos_ = end + 2;
  }

  // `{% raw %}...{% endraw %}`: everything between is text. `open` is the position of "{%".
  bool lexRaw(std::size_t open) {
    // Works on a local index and moves pos_ only on success, so a tag that turns out not to be raw
    // can be lexed again by lexTag.
    std::size_t i = pos_;
    auto skipSpace = [&](std::size_t k) {
      while (k < src_.size() && isSpace(src_[k])) ++k;
      return k;
    };
    i = skipSpace(i);
    if (src_.compare(i, 3, "raw") != 0) return false;
    i = skipSpace(i + 3);
    bool stripInside = false;
    // "-" before "%}" strips leading whitespace from the raw body; "+" is accepted and has no
    // effect.
    if (i < src_.size() && (src_[i] == '-' || src_[i] == '+')) {
      stripInside = src_[i] == '-';
      ++i;
    }
    if (src_.compare(i, 2, "%}") != 0) return false;
    std::size_t bodyStart = i + 2;
    std::size_t search = bodyStart;
    while (true) {
      // Each "{%" inside the body is tested for endraw; any other tag is skipped, so the body can
      // hold tags verbatim.
      std::size_t tag = src_.find("{%", search);
      // An unterminated raw block is reported at the line of its opening tag.
      if (tag == std::string_view::npos) fail("missing end of raw directive", open);
      std::size_t k = tag + 2;
      bool stripBefore = false;
      if (k < src_.size() && (src_[k] == '-' || src_[k] == '+')) {
        stripBefore = src_[k] == '-';
        ++k;
      }
      k = skipSpace(k);
      if (src_.compare(k, 6, "endraw") == 0) {
        k = skipSpace(k + 6);
        bool stripAfter = false;
        if (k < src_.size() && (src_[k] == '-' || src_[k] == '+')) {
          stripAfter = src_[k] == '-';
          ++k;
        }
        if (src_.compare(k, 2, "%}") == 0) {
          std::string_view body = src_.substr(bodyStart, tag - bodyStart);
          if (stripInside) {
            std::size_t n = 0;
            while (n < body.size() && isSpace(body[n])) ++n;
            body.remove_prefix(n);
          }
          if (stripBefore) body = rstripSpace(body);
          if (!body.empty()) tokens_.push_back({Tok::Data, lineAt(body), body});
          pos_ = k + 2;
          // An endraw closing with "-%}" trims the text that follows it.
          stripNext_ = stripAfter;
          return true;
        }
      }
      search = tag + 2;
    }
  }

  void lexTag(Tok begin, std::size_t open) {
    // The begin token's text includes the modifier, e.g. "{%-".
    tokens_.push_back({begin, lineAt(open), src_.substr(open, pos_ - open)});
    const char endChar = begin == Tok::VarBegin ? '}' : '%';
    // Stack of expected closing brackets. The tag end is recognised only while it is empty, so in
    // "{{ {'a': 1}}}" the first "}" closes the dict and the remaining "}}" end the tag.
    std::vector<char> balance;
    while (true) {
      while (pos_ < src_.size() && isSpace(src_[pos_])) ++pos_;
      if (pos_ >= src_.size()) {
        fail(begin == Tok::VarBegin ? "unexpected end of template, expected 'end of print statement'"
                                    : "unexpected end of template, expected 'end of statement block'");
      }
      if (balance.empty()) {
        std::size_t k = pos_;
        bool strip = false;
        // Before the closer, "+" is a modifier only in statement tags; in a print tag it is lexed
        // as an operator.
        if (src_[k] == '-' || (src_[k] == '+' && begin == Tok::BlockBegin)) {
          strip = src_[k] == '-';
          ++k;
        }
        // Print tags close with "}}" and statement tags with "%}".
        if (k + 1 < src_.size() && src_[k] == endChar && src_[k + 1] == '}') {
          tokens_.push_back({begin == Tok::VarBegin ? Tok::VarEnd : Tok::BlockEnd, lineAt(pos_), src_.substr(pos_, k + 2 - pos_)});
          pos_ = k + 2;
          stripNext_ = strip;
          return;
        }
      }
      char c = src_[pos_];
      // Keywords come out as Name tokens too; the parser tells them apart.
      if (isNameStart(c)) {
        std::size_t s = pos_;
        while (pos_ < src_.size() && isNameChar(src_[pos_])) ++pos_;
        tokens_.push_back({Tok::Name, lineAt(s), src_.substr(s, pos_ - s)});
      } else if (isDigit(c)) {
        lexNumber();
      } else if (c == '"' || c == '\'') {
        lexString();
      } else {
        lexOperator(balance);
      }
    }
  }

  void lexNumber() {
    std::size_t s = pos_;
    auto digits = [&](auto pred) {
      std::size_t start = pos_;
      while (pos_ < src_.size() && (pred(src_[pos_]) || (src_[pos_] == '_' && pos_ > start && pos_ + 1 < src_.size() && pred(src_[pos_ + 1])))) ++pos_;
      return pos_ > start;
    };
    if (src_[pos_] == '0' && pos_ + 1 < src_.size()) {
      // OR-ing with 0x20 lowercases an ASCII letter, so "0X1F" and "0x1f" take the same path.
      char p = static_cast<char>(src_[pos_ + 1] | 0x20);
      auto radixDigit = [p](char ch) {
        if (p == 'x') return isDigit(ch) || ((ch | 0x20) >= 'a' && (ch | 0x20) <= 'f');
        if (p == 'o') return ch >= '0' && ch <= '7';
        return ch == '0' || ch == '1';
      };
      if (p == 'x' || p == 'o' || p == 'b') {
        pos_ += 2;
        // One underscore may follow the prefix, as in "0x_ff"; a bare prefix such as "0x" fails
        // below for lack of digits.
        if (pos_ < src_.size() && src_[pos_] == '_') ++pos_;
        if (!digits(radixDigit)) fail("invalid number literal");
        tokens_.push_back({Tok::Int, lineAt(s), src_.substr(s, pos_ - s)});
        return;
      }
    }
    digits(isDigit);
    bool isFloat = false;
    // A "." starts a fraction only when a digit follows, so "1.foo" lexes as Int, then "." and
    // Name.
    if (pos_ + 1 < src_.size() && src_[pos_] == '.' && isDigit(src_[pos_ + 1])) {
      ++pos_;
      digits(isDigit);
      isFloat = true;
    }
    // The exponent is kept only when digits follow; "1e5" is a Float, while for "1e" pos_ rewinds
    // and "e" is lexed afterwards as a Name.
    if (pos_ < src_.size() && (src_[pos_] == 'e' || src_[pos_] == 'E')) {
      std::size_t save = pos_;
      ++pos_;
      if (pos_ < src_.size() && (src_[pos_] == '+' || src_[pos_] == '-')) ++pos_;
      if (digits(isDigit)) {
        isFloat = true;
      } else {
        pos_ = save;
      }
    }
    tokens_.push_back({isFloat ? Tok::Float : Tok::Int, lineAt(s), src_.substr(s, pos_ - s)});
  }

  void lexString() {
    char q = src_[pos_];
    std::size_t s = pos_;
    ++pos_;
    while (pos_ < src_.size() && src_[pos_] != q) {
      // A backslash skips the next byte so that an escaped quote does not end the string; decoding
      // of escapes is left to the parser.
      if (src_[pos_] == '\\' && pos_ + 1 < src_.size()) ++pos_;
      ++pos_;
    }
    // The error points at the opening quote, with its byte offset in the message.
    if (pos_ >= src_.size()) fail(std::string("unexpected char '") + q + "' at " + std::to_string(s), s);
    ++pos_;
    tokens_.push_back({Tok::String, lineAt(s), src_.substr(s, pos_ - s)});
  }

  void lexOperator(std::vector<char>& balance) {
    // Two-character operators are tried first so that "//" is not lexed as two "/" tokens.
    static constexpr std::string_view kTwo[] = {"//", "**", "==", "!=", ">=", "<="};
    for (auto op : kTwo) {
      if (src_.compare(pos_, 2, op) == 0) {
        tokens_.push_back({Tok::Op, lineAt(pos_), src_.substr(pos_, 2)});
        pos_ += 2;
        return;
      }
    }
    char c = src_[pos_];
    // strchr also matches the terminating NUL, so a '\0' byte must be rejected explicitly.
    if (std::strchr("+-/*%~[](){}<>=.:|,;", c) == nullptr || c == '\0') {
      fail(std::string("unexpected char '") + c + "' at " + std::to_string(pos_));
    }
    // Opening brackets push the closer they expect, and each closer must match the top of the
    // stack.
    if (c == '(' || c == '[' || c == '{') {
      balance.push_back(c == '(' ? ')' : c == '[' ? ']' : '}');
    } else if (c == ')' || c == ']' || c == '}') {
      if (balance.empty()) fail(std::string("unexpected '") + c + "'");
      if (balance.back() != c) fail(std::string("unexpected '") + c + "', expected '" + balance.back() + "'");
      balance.pop_back();
    }
    tokens_.push_back({Tok::Op, lineAt(pos_), src_.substr(pos_, 1)});
    ++pos_;
  }

  std::string_view src_;
  // Reference to the caller's variable; it receives the line of the failure.
  std::uint32_t& errorLine_;
  std::size_t pos_ = 0;
  // line_ is the line number at byte offset linePos_; the pair is the cursor that lineAt advances.
  std::uint32_t line_ = 1;
  std::size_t linePos_ = 0;
  // Set by a tag ending in "-" and consumed by the next pushData.
  bool stripNext_ = false;
  std::vector<Token> tokens_;
};

}  // namespace

std::vector<Token> tokenize(std::string_view source, std::uint32_t& errorLine) {
  // A fresh Lexer per call, so no state carries over between templates.
  return Lexer(source, errorLine).run();
}

// Data, tag delimiters and the end are described by role; every other token is quoted by its
// source text.
std::string describeToken(const Token& t) {
  switch (t.type) {
    case Tok::Data:
      return "template data";
    case Tok::VarBegin:
      return "begin of print statement";
    case Tok::VarEnd:
      return "end of print statement";
    case Tok::BlockBegin:
      return "begin of statement block";
    case Tok::BlockEnd:
      return "end of statement block";
    case Tok::Eof:
      return "end of template";
    default:
      return "'" + std::string(t.text) + "'";
  }
}

}  // namespace kiln::jinja
