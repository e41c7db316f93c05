/* Write faults for the program it is preloaded into, on the one file named by QVM_FAULT_FILE (its path as
 * given, or any path ending in it):
 *   QVM_FAULT_WRITE=N   the Nth write(2) to it (from 1) fails with EIO, and no other;
 *   QVM_FAULT_SPACE=B   the file system holds B bytes more than the file had when first written to: a
 *                       write that would pass them takes what fits and the next one fails with ENOSPC.
 * Other files, and every other call, go to the C library unchanged. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

typedef ssize_t (*WriteFn)(int, const void*, size_t);

static long writes_seen;
static long long space_limit = -1; /* the file's size that the file system cannot pass */

static int IsFaultFile(int fd) {
    const char* name = getenv("QVM_FAULT_FILE");
    if (name == NULL || *name == '\0') return 0;
    char link[64];
    char path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, path, sizeof path - 1);
    if (n <= 0) return 0;
    path[n] = '\0';
    const size_t len = strlen(name), have = (size_t)n;
    return have >= len && strcmp(path + have - len, name) == 0;
}

ssize_t write(int fd, const void* buffer, size_t count) {
    static WriteFn real;
    if (real == NULL) real = (WriteFn)dlsym(RTLD_NEXT, "write");
    if (!IsFaultFile(fd)) return real(fd, buffer, count);
    ++writes_seen;
    const char* nth = getenv("QVM_FAULT_WRITE");
    if (nth != NULL && atol(nth) == writes_seen) {
        errno = EIO;
        return -1;
    }
    const char* space = getenv("QVM_FAULT_SPACE");
    if (space != NULL) {
        struct stat st;
        const off_t at = lseek(fd, 0, SEEK_CUR);
        if (at < 0 || fstat(fd, &st) != 0) return real(fd, buffer, count);
        if (space_limit < 0) space_limit = (long long)st.st_size + atoll(space);
        /* Writes inside the file's blocks need no space; only those past its end do. */
        const long long end = (long long)at + (long long)count;
        if (end > space_limit && end > (long long)st.st_size) {
            const long long room = space_limit > (long long)at ? space_limit - (long long)at : 0;
            if (room == 0) {
                errno = ENOSPC;
                return -1;
            }
            return real(fd, buffer, (size_t)room);
        }
    }
    return real(fd, buffer, count);
}
