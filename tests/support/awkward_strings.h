// Strings that are easy to get wrong on their way into a parameter file and back, with the text
// the file holds for each: one table for the library's and the tool's round trips.
#ifndef VEXLO_TESTS_AWKWARD_STRINGS_H
#define VEXLO_TESTS_AWKWARD_STRINGS_H

#include "table.h"

namespace awkward {

using table::operator<<;

struct AwkwardString {
  const char *name;
  const char *value;
  const char *stored;  // what follows "s=" on the value's line in the file
};

// A value that begins and ends with the same quote character goes into one more pair of double
// quotes, its backslashes doubled; every other value is stored with the key-file escaping alone.
inline constexpr AwkwardString kAwkwardStrings[] = {
    {"double_quoted", "\"q\"", "\"\"q\"\""},
    {"single_quoted", "'q'", "\"'q'\""},
    {"two_double_quotes", "\"\"", "\"\"\"\""},
    {"two_single_quotes", "''", "\"''\""},
    {"one_double_quote", "\"", "\""},
    {"one_single_quote", "'", "'"},
    {"quote_at_the_start_only", "\"q", "\"q"},
    {"quote_at_the_end_only", "q'", "q'"},
    {"mixed_quotes", "\"q'", "\"q'"},
    {"quoted_backslash_and_t", "\"a\\tb\"", "\"\"a\\\\\\\\tb\"\""},
    {"quoted_octal_escape", "'\\101'", "\"'\\\\\\\\101'\""},
    {"quoted_trailing_backslash", "\"abc\\\"", "\"\"abc\\\\\\\\\"\""},
    {"quoted_with_inner_quotes", "\"say \"hi\"\"", "\"\"say \"hi\"\"\""},
    {"quoted_with_newline_and_tab", "\"a\nb\tc\"", "\"\"a\\nb\tc\"\""},
    {"quoted_with_spaces_inside", "\" padded \"", "\"\" padded \"\""},
    {"backslash_and_t_unquoted", "a\\tb", "a\\\\tb"},
    {"lone_backslash", "\\", "\\\\"},
    {"escapes_of_the_key_file_layer", "\\n\\s\\t", "\\\\n\\\\s\\\\t"},
    {"leading_and_trailing_spaces", "  two  ", "\\s\\stwo  "},
    {"spaces_around_quotes", " \"q\" ", "\\s\"q\" "},
    {"comment_marks", "# not ; a comment", "# not ; a comment"},
    {"equals_signs", "a=b=c", "a=b=c"},
    {"tabs", "\tcol\t", "\\tcol\t"},
    {"newlines", "line 1\nline 2\n", "line 1\\nline 2\\n"},
    {"non_ascii", "Grüße, 世界", "Grüße, 世界"},
    {"quoted_non_ascii", "'Grüße'", "\"'Grüße'\""},
};

}  // namespace awkward

#endif
