#pragma once
// The command-line conventions every tool keeps: --help and -h print the usage on standard output and
// exit 0, a usage error prints it on standard error and exits 2, a bad file or value is one line naming
// the path and the reason and exits 1. Inputs are read whole after a check of what the path is; outputs
// are written to a temporary file beside the target and renamed over it at the end, so an interrupted
// run (SIGINT, SIGTERM: exit 130, 143) or a failed one leaves an earlier file at the target untouched. An
// output path that is a symlink or a hard link so gets a new file of its own: what it led to is kept.
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class cToolUsage
{
public:
    cToolUsage(const char* iName, const char* iText) : fName(iName), fText(iText) {}

    // True when any argument is "--help" or "-h": the caller returns help() and does nothing else.
    static bool asksForHelp(int iArgc, char** iArgv);
    int help() const;                         // the usage on standard output; 0
    int usage() const;                        // the usage on standard error; 2
    int usage(const std::string& iWhy) const; // "NAME: WHY" above it; 2
    int fail(const std::string& iWhy) const;  // "NAME: WHY" on standard error; 1
    // "NAME: unknown option: ARG" above the usage; 2.
    int unknownOption(const std::string& iArg) const;
    // For a value its option cannot take: "NAME: OPTION VALUE: not WHAT" above the usage; 2.
    int badValue(const std::string& iOption, const std::string& iValue, const std::string& iWhat) const;
    // For an argument the command line has no place for: "ARG without its value" when it is one of
    // iWithValue (the last argument then), unknownOption when it reads as an option, else the bare usage; 2.
    int usageAt(const std::string& iArg, std::initializer_list<std::string_view> iWithValue = {}) const;

    // "-" and more, but not a negative number.
    static bool isOption(const std::string& iArg);
    // For the tools whose arguments sit in fixed places: the first argument that reads as an option and is
    // none of iKnown, nor the value after one of iWithValue. Null when there is none.
    static const char* findUnknownOption(int iArgc, char** iArgv,
                                         std::initializer_list<std::string_view> iKnown,
                                         std::initializer_list<std::string_view> iWithValue = {});
    const char* name() const { return fName; }

private:
    const char* fName;
    const char* fText;
};

// The whole text as a finite number from iMin to iMax ("C" notation, whatever the locale).
bool ParseToolNumber(const char* iText, double iMin, double iMax, double& oValue);
// The whole text as a whole decimal number from iMin to iMax.
bool ParseToolWhole(const char* iText, long long iMin, long long iMax, long long& oValue);

// iText with what could steer a terminal written out: control bytes as \n, \r, \t or \xNN, and bytes
// that are no UTF-8 (or encode a C1 control) as \xNN. For a line that echoes outside bytes.
std::string PrintableToolText(std::string_view iText);

// Reads a regular file whole. False with "PATH: reason" (missing, unreadable, a folder, not a regular
// file, empty, larger than iMaxBytes) in oError.
bool ReadToolFile(const std::string& iPath, std::vector<uint8_t>& oBytes, std::string& oError,
                  uint64_t iMaxBytes = uint64_t(1) << 30);
// The same checks without reading: for an input that a reader of its own opens later.
bool CheckToolFile(const std::string& iPath, std::string& oError, uint64_t iMaxBytes = uint64_t(1) << 30);

// False with "PATH: no such folder" or "PATH: not a folder" unless iPath is a folder.
bool CheckToolFolder(const std::string& iPath, std::string& oError);

// False with "PATH: reason" when iPath cannot be an output file: a folder, or not a regular file.
bool CheckToolOutputPath(const std::string& iPath, std::string& oError);

// The files and folders a run reads, which no output may replace: a slip of the keyboard would cost the
// user's source. Each is known by its device and inode, so every spelling of its path, and every link to
// it, is the same file.
class cToolInputs
{
public:
    // iWhat completes "it is ...": "the input file". A path that is not there is left to its reader.
    void addFile(const std::string& iPath, const std::string& iWhat);
    // Refuses outputs anywhere below the folder too: iWhat then reads as "in the folder it packs".
    void addFolder(const std::string& iPath, const std::string& iWhat);
    // CheckToolOutputPath, then false with "cannot write PATH: it is WHAT" when iOutput is one of the
    // files, or lies in one of the folders: its folders are followed one name at a time, up to the root,
    // so no depth or length of spelling hides one.
    bool checkOutput(const std::string& iOutput, std::string& oError) const;

private:
    struct cInput
    {
        uint64_t fDevice;
        uint64_t fInode;
        std::string fWhat;
        bool fFolder;
    };
    void add(const std::string& iPath, const std::string& iWhat, bool iFolder);

    std::vector<cInput> fInputs;
};

// Writes the whole of iBytes to the descriptor (at iOffset when that is not negative, else where it
// stands), past short writes and interruptions: every output file of the tools passes here. False with
// errno saying why. In builds with tests, QRV_TOOL_FAIL_WRITE=N makes the Nth call of the process fail
// with ENOSPC, as on a full disk.
bool WriteToolBytes(int iFd, const void* iBytes, size_t iCount, int64_t iOffset = -1);

// An output file written through a temporary file in the same folder. The temporary file is removed
// when the object goes without commit, and by SIGINT or SIGTERM, which then end the program with
// 128 plus the signal's number. Messages name iShownPath when one is given (the place the user knows,
// for a file written in a folder that is moved into place later), else the path.
class cToolOutputFile
{
public:
    cToolOutputFile() = default;
    cToolOutputFile(const cToolOutputFile&) = delete;
    cToolOutputFile& operator=(const cToolOutputFile&) = delete;
    ~cToolOutputFile();

    // Checks the target and creates the temporary file; false with "PATH: reason".
    bool open(const std::string& iPath, std::string& oError, const std::string& iShownPath = {});
    // The stream writes through WriteToolBytes; the descriptor is for writers that bypass its buffer.
    std::FILE* file() const { return fFile; }
    int descriptor() const { return fSink.fDescriptor; }
    const std::string& path() const { return fPath; }
    // Hands the temporary file what the stream holds and closes it; false with "cannot write PATH:
    // reason" (the temporary file is gone then too). For outputs that must all be whole before any of
    // them replaces its target.
    bool finish(std::string& oError);
    // Finishes and renames the temporary file over the target; false with "cannot write PATH: reason"
    // (the temporary file is gone then too).
    bool commit(std::string& oError);

    // Where the stream's writes go, and the first reason one failed.
    struct cSink
    {
        int fDescriptor = -1;
        int fError = 0;
    };

private:
    void discard();
    // "cannot write PATH: " and the reason of iError, else the sink's, else errno's.
    std::string failure(int iError = 0) const;

    std::string fPath;
    std::string fShown;
    std::string fTemporary;
    // The stream's buffer: large writes (renders of minutes) pass in few system calls.
    std::unique_ptr<char[]> fBuffer;
    std::FILE* fFile = nullptr;
    cSink fSink;
    bool fFinished = false;
    int fSlot = -1;
};

// The outermost folder on iFolder's path that is not there yet (the one making iFolder creates first);
// empty when iFolder is there.
std::string OutermostMissingToolFolder(const std::string& iFolder);

// A folder of outputs made beside its target and moved into place when whole, so a failed or interrupted
// run (SIGINT, SIGTERM) leaves an earlier target as it was, and nothing where there was none (no parent
// folder it made either).
class cToolOutputFolder
{
public:
    cToolOutputFolder() = default;
    cToolOutputFolder(const cToolOutputFolder&) = delete;
    cToolOutputFolder& operator=(const cToolOutputFolder&) = delete;
    ~cToolOutputFolder();

    // Makes the folder beside iTarget (a folder, or nothing yet) and the parents it lacks; false with
    // "PATH: reason".
    bool open(const std::string& iTarget, std::string& oError);
    // Writes iName (a relative path; its folders are made) in the folder; false with "cannot write
    // TARGET/NAME: reason".
    bool write(const std::string& iName, const void* iBytes, size_t iCount, std::string& oError);
    // Moves what the folder holds into place: it becomes the target when there is none, else each of its
    // files replaces its namesake in the target. False with "cannot write TARGET/NAME: reason".
    bool commit(std::string& oError);

private:
    void discard();

    std::string fTarget; // as given, for the messages
    std::string fPlace;  // the target's absolute path
    std::string fFolder; // the folder beside it
    std::string fMade;   // the outermost parent this made, or empty
    int fSlot = -1;
};

// A temporary folder the tool removes itself when it ends normally; SIGINT and SIGTERM remove it with all
// it holds (then ending the program with 128 plus the signal's number). Returns the slot for
// UnregisterToolTemporaryFolder, or -1 when none is free (the folder is then left to the tool alone).
int RegisterToolTemporaryFolder(const std::string& iPath);
void UnregisterToolTemporaryFolder(int iSlot);

// What else SIGINT and SIGTERM undo before the program ends: iCleanup runs inside the signal handler, so
// it may only make async-signal-safe calls. Installs the handlers at once. At most a few.
void AddToolSignalCleanup(void (*iCleanup)());

// Writes iBytes to iPath through a cToolOutputFile (its messages naming iShownPath when one is given).
bool WriteToolFile(const std::string& iPath, const void* iBytes, size_t iCount, std::string& oError,
                   const std::string& iShownPath = {});
// The same without the rename: ioOutput is left finished, for its commit once the outputs it goes with
// are whole too.
bool WriteToolOutput(cToolOutputFile& ioOutput, const std::string& iPath, const void* iBytes, size_t iCount,
                     std::string& oError, const std::string& iShownPath = {});

// Keeps the log off standard output: this program's log lines go to standard error. With
// iLoadedLibraries, standard output's descriptor is pointed at standard error too, so a library the
// tool loads (with a log of its own) cannot write there either, and the answer goes to the stream this
// returns; otherwise it returns stdout.
std::FILE* KeepToolLogOffStandardOutput(bool iLoadedLibraries = false);

// Drops the log's lines: for a tool whose readers log every error they throw (the banner and the throw
// convention's lines), while the tool's own one line says why it failed.
void DropToolLog();
