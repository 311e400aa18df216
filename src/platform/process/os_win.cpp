/*
 * Carries out the same calls with the Win32 API, so that callers meet the errno values they know
 * from POSIX. wide() turns a path into the form Windows takes, and failed() translates
 * GetLastError() into errno and returns false, which gives the recurring "call || failed()".
 * user() reads the SID of this process once; OwnerOnly builds a descriptor from it for private
 * files and folders, and the ownership checks compare against it. Handles go out as Handle values
 * and come back through closeHandle. Console events arrive on a system thread and are queued to
 * the object given to onStopRequest.
 */
#include "platform/process/os.h"

#include <QDir>
#include <QFileInfo>
#include <QMetaObject>
#include <QObject>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <cerrno>
#include <io.h>
#include <memory>
#include <string>
#include <vector>

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <shellapi.h>

namespace proc::os {

namespace {

// Qt keeps a regular expression's JIT stack in a thread_local; in this build a
// std::thread's thread_local storage may be freed before that stack's destructor
// runs at the thread's end, which then reads freed memory (the table check's
// thread matched its rows so and crashed now and then). Without the JIT there is
// no such stack; the program's expressions are short. Set before main, so before
// Qt reads it at the first match.
const bool regexpJitOff = [] {
    // A value set from outside stays, so the JIT can still be switched on through the environment.
    if (qEnvironmentVariableIsEmpty("QT_ENABLE_REGEXP_JIT"))
        qputenv("QT_ENABLE_REGEXP_JIT", "0");
    return true;
}();

std::wstring wide(const QString& path)
{
    // "C:/data/a.txt" becomes "C:\data\a.txt". The string comes back by value, so
    // wide(path).c_str() is good until the end of the full expression and must not be stored.
    return QDir::toNativeSeparators(path).toStdWString();
}

// GetLastError() in the errno words the callers know.
bool failed()
{
    // Read first, before another system call can replace it. For the same reason callers run
    // failed() before CloseHandle() or other clean-up.
    const DWORD e = GetLastError();
    switch (e) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
        errno = ENOENT;
        break;
    case ERROR_ACCESS_DENIED:
    // A file that another program holds open without sharing therefore looks like missing rights
    // to the caller.
    case ERROR_SHARING_VIOLATION:
        errno = EACCES;
        break;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
        errno = EEXIST;
        break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        errno = ENOSPC;
        break;
    case ERROR_WRITE_PROTECT:
        errno = EROFS;
        break;
    // LockFileEx() reports a lock held elsewhere with one of these two, and tryLock promises
    // EWOULDBLOCK for that case.
    case ERROR_LOCK_VIOLATION:
    case ERROR_IO_PENDING:
        errno = EWOULDBLOCK;
        break;
    case ERROR_NOT_SAME_DEVICE:
        errno = EXDEV;
        break;
    case ERROR_INVALID_FUNCTION:
    case ERROR_NOT_SUPPORTED:
        errno = ENOTSUP;
        break;
    case ERROR_TOO_MANY_LINKS:
        errno = EMLINK;
        break;
    case ERROR_DIR_NOT_EMPTY:
        errno = ENOTEMPTY;
        break;
    // Codes not listed become EIO, so a failure does not leave an older errno standing.
    default:
        errno = EIO;
    }
    return false;
}

HANDLE openPath(const QString& path, DWORD access, DWORD share, DWORD flags = 0)
{
    // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW() open a folder. OPEN_EXISTING means
    // that nothing is created when the path is missing.
    return CreateFileW(wide(path).c_str(), access, share, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
}

// With these flags others may go on reading, writing, renaming and deleting the file while the
// handle is open.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The user this process runs as.
struct User {
    // Holds a TOKEN_USER followed by the SID it points to. The pointer leads into this same
    // buffer, so moving the vector keeps it right, while a copy would still point into the old
    // storage.
    std::vector<char> token;
    PSID sid() const { return token.empty() ? nullptr : reinterpret_cast<const TOKEN_USER*>(token.data())->User.Sid; }
};

const User& user()
{
    // Built at the first call, and only once even when threads race for it. A failure is kept too:
    // sid() then gives null for the rest of the run.
    static const User u = [] {
        User out;
        HANDLE t = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &t))
            return out;
        DWORD size = 0;
        // This call is meant to fail: it reports the size needed, since the length of a SID
        // varies.
        GetTokenInformation(t, TokenUser, nullptr, 0, &size);
        out.token.resize(size);
        if (!size || !GetTokenInformation(t, TokenUser, out.token.data(), size, &size))
            out.token.clear();
        CloseHandle(t);
        return out;
    }();
    return u;
}

// A protected DACL that lets in the user alone (nothing inherited from the folder above).
struct OwnerOnly {
    // sa points to sd and sd points into acl, so an object of this type must stay where it was
    // built: a copy would refer to the first one's members. It also has to outlive the system call
    // that gets &sa.
    std::vector<char> acl;
    SECURITY_DESCRIPTOR sd {};
    SECURITY_ATTRIBUTES sa {};
    bool ok = false;
    OwnerOnly()
    {
        const PSID sid = user().sid();
        if (!sid)
            return;
        // ACCESS_ALLOWED_ACE already counts the first four bytes of the SID, so this is a little
        // more than needed. A SID of 28 bytes gives 8 + 12 + 28 = 48, where 44 would do.
        acl.resize(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(sid));
        PACL a = reinterpret_cast<PACL>(acl.data());
        // The inherit flags hand the same right on to whatever is later created inside a private
        // folder. The chain stops at the first step that fails, so ok means that the whole
        // descriptor stands.
        ok = InitializeAcl(a, DWORD(acl.size()), ACL_REVISION)
             && AddAccessAllowedAceEx(a, ACL_REVISION, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE,
                                      FILE_ALL_ACCESS, sid)
             && InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION)
             && SetSecurityDescriptorDacl(&sd, TRUE, a, FALSE)
             && SetSecurityDescriptorControl(&sd, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
        sa.nLength = sizeof(sa);
        sa.lpSecurityDescriptor = &sd;
        sa.bInheritHandle = FALSE;
    }
    PACL dacl() { return reinterpret_cast<PACL>(acl.data()); }
};

bool ownerIsUser(const QString& path)
{
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    std::wstring w = wide(path);
    if (GetNamedSecurityInfoW(w.data(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                              nullptr, nullptr, &sd)
        != ERROR_SUCCESS)
        return false;
    // owner points into sd, so the comparison has to come before LocalFree(). A SID missing on
    // either side counts as not the user's.
    const bool same = owner && user().sid() && EqualSid(owner, user().sid());
    LocalFree(sd);
    return same;
}

} // namespace

void closeHandle(Handle h)
{
    if (h != kNoHandle)
        CloseHandle(reinterpret_cast<HANDLE>(h));
}

bool syncDescriptor(int fd)
{
    // The descriptor still owns this HANDLE, so it is not closed here.
    const intptr_t h = _get_osfhandle(fd);
    if (h == -1) {
        errno = EBADF;
        return false;
    }
    return FlushFileBuffers(reinterpret_cast<HANDLE>(h)) || failed();
}

bool syncPath(const QString& path)
{
    // A directory's entries reach the disk with the moves made with write-through.
    const DWORD attr = GetFileAttributesW(wide(path).c_str());
    if (attr == INVALID_FILE_ATTRIBUTES)
        return failed();
    if (attr & FILE_ATTRIBUTE_DIRECTORY)
        return true;
    // FlushFileBuffers() asks for a handle with write access, although nothing is written through
    // it.
    const HANDLE h = openPath(path, GENERIC_WRITE, kShareAll);
    if (h == INVALID_HANDLE_VALUE) {
        // A read-only file: nothing of ours waits to be written to it.
        if (GetLastError() == ERROR_ACCESS_DENIED && (attr & FILE_ATTRIBUTE_READONLY))
            return true;
        return failed();
    }
    // failed() runs before CloseHandle(), which could replace the error.
    const bool ok = FlushFileBuffers(h) || failed();
    CloseHandle(h);
    return ok;
}

bool sameFile(const QString& a, const QString& b)
{
    // An access of 0 is enough to ask for file information, without the right to read the content.
    // Both handles stay open until the comparison is done, because a file system may reuse the
    // index of a file that is gone.
    const HANDLE ha = openPath(a, 0, kShareAll);
    const HANDLE hb = openPath(b, 0, kShareAll);
    BY_HANDLE_FILE_INFORMATION ia {}, ib {};
    const bool same = ha != INVALID_HANDLE_VALUE && hb != INVALID_HANDLE_VALUE
                      && GetFileInformationByHandle(ha, &ia) && GetFileInformationByHandle(hb, &ib)
                      && ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber
                      && ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
    if (ha != INVALID_HANDLE_VALUE)
        CloseHandle(ha);
    if (hb != INVALID_HANDLE_VALUE)
        CloseHandle(hb);
    return same;
}

bool exists(const QString& path)
{
    return GetFileAttributesW(wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

qint64 plainFileSize(const QString& path)
{
    WIN32_FILE_ATTRIBUTE_DATA d {};
    if (!GetFileAttributesExW(wide(path).c_str(), GetFileExInfoStandard, &d))
        return -1;
    // Symbolic links and junctions are reparse points, so they give -2 whatever they lead to.
    if (d.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE))
        return -2;
    // The size comes in two 32-bit halves: high 1 and low 5 make 4294967301.
    return (qint64(d.nFileSizeHigh) << 32) | d.nFileSizeLow;
}

bool fileStamp(const QString& path, quint64* id, qint64* size, qint64* mtimeNs)
{
    // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself and not its target, as lstat() does on
    // POSIX.
    const HANDLE h = openPath(path, 0, kShareAll, FILE_FLAG_OPEN_REPARSE_POINT);
    if (h == INVALID_HANDLE_VALUE)
        return failed();
    BY_HANDLE_FILE_INFORMATION i {};
    const bool ok = GetFileInformationByHandle(h, &i) || failed();
    CloseHandle(h);
    if (!ok)
        return false;
    *id = (quint64(i.nFileIndexHigh) << 32) | i.nFileIndexLow;
    *size = (qint64(i.nFileSizeHigh) << 32) | i.nFileSizeLow;
    *mtimeNs = ((qint64(i.ftLastWriteTime.dwHighDateTime) << 32) | i.ftLastWriteTime.dwLowDateTime) * 100;
    return true;
}

bool replaceFile(const QString& from, const QString& to)
{
    // Without MOVEFILE_COPY_ALLOWED a move to another volume fails with EXDEV and does not turn
    // into a copy, which would not be one step. Write-through makes the call wait until the move
    // is on the disk; syncPath counts on that for folders.
    return MoveFileExW(wide(from).c_str(), wide(to).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
           || failed();
}

bool hardLink(const QString& from, const QString& to)
{
    // CreateHardLinkW() takes the new name first, the other way round from link().
    return CreateHardLinkW(wide(to).c_str(), wide(from).c_str(), nullptr) || failed();
}

bool renameNoReplace(const QString& from, const QString& to)
{
    // MOVEFILE_REPLACE_EXISTING is left out on purpose here: the system itself then refuses a
    // taken name, and failed() turns that into EEXIST.
    return MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_WRITE_THROUGH) || failed();
}

bool removeFile(const QString& path)
{
    return DeleteFileW(wide(path).c_str()) || failed();
}

int writeWholeFile(const QString& path, const QByteArray& bytes, bool* protectedFile)
{
    *protectedFile = false;
    const std::wstring target = wide(path);
    const DWORD attr = GetFileAttributesW(target.c_str());
    // Looked at before a temporary file is made. A missing target gives INVALID_FILE_ATTRIBUTES,
    // passes this check and is created by the final move.
    if (attr != INVALID_FILE_ATTRIBUTES && !(attr & FILE_ATTRIBUTE_DIRECTORY)
        && (attr & FILE_ATTRIBUTE_READONLY)) {
        *protectedFile = true;
        return 0;
    }
    HANDLE h = INVALID_HANDLE_VALUE;
    std::wstring temp;
    // Another round is worth it only when the random name is taken; a different error ends the
    // loop at once. The share mode 0 keeps others from opening the half-written file.
    for (int i = 0; h == INVALID_HANDLE_VALUE && i < 100; ++i) {
        // The number is written in base 36 to keep the name short: for "report.txt" and 1000000
        // the file is "report.txt.lfls", in the same folder as the target.
        temp = target + L"." + QString::number(QRandomGenerator::global()->generate(), 36).toStdWString();
        h = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS)
            break;
    }
    if (h == INVALID_HANDLE_VALUE) {
        failed();
        return errno;
    }
    qsizetype done = 0;
    bool ok = true;
    while (ok && done < bytes.size()) {
        DWORD n = 0;
        // WriteFile() counts in a DWORD, so the bytes go out in pieces of at most 1 MiB: 2500000
        // bytes take three rounds of 1048576, 1048576 and 402848. Empty content skips the loop and
        // gives an empty file.
        ok = WriteFile(h, bytes.constData() + done, DWORD(qMin<qsizetype>(bytes.size() - done, 1 << 20)), &n,
                       nullptr)
             && n > 0;
        done += n;
    }
    // A write that stopped without an error on record is reported as a full disk, or failed()
    // would make it EIO.
    if (!ok && GetLastError() == ERROR_SUCCESS)
        SetLastError(ERROR_DISK_FULL);
    ok = ok && FlushFileBuffers(h);
    // The comma runs failed() before errno is read, and both come before CloseHandle() can change
    // the last error.
    int e = ok ? 0 : (failed(), errno);
    CloseHandle(h);
    // The handle had to be closed first: it was opened without sharing, so the file could not be
    // moved while it was open.
    if (ok && !MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        failed();
        e = errno;
    }
    // Covers a failed write, flush and move alike; the target keeps its old content in these
    // cases.
    if (e != 0)
        DeleteFileW(temp.c_str());
    return e;
}

bool createNewFile(const QString& path)
{
    // CREATE_NEW makes the check for an existing name and the creation one step. With no
    // descriptor passed, the file takes its rights from the folder.
    const HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return failed();
    CloseHandle(h);
    return true;
}

bool makePrivateFolder(const QString& path)
{
    OwnerOnly o;
    return CreateDirectoryW(wide(path).c_str(), o.ok ? &o.sa : nullptr) || failed();
}

bool createPrivateFile(const QString& path)
{
    OwnerOnly o;
    // A descriptor passed at creation applies from the first moment, unlike one that is set on the
    // file afterwards.
    const HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_WRITE, 0, o.ok ? &o.sa : nullptr,
                                 CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return failed();
    CloseHandle(h);
    return true;
}

bool restrictToOwner(const QString& path)
{
    OwnerOnly o;
    if (!o.ok)
        return failed();
    std::wstring w = wide(path);
    // The protected flag cuts off entries inherited from the folder above, which would otherwise
    // stay beside the new one.
    const DWORD rc = SetNamedSecurityInfoW(w.data(), SE_FILE_OBJECT,
                                           DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                           nullptr, nullptr, o.dacl(), nullptr);
    if (rc != ERROR_SUCCESS) {
        // SetNamedSecurityInfoW() returns its error and does not promise to set the last error,
        // which is where failed() looks.
        SetLastError(rc);
        return failed();
    }
    return true;
}

bool isOwnerOnly(const QString& path)
{
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    std::wstring w = wide(path);
    if (GetNamedSecurityInfoW(w.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                              nullptr, &sd)
        != ERROR_SUCCESS)
        return false;
    // SYSTEM is the system itself, which reads every file anyway.
    static const std::vector<char> system = [] {
        std::vector<char> sid(SECURITY_MAX_SID_SIZE);
        DWORD size = DWORD(sid.size());
        if (!CreateWellKnownSid(WinLocalSystemSid, nullptr, sid.data(), &size))
            sid.clear();
        return sid;
    }();
    // An object without a DACL is open to everyone, so a null pointer must give false. An empty
    // list gives false as well.
    bool only = dacl && dacl->AceCount > 0;
    for (WORD i = 0; only && i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        only = GetAce(dacl, i, &ace);
        if (!only)
            break;
        const auto* header = static_cast<ACE_HEADER*>(ace);
        // Denials narrow; only an allowance to someone else widens.
        if (header->AceType == ACCESS_ALLOWED_ACE_TYPE) {
            const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
            // The SID lies inside the entry: SidStart is its first part, and the rest runs on
            // behind the struct.
            PSID sid = const_cast<DWORD*>(&allowed->SidStart);
            only = EqualSid(sid, user().sid())
                   || (!system.empty() && EqualSid(sid, const_cast<char*>(system.data())));
        } else if (header->AceType != ACCESS_DENIED_ACE_TYPE) {
            // Other kinds of entry are not read here, so their presence alone makes the answer
            // false.
            only = false;
        }
    }
    // dacl and its entries lie inside sd, so it is freed after the loop.
    LocalFree(sd);
    return only;
}

bool isOwnFolder(const QString& path)
{
    const DWORD attr = GetFileAttributesW(wide(path).c_str());
    return attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_DIRECTORY)
           && !(attr & FILE_ATTRIBUTE_REPARSE_POINT) && ownerIsUser(path);
}

QString runtimeFolder()
{
    return QDir::tempPath();
}

QString userName()
{
    wchar_t name[257] = {};
    DWORD size = 257;
    return GetUserNameW(name, &size) ? QString::fromWCharArray(name) : qEnvironmentVariable("USERNAME");
}

QString userTag()
{
    static const QString tag = [] {
        LPWSTR text = nullptr;
        if (!user().sid() || !ConvertSidToStringSidW(user().sid(), &text))
            return QString::number(GetCurrentProcessId());
        const QString s = QString::fromWCharArray(text);
        // The text was allocated by ConvertSidToStringSidW() and belongs to the caller; s already
        // has its own copy.
        LocalFree(text);
        return s;
    }();
    return tag;
}

bool ownedByUser(const QString& path)
{
    return ownerIsUser(path);
}

bool processRunning(qint64 pid)
{
    const HANDLE p = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(pid));
    // Being refused proves that the process exists, as EPERM does on POSIX.
    if (!p)
        return GetLastError() == ERROR_ACCESS_DENIED;
    DWORD code = 0;
    // A finished process can still be opened while someone has a handle to it, so the exit code
    // has to be asked for.
    const bool running = GetExitCodeProcess(p, &code) && code == STILL_ACTIVE;
    CloseHandle(p);
    return running;
}

// A holder keeps the folder open (and lets its own job delete it when done); a
// claim opens it without sharing reading, so it fails while any holder has it open.
Handle holdFolder(const QString& path)
{
    const HANDLE h = openPath(path, GENERIC_READ, kShareAll);
    return h == INVALID_HANDLE_VALUE ? kNoHandle : reinterpret_cast<Handle>(h);
}

Handle claimFolder(const QString& path)
{
    // Sharing deletion lets the folder be deleted while the claim is open. Because reading is not
    // shared, a holdFolder that comes after the claim fails too.
    const HANDLE h = openPath(path, GENERIC_READ, FILE_SHARE_DELETE, FILE_FLAG_OPEN_REPARSE_POINT);
    return h == INVALID_HANDLE_VALUE ? kNoHandle : reinterpret_cast<Handle>(h);
}

Handle openLockFile(const QString& path)
{
    const std::wstring w = wide(path);
    // OPEN_ALWAYS creates a missing file. The second try asks for less and creates nothing, for a
    // file that this user may just read; LockFileEx() accepts such a handle too.
    HANDLE h = CreateFileW(w.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        h = CreateFileW(w.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        failed();
        return kNoHandle;
    }
    return reinterpret_cast<Handle>(h);
}

bool tryLock(Handle h, bool exclusive)
{
    OVERLAPPED at {};
    const DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
    // The lock covers one byte at offset 0, and processes shut each other out only by locking the
    // same range. The byte may lie past the end, so an empty lock file will do.
    return LockFileEx(reinterpret_cast<HANDLE>(h), flags, 0, 1, 0, &at) || failed();
}

bool diskState(const QString& path, bool* readOnly, quint64* freeBytes)
{
    const std::wstring w = wide(path);
    ULARGE_INTEGER free {}, total {}, totalFree {};
    // The first figure is what this user may still take, quotas included; totalFree is the whole
    // volume's and is not used.
    if (!GetDiskFreeSpaceExW(w.c_str(), &free, &total, &totalFree))
        return failed();
    *freeBytes = free.QuadPart;
    *readOnly = false;
    // The read-only flag belongs to the volume, so its root is looked up first. If that cannot be
    // asked, readOnly stays false and the call still succeeds.
    wchar_t root[MAX_PATH + 1] = {};
    DWORD flags = 0;
    if (GetVolumePathNameW(w.c_str(), root, MAX_PATH)
        && GetVolumeInformationW(root, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0))
        *readOnly = (flags & FILE_READ_ONLY_VOLUME) != 0;
    return true;
}

bool readHiddenLine(const QString& prompt, QByteArray* typed)
{
    // A program started without a console of its own (by another program, with no
    // window) has a hidden one that nobody can type on: it would wait for ever.
    if (!GetConsoleWindow())
        return false;
    // CONIN$ and CONOUT$ name the console itself, so the question works with the standard streams
    // redirected.
    const HANDLE in = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, 0, nullptr);
    if (in == INVALID_HANDLE_VALUE)
        return false;
    const HANDLE out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    DWORD mode = 0;
    const bool console = GetConsoleMode(in, &mode);
    // Echo goes off before the prompt is written. mode keeps the old settings so that they can be
    // put back at the end.
    if (console)
        SetConsoleMode(in, (mode | ENABLE_LINE_INPUT) & ~DWORD(ENABLE_ECHO_INPUT));
    const std::wstring p = prompt.toStdWString();
    DWORD n = 0;
    if (out != INVALID_HANDLE_VALUE)
        WriteConsoleW(out, p.c_str(), DWORD(p.size()), &n, nullptr);
    QString line;
    bool got = false;
    wchar_t buf[256];
    // A long line comes in pieces of up to 256 characters, which are gathered until a line end
    // shows. A read that fails or brings nothing ends the loop.
    while (ReadConsoleW(in, buf, 256, &n, nullptr) && n > 0) {
        got = true;
        line += QString::fromWCharArray(buf, int(n));
        if (line.contains(QLatin1Char('\n')) || line.contains(QLatin1Char('\r')))
            break;
    }
    // The console ends a line with a carriage return and a line feed; the cut is at the first of
    // them, so "abc" and Enter give an end of 3 and the text "abc".
    const int end = line.indexOf(QRegularExpression(QStringLiteral("[\r\n]")));
    *typed = (end < 0 ? line : line.left(end)).toUtf8();
    // typed has its own UTF-8 bytes by now, so the wide characters can be overwritten.
    std::fill(buf, buf + 256, L'\0');
    line.fill(QLatin1Char('\0'));
    if (console)
        SetConsoleMode(in, mode);
    if (out != INVALID_HANDLE_VALUE) {
        WriteConsoleW(out, L"\n", 1, &n, nullptr);
        CloseHandle(out);
    }
    CloseHandle(in);
    return got;
}

bool hasDisplay()
{
    return true;
}

void takePlatformChoice()
{
    // Has to run before the application object is made, since Qt reads QT_QPA_PLATFORM then. A
    // value already set there wins.
    const QByteArray chosen = qgetenv("MERVANO_QT_PLATFORM");
    if (!chosen.isEmpty() && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", chosen);
}

void print(FILE* to, const QByteArray& utf8)
{
    const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(to)));
    DWORD mode = 0;
    // GetConsoleMode() fails for a file or a pipe, which then gets the UTF-8 bytes as they are. A
    // console gets UTF-16, so the text does not depend on its code page.
    if (h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode)) {
        // WriteConsoleW() goes past the stream's buffer, so text still waiting there must go out
        // first to keep the order.
        std::fflush(to);
        const std::wstring w = QString::fromUtf8(utf8).toStdWString();
        DWORD n = 0;
        WriteConsoleW(h, w.c_str(), DWORD(w.size()), &n, nullptr);
        return;
    }
    std::fwrite(utf8.constData(), 1, size_t(utf8.size()), to);
}

QStringList arguments(int, char**)
{
    QStringList args;
    int n = 0;
    LPWSTR* w = CommandLineToArgvW(GetCommandLineW(), &n);
    if (!w)
        return args;
    // Item 0 is the program's name.
    for (int i = 1; i < n; ++i)
        args << QString::fromWCharArray(w[i]);
    LocalFree(w);
    return args;
}

namespace {

// Read by the system's thread in onConsoleEvent, so both variables are set before the handler is
// installed.
QObject* g_stopContext = nullptr;
std::function<void()> g_stop;

// Runs on a thread of its own that the system starts.
BOOL WINAPI onConsoleEvent(DWORD)
{
    if (!g_stopContext)
        return FALSE;
    // Queued, so that stop runs in the context's thread. That thread needs a running event loop,
    // and the context must live as long as events may come.
    QMetaObject::invokeMethod(g_stopContext, [] { g_stop(); }, Qt::QueuedConnection);
    return TRUE;
}

} // namespace

void onStopRequest(QObject* context, std::function<void()> stop)
{
    // The first call wins; later ones leave its context and function in place.
    if (g_stopContext)
        return;
    g_stopContext = context;
    g_stop = std::move(stop);
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

} // namespace proc::os
