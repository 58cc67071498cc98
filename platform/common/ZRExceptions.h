#pragma once
// The program's own exceptions of the data layers. Making an xZRException (or a subclass) logs its text,
// whether or not it is thrown; copies log nothing.
#include <stdexcept>
#include <string>

// The base of the program's own errors, carrying one text.
class xZRException : public std::exception
{
public:
    explicit xZRException(const char* iMessage);        // [any]
    explicit xZRException(const std::string& iMessage); // [any]
    xZRException(const xZRException& iOther) = default;
    xZRException& operator=(const xZRException& iOther) = default;
    ~xZRException() override;

    const char* what() const noexcept override;

private:
    std::string fMessage;
};

// Malformed text or data in tables and the files read through them.
class xZRFormatException : public xZRException
{
public:
    using xZRException::xZRException;
};

// Unexpected end of data or bad sizes in packed resource files.
class xZREOFException : public xZRException
{
public:
    using xZRException::xZRException;
};

// The end-of-data error of the little-endian readers; its text is always "End of file error".
class xEOFException : public std::runtime_error
{
public:
    xEOFException(); // [any]
};
