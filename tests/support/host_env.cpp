// Linked into every test program of the Windows build. Wine hands a Windows program
// none of the host's QT_* variables, so cmake/wine-run passes them on as
// MERVANO_HOST_QT_*; they are put back before main, before any QApplication reads
// them and in time for the programs a test starts, which inherit them.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** _environ;

namespace {

const bool restored = [] {
    static const char from[] = "MERVANO_HOST_";
    std::vector<std::string> found;
    for (char** e = _environ; e && *e; ++e)
        if (std::strncmp(*e, from, sizeof from - 1) == 0)
            found.emplace_back(*e + sizeof from - 1);
    for (const std::string& s : found)
        _putenv(s.c_str());
    return true;
}();

} // namespace
