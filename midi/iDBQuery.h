#pragma once
// A query over the rows of a database: which rows it takes, their order, and where the result goes.
#include <vector>

struct cDBRowBeats;

class iDBQuery
{
public:
    virtual ~iDBQuery() = default;
    virtual bool matches(const cDBRowBeats& iRow) const = 0;
    // A strict weak order: a row is never before itself.
    virtual bool lessThan(const cDBRowBeats& iA, const cDBRowBeats& iB) const = 0;
    virtual void setResultIndices(const std::vector<int>& iIndices) = 0;
    virtual void setSecondaryIndices(const std::vector<int>& iIndices) = 0;
};
