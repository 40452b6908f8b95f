/* Fails read(2) with EIO once 100,000 bytes of a file whose name ends in
 * ".eio" were read, as a disk failing under the remote scp or perl would.
 * Built by the tests and given to the remote commands in LD_PRELOAD. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

static long long gRead[1024];

static int IsFailing(int fd) {
    char link[64], path[4096];
    if (fd < 0 || fd >= 1024)
        return 0;
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, path, sizeof path - 1);
    if (n < 4)
        return 0;
    path[n] = '\0';
    return strcmp(path + n - 4, ".eio") == 0;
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
