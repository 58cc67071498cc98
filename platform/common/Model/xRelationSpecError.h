#pragma once
// A relation text the script wrote cannot be used (missing space, invalid id, no free slot). The
// script bridge passes it on to the script as a script error with the same text.
#include <stdexcept>
#include <string>

class xRelationSpecError : public std::runtime_error
{
public:
    explicit xRelationSpecError(const std::string& iText) : std::runtime_error(iText) {}
};
