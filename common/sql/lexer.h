// The shared core of the SQL lexers of both servers: a scanner over UTF-8
// text that splits it into parts (pieces of text passed through unchanged,
// and placeholder or bind names), and the states that step over quoted
// texts, quoted identifiers, escape strings, comments and dollar-quoted
// bodies without looking inside them.
//
// A lexer is a machine of states: a state reads characters, may add parts,
// and returns the state to run next, or none when the scan has ended. Each
// server derives its own lexer from Lexer and brings its own start state
// (the "raw" state, which recognises placeholders) and name state; the
// shared states below return to that raw state when their text closes.
//
// The scan ends at the end of the text, at a byte that begins no valid UTF-8
// sequence and at the character U+FFFD. Every state handles that end alike:
// the text read since the current part began (the offending byte or
// character included) becomes the last text part, and nothing after it is
// scanned. Unclosed quotes and comments thus run to the end of the text.
//
// A lexer does not own its text: `src` must outlive the lexer and its
// parts, which are views into it. A lexer belongs to one thread.
//
//   State RawState(Lexer& lx) {
//     for (;;) {
//       char32_t r = lx.Next();
//       if (r == Lexer::kEndOfScan) return lx.Finish();
//       if (Lexer::State s = lx.OpenQuoteOrComment(r)) return s;
//       ...  // placeholders
//     }
//   }
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace common::sql {

// True for every Unicode letter (general categories Lu, Ll, Lt, Lm, Lo).
bool IsLetter(char32_t r);
// True for "0" to "9" only.
inline bool IsDigit(char32_t r) { return r >= U'0' && r <= U'9'; }

class Lexer {
 public:
  // One step of the machine. A default State is "none": the scan has ended.
  struct State {
    using Fn = State (*)(Lexer&);
    Fn fn = nullptr;
    explicit operator bool() const { return fn != nullptr; }
    friend bool operator==(State, State) = default;
  };

  // A piece of the text: either text that passes through unchanged, or a
  // placeholder name without the character that introduced it. That
  // character belongs to neither neighbouring part.
  struct Part {
    enum class Kind { kText, kArg };
    Kind kind;
    std::string_view text;
    friend bool operator==(const Part&, const Part&) = default;
  };

  // What Next and Peek answer at the end of the text, at an invalid byte and
  // for U+FFFD itself: all three end the scan.
  static constexpr char32_t kEndOfScan = U'\uFFFD';

  // A lexer over `src` (not copied) that starts in `raw`, the state the
  // shared states return to.
  Lexer(std::string_view src, State raw);

  // Runs states until one returns none. Does nothing once the scan has ended.
  void Parse();

  std::string_view src() const { return src_; }
  const std::vector<Part>& parts() const { return parts_; }
  // Byte offset where the current, not yet added, part begins.
  size_t start() const { return start_; }
  // Byte offset of the next character to read.
  size_t pos() const { return pos_; }
  // Depth of nested block comments beyond the first.
  int nested() const { return nested_; }
  // The tag, both dollar signs included, of the open dollar-quoted text.
  std::string_view tag() const { return tag_; }
  State raw_state() const { return raw_; }

  // --- Building blocks for states ---

  // Reads one character. At the end of the text it reads nothing; at an
  // invalid byte it reads that one byte; both answer kEndOfScan, as U+FFFD
  // does.
  char32_t Next();
  // The character Next would read, without reading it.
  char32_t Peek() const;
  // Un-reads the character the last Next read (one step only).
  void Backup() { pos_ -= width_; width_ = 0; }
  // Appends src[start, end) as a part of the given kind (it may be empty).
  void AddPart(Part::Kind kind, size_t end);
  void set_start(size_t start) { start_ = start; }
  // The end of the scan in any state: the text read since `start`, when
  // there is any, becomes the last text part. Returns none.
  State Finish();

  // Called by a raw state with the character `r` it has just read: when `r`
  // opens a quoted identifier ("), a quoted text ('), a line comment (--), a
  // block comment (/*) or an escape string (E' or e', after any character),
  // reads the rest of the opener and returns the state for it; otherwise
  // returns none and reads nothing.
  State OpenQuoteOrComment(char32_t r);
  // Called by a raw state right after it has read a "$" that the dollar
  // quoting applies to: reads a tag and, when there is one, keeps it and
  // returns DollarQuoteState; otherwise returns none, the characters the tag
  // reading consumed staying read.
  State OpenDollarQuote();

  // --- The shared states; each returns to raw_state() when its text closes,
  // and what it reads stays in the current text part. ---

  // '...': a doubled quote stays inside.
  static State SingleQuoteState(Lexer& lx);
  // "...": a doubled quote stays inside.
  static State DoubleQuoteState(Lexer& lx);
  // E'...': a doubled quote stays inside; a backslash also takes the next
  // character.
  static State EscapeStringState(Lexer& lx);
  // -- up to a line feed or carriage return, which stays in the text; a
  // backslash takes the next character, so one at the end of a line carries
  // the comment over the line break.
  static State OneLineCommentState(Lexer& lx);
  // /* ... */ with nested pairs counted.
  static State MultilineCommentState(Lexer& lx);
  // A dollar-quoted body, up to the next tag equal to tag().
  static State DollarQuoteState(Lexer& lx);

  // Reads a dollar-quote tag right after a "$" has been read: characters up
  // to the next "$", which all must be letters, digits or "_". Returns the
  // tag "$", those characters and "$" (so "$$" or "$body$"), or nullopt when
  // another character or the end of the text came first. The characters
  // read stay read either way.
  std::optional<std::string_view> ReadDollarQuoteTag();

 private:
  std::string_view src_;
  size_t start_ = 0;
  size_t pos_ = 0;
  size_t width_ = 0;  // bytes the last Next read, for Backup
  int nested_ = 0;
  State state_;
  std::vector<Part> parts_;
  std::string_view tag_;
  State raw_;
};

}  // namespace common::sql
