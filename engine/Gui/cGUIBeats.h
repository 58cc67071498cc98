#pragma once
// The beats database and its procedures: rows added and read, queries and variants listed into the
// model, favourites and categories. Built from the MIDI files at the window's construction. Message
// thread only.
#include "midi/cDBBeats.h"

#include <memory>

class cGUIProcedures;
namespace Model
{
class iStore;
}

class cGUIBeats
{
public:
    explicit cGUIBeats(cGUIProcedures& iProcedures);
    cGUIBeats(const cGUIBeats&) = delete;
    cGUIBeats& operator=(const cGUIBeats&) = delete;

    void registerProcedures();
    // The rows of the MIDI files the globals list; nothing without globals.
    void build();
    cDBBeats& getDatabase() { return fBeats; }

private:
    cGUIProcedures& fProcedures;
    std::shared_ptr<Model::iStore> fStore;
    cDBBeats fBeats;
};
