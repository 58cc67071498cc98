#pragma once
// The program's layer over the file system: path values, listing, file operations with retries, open
// files with positioned reads and writes, and the safe-save file. Every failure throws
// OmxFiles::Exception. Paths are UTF-16, absolute and lexically normalised with "/" between parts.
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace OmxFiles
{

// A 64-bit file size, position or file time kept as a signed high and an unsigned low word.
struct Int64
{
    int32_t fHigh = 0;
    uint32_t fLow = 0;

    Int64() = default;
    // The high word takes the value's sign.
    Int64(int32_t iValue) : fHigh(iValue < 0 ? -1 : 0), fLow(static_cast<uint32_t>(iValue)) {}
    Int64(int32_t iHigh, uint32_t iLow) : fHigh(iHigh), fLow(iLow) {}
    // Wider integers must go through fromValue so that nothing is cut silently.
    Int64(int64_t) = delete;
    Int64(uint32_t) = delete;
    Int64(uint64_t) = delete;

    static Int64 fromValue(int64_t iValue)
    {
        return Int64(static_cast<int32_t>(iValue >> 32), static_cast<uint32_t>(iValue));
    }
    int64_t getValue() const
    {
        return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(fHigh)) << 32) | fLow);
    }
    uint32_t getLow() const { return fLow; }
    int32_t getHigh() const { return fHigh; }
    bool operator==(const Int64&) const = default;
};

// The attribute words of a file; fSystemAttributes uses the system's bits (0x80 normal, 0x10 directory,
// 0x02 hidden, 0x01 read-only).
struct Attributes
{
    static constexpr uint32_t kReadOnly = 0x01;
    static constexpr uint32_t kHidden = 0x02;
    static constexpr uint32_t kDirectory = 0x10;
    static constexpr uint32_t kNormal = 0x80;

    bool fReadOnly = false;
    bool fHidden = false;
    uint32_t fSystemAttributes = kNormal;
    uint32_t fReserved1 = 0;
    uint32_t fReserved2 = 0;
};

// What the file system knows of one entry; times are 100-ns units since 1 January 1601.
struct Info
{
    bool fIsDirectory = false;
    Int64 fCreationTime;
    Int64 fLastWriteTime;
    Int64 fLastAccessTime;
    Attributes fAttributes;
    Int64 fSize;
};

// Which entries a listing keeps; an empty extension keeps all.
struct ListFilter
{
    bool fDirectoriesOnly = false;
    bool fFilesOnly = false;
    bool fSkipHidden = false;
    std::u16string fExtension;
    int32_t fReserved = 0;
};

// An absolute, lexically normalised path with its parent, name and extension. Every operation may run on
// any thread ([any]); copy, move, folder creation and removal retry (up to 8 tries 100 ms apart) because
// other programs may hold the file for a moment.
class Path
{
public:
    // The empty path (as an exception without a path holds it).
    Path() = default;
    // Resolves the text lexically: "\" reads as "/", relative texts start at the working folder, "." and
    // ".." are folded, and a text ending in a separator, "." or ".." names a folder (kept with a trailing
    // "/"). Throws "Error interpreting path : <text>" for an empty text or one holding a NUL.
    explicit Path(const std::u16string& iText);

    static char16_t separator() { return u'/'; }

    const std::u16string& getFullPath() const { return fFullPath; }
    std::u16string getFullPathWithSeparator() const;
    // The full path in UTF-8, as handed to the system.
    std::string getSystemPath() const;
    bool isEmpty() const { return fFullPath.empty(); }

    std::u16string getName() const;
    std::u16string getBaseName() const;
    std::u16string getExtension() const;
    Path getParent() const;

    // A text starting with a separator is a path of its own; any other is appended below this path.
    Path getChild(const std::u16string& iText) const;
    // For names from outside (scripts, presets, archives, servers): refuses empty and absolute names, drive
    // letters, NUL characters and ".." parts, and a result that is not strictly inside this folder.
    Path getCheckedChild(const std::u16string& iName) const;

    bool exists() const;
    bool isDirectory() const;
    bool isFile() const;
    Info getInfo() const;

    // Appends the entries matching the filter, sorted case-insensitively (UTF-16), then by exact text.
    void list(std::vector<Path>& oEntries, const ListFilter& iFilter = ListFilter()) const;
    // Copies this file onto a target that must not exist; retried after a sharing violation only.
    void copyTo(const Path& iTarget) const;
    // Renames or moves this file or folder, replacing an existing target file, copying a file across file
    // systems; retried after a sharing violation only.
    void moveTo(const Path& iTarget) const;
    // Creates this one folder (its parent must exist); an existing one counts as success.
    void createDirectory() const;
    // Removes the file, link or empty folder; false when it could not.
    bool tryRemove() const;
    void remove() const;
    // A new empty file with a unique name: inside this path when it is a folder, else beside it named
    // after the first three characters of its base name.
    Path createTemporaryFile() const;
    // Opens the file with open(2) flags (close-on-exec added) and the creation mode; returns the handle.
    // Throws "Error opening file" without O_CREAT, else "Error creating file".
    int openHandle(int iFlags, unsigned iMode = 0644) const;

    bool operator==(const Path& iOther) const { return fFullPath == iOther.fFullPath; }

private:
    // A text that is already in normal form (a listing's child); only its parts are located.
    struct cNormalText
    {
        std::u16string fText;
    };
    explicit Path(cNormalText iText);
    void locateParts();

    std::u16string fFullPath;
    size_t fParentLength = 0;
    size_t fNameStart = 0;
    size_t fExtensionPosition = 0;
};

// The error of every file operation: a message, the system error number and the path concerned.
class Exception : public std::exception
{
public:
    Exception(std::string iMessage, uint32_t iErrorCode, Path iPath = Path());
    // The message; " : " and the path when there is one; " : " and the system's text and " [code]" when
    // the code is not 0.
    const char* what() const noexcept override { return fWhat.c_str(); }

    const std::string& getMessage() const { return fMessage; }
    uint32_t getErrorCode() const { return fErrorCode; }
    const Path& getPath() const { return fPath; }

private:
    std::string fMessage;
    uint32_t fErrorCode;
    Path fPath;
    std::string fWhat;
};

// Seconds since 1970 from a file time, rounded to the nearest second; 0 for earlier times.
int64_t fileTimeToUnixTime(const Int64& iFileTime);

// Files are created with mode 0644 and folders with 0755 (the umask may take more away): owner
// permissions, readable by others, never writable by group or others.

// Gives the user running the program read and execute (or, with full control, also write) access to the
// entry. Nothing is granted to group or others, so nothing becomes world-writable. Returns whether it worked.
bool grantUsersAccess(const std::u16string& iPath, bool iFullControl);

// Without making anything: the outermost missing level of the folder that could not be made now, judged
// by the deepest level that exists (not a folder, or not writable), with the system's text for why. An
// empty path when the folder is there or its missing levels can be made. // [any]
Path findUnmakeableFolder(const Path& iFolder, std::string& oReason);

// An open file; every read names its offset, so streams may share one file.
class ReadOnlyFile
{
public:
    // Opens an existing file (not a folder) for reading. Linux has no share modes: iShareWrite is
    // accepted for the callers' sake and changes nothing.
    ReadOnlyFile(const Path& iPath, bool iShareWrite);
    virtual ~ReadOnlyFile();
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

    const Path& getPath() const;
    Int64 getSize() const; // [any]
    // Reads up to iSize bytes; fewer at the end of the file.
    uint32_t readSome(Int64 iOffset, uint32_t iSize, void* oBuffer) const; // [any]
    // Reads exactly iSize bytes or throws with the end-of-file code.
    void read(Int64 iOffset, uint32_t iSize, void* oBuffer) const; // [any]

    struct Impl;

protected:
    explicit ReadOnlyFile(std::unique_ptr<Impl> iImpl);
    std::unique_ptr<Impl> fImpl;
};

// An open file that can also be written.
class ReadWriteFile : public ReadOnlyFile
{
public:
    // Writes all bytes at the offset; a write that stops short is an error.
    void write(Int64 iOffset, uint32_t iSize, const void* iBuffer);

protected:
    using ReadOnlyFile::ReadOnlyFile;
};

// The safe-save file: writes go to a temporary file beside the target, which a commit flushes to disk and
// renames over the target, so the target is always either the old or the whole new file.
class ExchangingFile : public ReadWriteFile
{
public:
    // Creates the temporary file; read-only in the attributes makes the saved file read-only.
    ExchangingFile(const Path& iTarget, const Attributes& iAttributes = Attributes());
    // Without a commit the temporary file is removed and the target stays as it was.
    ~ExchangingFile() override;

    // Replaces the target; afterwards the object reads the target. A second commit does nothing; after a
    // failed commit the target is unchanged and a further commit tries the replacement again.
    void commit();
    bool isCommitted() const { return fTarget.isEmpty(); }

private:
    Path fTarget;
    Path fTemporary;
    bool fFlushed = false; // written to disk and closed, ready to replace the target
};

// The file operations that retry.
enum eFileOp
{
    eFileOp_Copy,
    eFileOp_Move,
    eFileOp_Commit,
    eFileOp_CreateDirectory,
    eFileOp_Remove,
};

// Test seam: lets tests make tries of the retried operations fail and replace the pause between tries.
struct FaultHooks
{
    // Asked before every try; an error number makes that try fail with it without touching the disk.
    std::function<std::optional<uint32_t>(eFileOp iOp, const Path& iPath)> fFailTry;
    // Replaces the pause between tries (milliseconds).
    std::function<void(uint32_t iMilliseconds)> fPause;
};

// Installs fault hooks for its lifetime (tests only; not for use while other threads do file work).
class ScopedFaultHooks
{
public:
    explicit ScopedFaultHooks(FaultHooks iHooks);
    ~ScopedFaultHooks();
    ScopedFaultHooks(const ScopedFaultHooks&) = delete;
    ScopedFaultHooks& operator=(const ScopedFaultHooks&) = delete;

private:
    FaultHooks fHooks;
    const FaultHooks* fPrevious;
};

} // namespace OmxFiles
