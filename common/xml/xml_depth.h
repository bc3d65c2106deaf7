#pragma once

#include <string_view>

namespace suite {

// XML parsers recurse once per nesting level (TinyXML while parsing and freeing a document), so
// a deeply nested message from a peer would exhaust the reading thread's stack. Every reader of
// peer XML checks the nesting first, in one pass without recursion.
//
// True when the elements of `text` (empty ones included) nest at most `max_depth` deep. Markup
// whose end the count cannot tell for certain the way a parser would (a quote that does not
// follow '=', a '<' or unbalanced quote inside a tag, a declaration with '=' inside a quoted
// value) is refused too; markup cut off by the end of the text counts as an open element.
bool WithinXmlDepth(std::string_view text, int max_depth);

}  // namespace suite
