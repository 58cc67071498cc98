#pragma once
// One variable of the environment set or removed for a scope, and put back as it was when the scope
// ends, early returns of failed assertions included.
#include <cstdlib>
#include <optional>
#include <string>

namespace qrvtest
{
class cScopedEnv
{
public:
    // A null iValue removes the variable.
    cScopedEnv(const char* iName, const char* iValue) : fName(iName)
    {
        if (const char* old = std::getenv(iName))
            fOld = old;
        set(iValue);
    }
    ~cScopedEnv() { set(fOld ? fOld->c_str() : nullptr); }
    cScopedEnv(const cScopedEnv&) = delete;
    cScopedEnv& operator=(const cScopedEnv&) = delete;

    void set(const char* iValue)
    {
        if (iValue)
            setenv(fName.c_str(), iValue, 1);
        else
            unsetenv(fName.c_str());
    }

private:
    std::string fName;
    std::optional<std::string> fOld;
};
} // namespace qrvtest
