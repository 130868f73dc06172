// The Documents folder by the XDG variable or the home folder; xdg-open shows a folder.
#include "foundation/user_folder.h"

#include <fcntl.h>
#include <spawn.h>

#include <cstdlib>
#include <cstring>

// Works out the Documents folder from environment variables, and shows a folder by starting
// xdg-open with this program's own environment. The search handles text only and does not look at
// the disk, so the folder it returns may not exist.
extern char** environ;

char PathSeparator() {
    return '/';
}

int FindDocumentsFolder(CByteString& folder, CByteString& failure) {
    folder.Clear();
    failure.Clear();
    const char* documents = std::getenv("XDG_DOCUMENTS_DIR");
    // Only an absolute path counts; an unexpanded "$HOME/Documents" falls through to HOME.
    if (documents != nullptr && documents[0] == '/') {
        folder.AppendText(documents);
    } else {
        const char* home = std::getenv("HOME");
        if (home == nullptr || home[0] != '/') {
            failure.AppendText("no Documents folder: HOME names no folder");
            return 0;
        }
        folder.AppendText(home);
        folder.AppendText("/Documents");
    }
    uint32_t length = folder.Length();
    // Cuts trailing slashes, so "/data/docs//" becomes "/data/docs"; stopping at length 1 keeps
    // the root "/" whole.
    while (length > 1 && folder.Text()[length - 1] == '/')
        --length;
    folder.SetLength(length);
    return 1;
}

int ShowFolder(const char* folder) {
    if (folder == nullptr || *folder == 0)
        return 0;
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0)
        return 0;
    // The viewer outlives this program: it holds none of this program's pipes open.
    for (int fd = 0; fd <= 2; ++fd)
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY,
                                         0);
    char program[] = "xdg-open";
    char* argv[] = {program, const_cast<char*>(folder), nullptr};
    pid_t child = 0;
    // posix_spawnp returns the error number itself. Success means that the viewer was started, not
    // that it showed the folder.
    const int failed = posix_spawnp(&child, program, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    return failed == 0 ? 1 : 0;
}
