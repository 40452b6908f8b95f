/* Fails read(2) with EIO once 100,000 bytes of a file whose name ends in
 * ".eio" were read, as a disk failing under the remote scp or perl would,
 * and write(2) with ENOSPC once 1,000,000 bytes were written to a file whose
 * name ends in ".full", as a disk filling under sftp-server would.
 * Built by the tests and given to the remote commands in LD_PRELOAD. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

static long long gRead[1024];
static long long gWritten[1024];

static int HasSuffix(int fd, const char* suffix) {
    char link[64], path[4096];
    if (fd < 0 || fd >= 1024)
        return 0;
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, path, sizeof path - 1);
    if (n < (ssize_t)strlen(suffix))
        return 0;
    path[n] = '\0';
    return strcmp(path + n - strlen(suffix), suffix) == 0;
}

static int IsFailing(int fd) {
    return HasSuffix(fd, ".eio");
}

ssize_t read(int fd, void* buffer, size_t count) {
    static ssize_t (*real)(int, void*, size_t);
    if (real == NULL)
        real = (ssize_t(*)(int, void*, size_t))dlsym(RTLD_NEXT, "read");
    if (!IsFailing(fd))
        return real(fd, buffer, count);
    if (gRead[fd] >= 100000) {
        errno = EIO;
        return -1;
    }
    if ((long long)count > 100000 - gRead[fd])
        count = (size_t)(100000 - gRead[fd]);
    ssize_t got = real(fd, buffer, count);
    if (got > 0)
        gRead[fd] += got;
    return got;
}

ssize_t write(int fd, const void* buffer, size_t count) {
    static ssize_t (*real)(int, const void*, size_t);
    if (real == NULL)
        real = (ssize_t(*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
    if (!HasSuffix(fd, ".full"))
        return real(fd, buffer, count);
    if (gWritten[fd] >= 1000000) {
        errno = ENOSPC;
        return -1;
    }
    if ((long long)count > 1000000 - gWritten[fd])
        count = (size_t)(1000000 - gWritten[fd]);
    ssize_t done = real(fd, buffer, count);
    if (done > 0)
        gWritten[fd] += done;
    return done;
}
