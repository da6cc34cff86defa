#pragma once

// Go's quoted string literal, as Go's logging and HTTP tools print text that may hold
// anything: the log's values and the access log's paths.

#include <string>
#include <string_view>

namespace quelta {

// Appends v in double quotes with Go's escapes: \" \\ \a \b \f \n \r \t \v, \xNN for
// other controls and for bytes that are not UTF-8, \uNNNN or \UNNNNNNNN for code points
// a reader could not see (separators, invisible format characters, private use).
void AppendGoQuoted(std::string& out, std::string_view v);
std::string GoQuoted(std::string_view v);

}  // namespace quelta
