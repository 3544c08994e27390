// The block parser: turns the Markdown text of a viewer into its document, in two passes. The
// first classifies each line into raw rows (paragraph text, list items, code, headings, notes,
// tables, images, placeholders) and reads abbreviation, footnote and glossary definitions; the
// second turns the rows into items and fills the lists, tables, notes, code blocks, images, link
// definitions and the table of contents. Inline markup is read by TMarkdownInlineParser.
//
// The dialect is line-based and small: one marker per line start, block quotes of at most two
// levels, single-digit ordered markers, and a few extensions (task and definition lists, notes,
// footnotes, glossary, abbreviations, key boxes, table of contents).
//
// Any text parses: markup that does not complete ends as paragraph text. Single-threaded.
#pragma once

#include <vector>

#include "KelvraMarkdownDocument.h"
#include "KelvraMarkdownText.h"

namespace kelvra {

// First pass. Fills the abbreviation, footnote and glossary maps of document (footnote and
// glossary texts are parsed inline, which may add records) and returns the rows.
std::vector<Row_Structure> MarkdownTextToRows(TU16View text, TMarkdownDocument& document);

// Second pass: appends the items of rows to document.
void MarkdownRowsToItems(const std::vector<Row_Structure>& rows, TMarkdownDocument& document);

// Both passes on a cleared document.
void ParseMarkdown(TU16View text, TMarkdownDocument& document);

}  // namespace kelvra
