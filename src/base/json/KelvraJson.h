// Reading JSON texts from outside (bridge messages, MCP messages, project files, preferences,
// presets, registry hives) into documents, with one bound on their nesting.
//
// The library parses without recursion, but a parsed value is copied, compared, printed and
// (in an ordered object whose members move when it grows) moved once per level of nesting, each
// level one stack frame. A text of a few hundred kilobytes of brackets would overflow the stack
// of whichever program reads it. Every reader therefore parses through ParseJsonText, which
// refuses a text nested deeper than kMaxJsonNesting before the library sees it; a value read
// this way can be walked recursively without further checks.
//
// Stateless; any thread.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kelvra {

// The deepest nesting of arrays and objects a JSON text may have. Our documents are a few levels
// deep; this leaves room for anything a client may reasonably send and keeps a recursive walk of
// the value well within any thread's stack.
constexpr int kMaxJsonNesting = 256;

// The deepest nesting of arrays and objects in text, counted outside strings as the library's
// parser counts it. Counting stops once the depth passes limit, so the result is at most
// limit + 1 and the scan of a long text of brackets ends early.
int JsonNestingDepth(std::string_view text, int limit = kMaxJsonNesting);

// Parses text as one JSON document into *doc (left as it was on failure), as the library reads
// it: a UTF-8 byte order mark is skipped, and a NUL byte ends the text (what follows is not
// read; a reader that must refuse it checks for it first). Refused with the reason in *err
// (when given): nesting deeper than kMaxJsonNesting, and whatever the library refuses (syntax,
// invalid UTF-8, numbers beyond a double, a text too large for memory). Never throws.
bool ParseJsonText(std::string_view text, nlohmann::ordered_json* doc, std::string* err);

}  // namespace kelvra
