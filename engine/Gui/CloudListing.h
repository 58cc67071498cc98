#pragma once
// The cloud service's texts: the listing answer (comma-separated records: stamp, file name), the
// "SharedPresetsList" script table made from it, and the percent-encoding of form values and URL path
// segments.
#include <string>
#include <utility>
#include <vector>

// The listing's records in order: file name (empty when missing) and stamp (the leading decimal integer
// of field 1, 0 when missing).
std::vector<std::pair<std::string, int>> parseCloudListing(const std::string& iAnswer);

// "{  ", then "{ NAME, STAMP}, " per record, then " }": NAME is [[name]] unless the name holds "[",
// "]" or a byte outside printable ASCII, then a double-quoted text with those bytes escaped as \ddd;
// STAMP is the parsed number with "%d". Whatever the answer, Lua reads a table of {string, integer}.
std::string sharedPresetsListText(const std::vector<std::pair<std::string, int>>& iRecords);

// Every byte but the unreserved ones (letters, digits, "-", ".", "_", "~") as %XX, upper-case digits.
std::string percentEncode(const std::string& iText);
